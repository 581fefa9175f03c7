// SPDX-License-Identifier: GPL-3.0-or-later
// Arithmetic of the camera, the bar layout, the bounce and the spin.
#include "render/scene_math.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

double fieldOfView(float zoom, bool singleView)
{
    // The single view scales the zoom alone; the all view adds kAllViewZoomExtra first, so at zoom
    // 1 it gets 45 × 1.52 = 68.4 degrees against 45.
    if (singleView)
        return kFieldOfView * zoom;
    return kFieldOfView * (zoom + kAllViewZoomExtra);
}

double aspectRatio(int width, int height)
{
    if (height <= 0)
        height = 1;
    // The division is done in float and only then widened, so the ratio matches single-precision
    // arithmetic; 1000 by 0 gives 1000.
    return static_cast<float>(width) / static_cast<float>(height);
}

int spindleLevel(int i, int objs)
{
    // For 5 bars, i = 0..4 gives levels 1, 2, 3, 2, 1; any i from 0 to objs - 1 gives at least 1.
    return i > objs / 2 ? objs - i : i + 1;
}

float levelRadius(int level)
{
    // Level 1 gives radius 0, since ln 1 is 0.
    return static_cast<float>(0.5 * std::log(static_cast<double>(level)));
}

float barRadius(int i, int objs)
{
    return levelRadius(spindleLevel(i, objs));
}

float computeLeftGoal(int opuloidTotal)
{
    float goal = static_cast<float>(2 * std::log(static_cast<double>(opuloidTotal)));
    // The goal 2 ln total is raised to 10 while it is under 10, that is for fewer than about 149
    // opuloids; 4 opuloids give 2.77, so 10.
    if (2 * goal < 20.0f)
        goal = 10;
    return goal;
}

double stackXOffset(int opuloidTotal)
{
    double logTotal = std::log(static_cast<double>(opuloidTotal));
    // Only a total under about 1.28 (one opuloid, ln 0) takes 15; two give 20 × 0.693 = 13.86.
    if (40 * logTotal < 10)
        return 15;
    return 20 * logTotal;
}

float calcBounce(opuloid* op)
{
    const int total = opuloidCount();
    if (op->playing) {
        op->bouncePos = op->bouncePos + op->bounceVel;
        // Above height the velocity drops and below it rises, both by gravity times the opuloid
        // count, so the position swings about height while the spacing goal climbs above it and
        // sinks below.
        if (op->bouncePos > height) {
            op->bounceVel = static_cast<float>(op->bounceVel - kBounceGravity * total);
            op->spacingGoal = static_cast<float>(op->spacingGoal + kSpacingGoalStep);
        } else {
            op->bounceVel = static_cast<float>(op->bounceVel + kBounceGravity * total);
            op->spacingGoal = static_cast<float>(op->spacingGoal - kSpacingGoalStep);
        }
        // The stack follows the hop only below nine tenths of the bounce level.
        if (op->bouncePos < height + height / -10.0)
            op->lift = op->bouncePos;
        return op->lift;
    }
    if (op->swelling) {
        // The goal climbs past kBreathTop, then swelling ends only once the eased spacing has also
        // reached it; the fall below mirrors this at kBreathBottom.
        if (op->spacingGoal <= kBreathTop)
            op->spacingGoal = static_cast<float>(op->spacingGoal + kSpacingGoalStep);
        else if (!(op->spacing < kBreathTop))
            op->swelling = false;
        return op->lift;
    }
    if (op->spacingGoal >= kBreathBottom)
        op->spacingGoal = static_cast<float>(op->spacingGoal - kSpacingGoalStep);
    else if (!(op->spacing > kBreathBottom))
        op->swelling = true;
    return op->lift;
}

float spinStep(float theta, int increment)
{
    // kSpinDivisor is double, so the division keeps fractions: bufInc 212 gives 1.5 degrees per
    // pass.
    return static_cast<float>(theta + increment / kSpinDivisor * kSpinScale);
}

