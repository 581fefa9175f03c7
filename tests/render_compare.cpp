// SPDX-License-Identifier: GPL-3.0-or-later
// The views' drawing against the literal drawing (every bar a gluCylinder with
// all its stacks, every bar drawn), in a real GL window: from the same state,
// both must leave the same animation state, the pick pass must read the same
// at every point of a 20-pixel grid, and the picture must match all but a few
// edge pixels. Run under a private X server (tests/render_compare_test.py).
//
// The same for the light drawing (the bars' outer walls only) against the
// literal drawing with back faces culled, whose pick pass must be the full
// drawing's, pixel for pixel; a lower drawing rate must draw the very frames
// the full rate draws at those steps. At a render scale below 1
// the text and the picks must stay as at full size.
//
// DOVIMAR_COMPARE_DUMP=DIR writes each picture and pick pass as PPM files.
#include "app/setup.h"
#include "core/state.h"
#include "input/pick_code.h"
#include "render/scene_math.h"
#include "render/view.h"
#include "support/view_state.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

constexpr int kWidth = 1200, kHeight = 700;   // pixels
constexpr int kGridStep = 20;                 // pixels between compared pick reads
constexpr int kOpuloids = 8;

using Pixels = std::vector<unsigned char>;

static Pixels readPixels(GLenum buffer)
{
    Pixels pixels(3 * kWidth * kHeight);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(buffer);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

static void dump(const std::string& name, const Pixels& pixels)
{
    const char* dir = getenv("DOVIMAR_COMPARE_DUMP");
    if (dir == nullptr)
        return;
    FILE* file = fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb");
    if (file == nullptr)
        return;
    fprintf(file, "P6\n%d %d\n255\n", kWidth, kHeight);
    for (int row = kHeight - 1; row >= 0; row--)
        fwrite(&pixels[3 * row * kWidth], 1, 3 * kWidth, file);
    fclose(file);
}

struct Drawn {
    Pixels pick, picture;
    ViewState after;
};

// Both passes as the event loop makes them, each after the camera step: the pick
// pass and the picture, both read from the back buffer (Mesa's software GL
// keeps it through the swap).
static Drawn drawFrom(const ViewState& state, bool literal, bool light = false)
{
    literalBars = literal;
    lightDrawing = light;
    restoreViewState(state);
    Drawn drawn;
    reshapeFunc(g_width, g_height);
    drawPick();
    drawn.pick = readPixels(GL_BACK);
    reshapeFunc(g_width, g_height);
    displayFunc();
    drawn.picture = readPixels(GL_BACK);
    drawn.after = captureViewState();
    literalBars = false;
    lightDrawing = false;
    return drawn;
}

static int differingPixels(const Pixels& a, const Pixels& b)
{
    int count = 0;
    for (size_t p = 0; p < a.size(); p += 3)
        count += a[p] != b[p] || a[p + 1] != b[p + 1] || a[p + 2] != b[p + 2];
    return count;
}

static int litPixels(const Pixels& pixels)
{
    int count = 0;
    for (size_t p = 0; p < pixels.size(); p += 3)
        count += pixels[p] != 0 || pixels[p + 1] != 0 || pixels[p + 2] != 0;
    return count;
}

struct Case {
    const char* name;
    bool singleView;
    int bars;
    int selectedOp;
    int stBar, stpBar;            // of the selected opuloid
    float xTheta, xgoal, yTheta;
    float shiftFactor, shiftGoal;
    float zoom;
};

static const Case kCases[] = {
    // The start: the stack runs off the right edge, so most bars are culled.
    {"single_start", true, 1152, 0, -1, -1, 0, 0, 0, 0.039f, 0.039f, 1.16f},
    // A loop on bars of one and two bytes of pick code, tilted toward the viewer, spacing easing.
    {"single_loop_tilted", true, 1152, 2, 100, 300, 25, 40, 40, 0.039f, 0.02f, 1.16f},
    // Every bar on screen, pick codes up to bar 1151, one highlighted bar.
    {"single_whole_stack", true, 1152, 5, 700, -1, -35, -35, 200, 0.012f, 0.012f, 1.4f},
    // Tilted so far that the stack runs toward the camera, through the near plane.
    {"single_end_on", true, 529, 0, 3, 7, 80, 80, 10, 0.039f, 0.039f, 1.0f},
    // The all view: eight stacks, a start bar on the selected one.
    {"all_eight", false, 1152, 3, 500, 600, 0, 0, 0, 0.039f, 0.039f, 1.16f},
    {"all_eight_zoomed_in", false, 1152, 0, 20, -1, 0, 0, 0, 0.039f, 0.039f, 0.3f},
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class ViewsMatchLiteralDrawing : public testing::TestWithParam<Case> {};

// A state with some history: stacks that have slid into place, one hopping,
// spacings apart from their goals.
static ViewState stateFor(const Case& c)
{
    ViewState state = captureViewState();
    state.selected = c.singleView;
    state.selectedOp = c.selectedOp;
    state.totalFrames = c.bars * kFramesPerBar;
    state.zoomFactor = state.zoomGoal = c.zoom;
    state.xTheta = c.xTheta;
    state.xgoal = c.xgoal;
    state.yTheta = c.yTheta;
    state.shiftFactor = c.shiftFactor;
    state.shiftGoal = c.shiftGoal;
    state.leftTranslate = 9.5f;
    state.leftGoal = 10;
    for (int a = 0; a < kOpuloids; a++) {
        OpuloidState& op = state.opuloids[a];
        op = {a == 1, a % 3 == 0, 0.3f, a == 1 ? 7.0f : 0.0f, a == 1 ? 6.5f : 0.0f,
              0.004f + 0.002f * a, 0.012f + 0.001f * a, -1, -1};
    }
    state.opuloids[c.selectedOp].stBar = c.stBar;
    state.opuloids[c.selectedOp].stpBar = c.stpBar;
    return state;
}

TEST_P(ViewsMatchLiteralDrawing, inPickAndPicture)
{
    const Case& c = GetParam();
    const ViewState state = stateFor(c);
    const Drawn literal = drawFrom(state, true);
    const Drawn fast = drawFrom(state, false);
    dump(std::string(c.name) + "_pick_literal", literal.pick);
    dump(std::string(c.name) + "_pick", fast.pick);
    dump(std::string(c.name) + "_picture_literal", literal.picture);
    dump(std::string(c.name) + "_picture", fast.picture);

    EXPECT_TRUE(fast.after == literal.after) << "the passes left different animation states";

    // A scene worth comparing: something drawn, and the pick shows many bars.
    const int lit = litPixels(literal.picture);
    EXPECT_GT(lit, 5000);

    int compared = 0, differing = 0;
    for (int row = 0; row < kHeight; row += kGridStep)
        for (int column = 0; column < kWidth; column += kGridStep) {
            const size_t at = 3 * (static_cast<size_t>(row) * kWidth + column);
            const PickColour want = {literal.pick[at], literal.pick[at + 1], literal.pick[at + 2]};
            const PickColour got = {fast.pick[at], fast.pick[at + 1], fast.pick[at + 2]};
            compared++;
            if (want.red != got.red || want.green != got.green || want.blue != got.blue) {
                differing++;
                ADD_FAILURE() << "pick at column " << column << ", row " << row << " reads (" << int(got.red) << ", "
                              << int(got.green) << ", " << int(got.blue) << "), the literal drawing ("
                              << int(want.red) << ", " << int(want.green) << ", " << int(want.blue) << ")";
            }
        }
    const int pickDiffering = differingPixels(literal.pick, fast.pick);
    const int pictureDiffering = differingPixels(literal.picture, fast.picture);
    printf("%s: %d pixels lit; pick grid %d of %d differ; whole pick %d pixels differ, picture %d\n", c.name, lit,
           differing, compared, pickDiffering, pictureDiffering);
    // Over the whole window only pixels on the edge of a bar may differ:
    // one stack instead of many puts the long edges through other points.
    EXPECT_LE(pictureDiffering, lit / 400);
    EXPECT_LE(pickDiffering, lit / 400);
}

// While the window cannot be seen, the idle cycle takes each frame's steps
// without drawing; they must leave exactly the state that drawn frames leave,
// or the voices' gains (the all view's spacings) would follow another curve.
TEST_P(ViewsMatchLiteralDrawing, unseenFramesMoveAsDrawnFrames)
{
    constexpr int kFrames = 5;
    ViewState state = stateFor(GetParam());
    state.zoomGoal += 0.16f;   // the camera's easing too
    restoreViewState(state);
    for (int f = 0; f < kFrames; f++) {
        reshapeFunc(g_width, g_height);
        displayFunc();
    }
    const ViewState drawn = captureViewState();
    restoreViewState(state);
    for (int f = 0; f < kFrames; f++)
        stepUnseenFrame();
    const ViewState unseen = captureViewState();
    EXPECT_TRUE(unseen == drawn) << "unseen frames left another animation state";
    EXPECT_FALSE(unseen == state) << "five frames moved nothing";
}

// The light drawing leaves out the inner walls in the picture only: its pick
// pass is the full drawing's, every pixel, and its picture is the literal
// drawing with back faces culled.
TEST_P(ViewsMatchLiteralDrawing, lightDrawingPicksAsTheFullDrawing)
{
    const Case& c = GetParam();
    const ViewState state = stateFor(c);
    const Drawn full = drawFrom(state, false);
    const Drawn literal = drawFrom(state, true, true);
    const Drawn light = drawFrom(state, false, true);
    dump(std::string(c.name) + "_picture_light", light.picture);

    EXPECT_TRUE(light.after == full.after) << "the light drawing moved the animation otherwise";
    EXPECT_EQ(differingPixels(light.pick, full.pick), 0) << "the light drawing's pick pass differs";
    const int lit = litPixels(literal.picture);
    EXPECT_GT(lit, 5000);
    const int pictureDiffering = differingPixels(literal.picture, light.picture);
    const int innerWalls = differingPixels(full.picture, light.picture);
    printf("%s light: %d pixels lit (full drawing %d); %d differ from the literal drawing culled, %d from the full "
           "drawing\n", c.name, lit, litPixels(full.picture), pictureDiffering, innerWalls);
    EXPECT_LE(pictureDiffering, lit / 400);
    // At the start, about a sixth of the picture is inner walls seen through the gaps.
    if (std::string(c.name) == "single_start") {
        EXPECT_GT(innerWalls, lit / 10) << "the inner walls did not go";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewsMatchLiteralDrawing, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// At a drawing rate below the display's, the refreshes left out take their
// steps without the GL and the ones drawn are the full rate's frames at
// those steps, pixel for pixel, with the same state after. The overlay is
// hidden: at a lower rate it says so.
TEST(LowerDrawingRate, DrawsTheFullRatesFramesAtTheSameSteps)
{
    constexpr int kRefreshes = 12;
    for (const Case& c : {kCases[1], kCases[4]}) {
        ViewState state = stateFor(c);
        state.zoomGoal += 0.16f;   // the camera's easing too
        pointerMoved = false;
        showOverlay = false;
        frameRate = 0;
        restoreViewState(state);
        std::vector<Pixels> full;
        for (int k = 0; k < kRefreshes; k++) {
            ASSERT_TRUE(takeRefresh()) << c.name;
            displayFunc();
            full.push_back(readPixels(GL_BACK));
        }
        const ViewState fullAfter = captureViewState();
        for (int rate : {20, 45}) {
            frameRate = rate;
            restoreViewState(state);
            int drawn = 0;
            for (int k = 0; k < kRefreshes; k++) {
                if (!takeRefresh())
                    continue;
                drawn++;
                displayFunc();
                EXPECT_EQ(differingPixels(readPixels(GL_BACK), full[k]), 0) << c.name << " at " << rate << ", refresh " << k;
            }
            EXPECT_EQ(drawn, kRefreshes * rate / 60) << c.name << " at " << rate;
            EXPECT_TRUE(captureViewState() == fullAfter) << c.name << " at " << rate << ": another animation state";
        }
        frameRate = 0;
        takeRefresh();
        EXPECT_FALSE(differingPixels(full.front(), full.back()) == 0) << c.name << ": nothing moved";
    }
    showOverlay = true;
}

// A window of height 0 has nothing to read back, but a click there is still a
// pick: it prints its pixel line and decodes what an empty window shows, the
// background (opuloid 0 in the all view, bar 255 in the single view).
TEST(PickInAnEmptyViewport, PrintsItsPixelLineAndDecodesTheBackground)
{
    struct Case {
        bool singleView;
        const char* printed;
        int selectedOp, stBar;
    };
    const Case cases[] = {
        {false, "\n\nPIXELREAD: 0 0 0\n\n", 0, -1},
        {true, "\n\nPIXELREAD: 0 0 0\n\nstBar: 255\n", 3, 255},
    };
    const ViewState before = captureViewState();
    // From the start's state, whatever an earlier test left: no loop on
    // opuloid 3 until the single view's click sets its start bar.
    const ViewState start = stateFor(kCases[0]);
    for (const Case& c : cases) {
        restoreViewState(start);
        selected = c.singleView;
        selectedOp = 3;
        firstClick = true;
        lastx = 300;
        lasty = 350;
        reshapeFunc(kWidth, 0);
        mode = 2;
        fflush(stdout);
        testing::internal::CaptureStdout();
        pickOrRender();
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(mode, 1);
        EXPECT_EQ(selectedOp, c.selectedOp);
        EXPECT_EQ(opuloidAt(3)->stBar, c.stBar);
    }
    reshapeFunc(kWidth, kHeight);
    restoreViewState(before);
}

// The hover pick that a frame runs after the pointer has moved: the frame
// leaves the same animation state as one without it, the pick pass after it
// reads the same everywhere, and the bar it found is the one drawn under the
// pointer.
TEST(HoverPick, LeavesTheAnimationAndThePickAsTheyWere)
{
    for (const Case& c : kCases) {
        if (!c.singleView)
            continue;
        const ViewState state = stateFor(c);
        restoreViewState(state);
        idleFunc();
        pointerMoved = false;
        displayFunc();
        const ViewState still = captureViewState();
        idleFunc();
        drawPick();
        const Pixels pickAfterStill = readPixels(GL_BACK);

        // A pointer on the stack: the rightmost bar pixel of that pick pass on a row near the middle.
        const int row = kHeight / 2 + 7;
        int column = -1;
        for (int x = kWidth - 1; x >= 0 && column < 0; x--)
            if (pickAfterStill[3 * (row * kWidth + x)] || pickAfterStill[3 * (row * kWidth + x) + 2])
                column = x;
        ASSERT_GE(column, 0) << c.name;
        restoreViewState(state);
        lastx = column;
        lasty = kHeight - row;
        idleFunc();
        pointerMoved = true;
        displayFunc();
        EXPECT_FALSE(pointerMoved);
        EXPECT_TRUE(captureViewState() == still) << c.name << ": the hover pick moved the animation";
        idleFunc();
        drawPick();
        EXPECT_EQ(differingPixels(readPixels(GL_BACK), pickAfterStill), 0) << c.name;

        restoreViewState(state);
        idleFunc();
        pickEveryBar = true;
        drawSingle(true);
        pickEveryBar = false;
        const Pixels everyBar = readPixels(GL_BACK);
        const size_t at = 3 * (static_cast<size_t>(row) * kWidth + column);
        const PickColour under = {everyBar[at], everyBar[at + 1], everyBar[at + 2]};
        EXPECT_EQ(hoveredBar, decodeSingleBar(under)) << c.name;
        printf("%s: hover at (%d, %d) found bar %d\n", c.name, column, lasty, hoveredBar);
    }
}

// ---- The render scale: the picture's scene drawn smaller and scaled up.

// A picture as the event loop draws it, after the camera step, at scale.
static Pixels pictureAt(const ViewState& state, float scale, bool overlay)
{
    renderScale = scale;
    showOverlay = overlay;
    pointerMoved = false;
    restoreViewState(state);
    reshapeFunc(g_width, g_height);
    displayFunc();
    renderScale = 1;
    return readPixels(GL_BACK);
}

static bool rowDark(const Pixels& pixels, int row)
{
    for (int column = 0; column < kWidth; column++)
        for (int c = 0; c < 3; c++)
            if (pixels[3 * (static_cast<size_t>(row) * kWidth + column) + c] != 0)
                return false;
    return true;
}

static int differingInRow(const Pixels& a, const Pixels& b, int row)
{
    const size_t first = 3 * static_cast<size_t>(row) * kWidth, end = first + 3 * kWidth;
    int count = 0;
    for (size_t p = first; p < end; p += 3)
        count += a[p] != b[p] || a[p + 1] != b[p + 1] || a[p + 2] != b[p + 2];
    return count;
}

// Mean of |a - b| over every channel of every pixel.
static double meanDifference(const Pixels& a, const Pixels& b)
{
    double sum = 0;
    for (size_t k = 0; k < a.size(); k++)
        sum += std::abs(a[k] - b[k]);
    return sum / a.size();
}

// At scale 1 the window draws exactly what it drew before any picture was
// scaled. At 0.5 the scene is a blurred likeness of the full-size one, and
// the text over it is drawn at the window's size: on the rows the overlay
// draws on and the scene leaves dark at both scales, every pixel is the same.
TEST(RenderScale, OneDrawsAsBeforeAndTextStaysSharp)
{
    // The software GL's hint is left out of a scaled picture's text.
    const bool software = softwareGl;
    softwareGl = false;
    filename = "compare.wav";
    fileSampleRate = 44100;
    fileChannels = 2;
    for (const Case& c : {kCases[0], kCases[4]}) {
        const ViewState state = stateFor(c);
        const Pixels full = pictureAt(state, 1, true), fullScene = pictureAt(state, 1, false);
        const Pixels half = pictureAt(state, 0.5f, true), halfScene = pictureAt(state, 0.5f, false);
        dump(std::string(c.name) + "_picture_scale50", half);
        EXPECT_EQ(differingPixels(pictureAt(state, 1, true), full), 0) << c.name << ": scale 1 after 0.5";

        const int lit = litPixels(fullScene);
        const double apart = meanDifference(halfScene, fullScene), dark = meanDifference(fullScene, Pixels(full.size()));
        printf("%s at 0.5: %d pixels differ of %d lit, %.2f apart on average where the scene is %.2f from black\n",
               c.name, differingPixels(halfScene, fullScene), lit, apart, dark);
        EXPECT_GT(differingPixels(halfScene, fullScene), lit / 20) << c.name << ": the scene was not drawn smaller";
        EXPECT_LT(apart, dark / 4) << c.name << ": the scaled scene is not a likeness of the full-size one";

        int textRows = 0, differing = 0;
        for (int row = 0; row < kHeight; row++) {
            if (differingInRow(full, fullScene, row) == 0 || !rowDark(fullScene, row) || !rowDark(halfScene, row))
                continue;
            textRows++;
            differing += differingInRow(half, full, row);
        }
        printf("%s: %d text rows, %d pixels differ\n", c.name, textRows, differing);
        EXPECT_GT(textRows, 40) << c.name;
        EXPECT_EQ(differing, 0) << c.name << ": the text differs at 0.5";
    }
    filename = nullptr;
    showOverlay = true;
    softwareGl = software;
}

// The pick pass is not scaled: after a picture at 0.5 it is the full-size
// pass pixel for pixel, and a click on each bar of a table picks the bar it
// picks at 1: the single view sets it as the loop's start, the all view
// selects the stack.
TEST(RenderScale, PicksAsAtFullSize)
{
    filename = "compare.wav";
    struct Pick { const Case& scene; std::vector<int> bars; };
    const Pick picks[] = {
        // From the first bar on screen to the last, over the bytes of the pick code
        // (255 reads as the background, which names it too).
        {kCases[2], {50, 51, 100, 253, 254, 256, 257, 511, 512, 767, 768, 1000, 1143, 1145}},
        {kCases[4], {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Pick& p : picks) {
        const Case& c = p.scene;
        ViewState state = stateFor(c);
        state.opuloids[c.selectedOp].stBar = state.opuloids[c.selectedOp].stpBar = -1;   // every bar in the pass
        auto pickAfterPicture = [&](float scale) {
            pictureAt(state, scale, false);
            drawPick();
            return readPixels(GL_BACK);
        };
        const Pixels full = pickAfterPicture(1);
        EXPECT_EQ(differingPixels(pickAfterPicture(0.5f), full), 0) << c.name;

        for (int bar : p.bars) {
            // The middle one of the pixels that name the bar at full size.
            std::vector<int> at;
            for (int pixel = 0; pixel < kWidth * kHeight; pixel++) {
                const PickColour colour = {full[3 * pixel], full[3 * pixel + 1], full[3 * pixel + 2]};
                const bool names = c.singleView ? decodeSingleBar(colour) == bar && (colour.red | colour.green | colour.blue)
                                                : colour.red == bar && colour.green == allPickColour(bar).green;
                if (names)
                    at.push_back(pixel);
            }
            ASSERT_FALSE(at.empty()) << c.name << ": bar " << bar << " is not on screen";
            const int pixel = at[at.size() / 2];
            lastx = pixel % kWidth;
            lasty = kHeight - pixel / kWidth;

            pictureAt(state, 0.5f, true);
            renderScale = 0.5f;
            firstClick = true;
            mode = 2;
            fflush(stdout);
            testing::internal::CaptureStdout();
            pickOrRender();
            fflush(stdout);
            const std::string printed = testing::internal::GetCapturedStdout();
            renderScale = 1;
            if (c.singleView) {
                EXPECT_EQ(opuloidAt(c.selectedOp)->stBar, bar) << c.name << ": " << printed;
            } else {
                EXPECT_EQ(selectedOp, bar) << c.name << ": " << printed;
            }
        }
    }
    filename = nullptr;
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    startUp(nullptr);
    while (opuloidCount() < kOpuloids)
        createAddedOpuloid();
    setupWindowForDrivenFrames(&argc, argv, kWidth, kHeight);
    if (g_width != kWidth || g_height != kHeight) {
        fprintf(stderr, "the window is %d x %d, not %d x %d\n", g_width, g_height, kWidth, kHeight);
        return 1;
    }
    return RUN_ALL_TESTS();
}