bool hasGlxExtension(const char* extensions, const char* name)
{
    if (extensions == nullptr)
        return false;
    const size_t length = strlen(name);
    // Requiring a space or an end on each side stops GLX_EXT_swap_control from matching inside
    // GLX_EXT_swap_control_tear.
    for (const char* at = extensions; (at = strstr(at, name)) != nullptr; at += length) {
        bool startsWord = at == extensions || at[-1] == ' ';
        bool endsWord = at[length] == ' ' || at[length] == '\0';
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

bool isSoftwareRenderer(const char* renderer)
{
    if (renderer == nullptr)
        return false;
    // Lower-cased first so that the renderer string's case never decides the match.
    std::string lower = renderer;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "software rasteriser"})
        if (lower.find(name) != std::string::npos)
            return true;
    return false;
}

SwapControl chooseSwapControl(const char* glxExtensions)
{
    if (glxExtensions == nullptr)
        return SwapControl::none;
    // The first extension found in this order is the one used.
    if (hasGlxExtension(glxExtensions, "GLX_EXT_swap_control"))
        return SwapControl::ext;
    if (hasGlxExtension(glxExtensions, "GLX_MESA_swap_control"))
        return SwapControl::mesa;
    if (hasGlxExtension(glxExtensions, "GLX_SGI_swap_control"))
        return SwapControl::sgi;
    return SwapControl::none;
}

float stepOpuloid(int a, std::vector<float>* shifts, int* bars)
{
    // Eased once per opuloid, so stepAllView eases leftTranslate as many times per pass as there
    // are opuloids.
    leftTranslate = easeToward(leftTranslate, leftGoal, kLeftEase);
    objs = barsForFrames(totalFrames);
    opuloid* op = opuloidAt(a);
    *bars = op ? objs.load() : 0;
    if (!op)
        return 0;
    const float lift = calcBounce(op);
    if (shifts)
        shifts->resize(*bars);
    for (int i = 0; i < *bars; i++) {
        // Each bar takes the spacing eased up to and including its own step.
        op->spacing = easeToward(op->spacing, op->spacingGoal, kSpacingEase);
        if (shifts)
            (*shifts)[i] = -static_cast<float>(i) * op->spacing;
    }
    return lift;
}

void stepAllView()
{
    const int total = opuloidCount();
    leftGoal = computeLeftGoal(total);
    int bars;
    // Only the shared state moves; the bar counts are discarded.
    for (int a = 0; a < total; a++)
        stepOpuloid(a, nullptr, &bars);
}

float stepSingleTurn()
{
    xTheta = easeToward(xTheta, xgoal, kTiltEase);
    const float drawnAt = yTheta;
    yTheta = spinStep(yTheta, bufInc);
    // The angle before the step, so a drawn and an unseen pass spin alike.
    return drawnAt;
}

int stepSingleBars(std::vector<float>* shifts)
{
    objs = barsForFrames(totalFrames);
    const int bars = opuloidAt(selectedOp) ? objs.load() : 0;
    if (shifts)
        shifts->resize(bars);
    for (int i = 0; i < bars; i++) {
        // Eased once per bar, so more bars bring shiftFactor to its goal in fewer frames; with no
        // selected opuloid it stays put.
        shiftFactor = easeToward(shiftFactor, shiftGoal, kSpacingEase);
        if (shifts)
            (*shifts)[i] = -static_cast<float>(i) * shiftFactor;
    }
    return bars;
}

void stepUnseenFrame()
{
    // The same easing reshapeFunc applies, so an unseen frame leaves the zoom where a drawn one
    // would.
    zoomFactor = easeToward(zoomFactor, zoomGoal, kZoomEase);
    if (selected) {
        stepSingleTurn();
        stepSingleBars(nullptr);
    } else {
        stepAllView();
    }
}
