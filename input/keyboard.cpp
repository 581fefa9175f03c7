// Keyboard commands: one-key switches of view, voices and tuning values, and
// the arrow keys that move the selection (all view) or a loop bound (single
// view). Main thread only. The ordinary keys request no redisplay: the idle
// handler requests one continuously.
#include "input/input.h"

#include "core/bars.h"
#include "core/frame_rate.h"
#include "core/state.h"
#include "input/hooks.h"

#include <cstdio>

constexpr double kShiftStep = 0.006;      // single-view bar spacing, GL units per press
constexpr double kZoomStep = 0.16;
constexpr double kSpacingStep = 0.006;    // an opuloid's spacing goal, scene units per press
constexpr double kFftdivStep = 0.3;
constexpr int kBufIncStep = 5;            // frames per press
constexpr float kHeightStep = 2;          // bounce level, scene units per press
constexpr float kStartSpacingGoal = 0.04f;

void zoomByPresses(int presses)
{
    for (int k = 0; k < presses; k++) {
        shiftGoal = static_cast<float>(shiftGoal + kShiftStep);
        zoomGoal = static_cast<float>(zoomGoal + kZoomStep);
    }
    for (int k = 0; k > presses; k--) {
        shiftGoal = static_cast<float>(shiftGoal - kShiftStep);
        zoomGoal = static_cast<float>(zoomGoal - kZoomStep);
    }
}

static void addOpuloid()
{
    if (!createAddedOpuloid())
        printf("opuloid table full: %d opuloids, no more can be added\n", opuloidCount());
}

void keyboardFunc(unsigned char key, int x, int y)
{
    (void)x;
    (void)y;
    opuloid* op = opuloidAt(selectedOp);
    printf("key: %u\n", key);

    switch (key) {
    case kKeyEnter:
        if (selected) {
            selected = false;
        } else {
            selected = true;
            solo = true;
        }
        break;
    case ' ':
        addOpuloid();
        break;
    case '+':
    case '=':
        zoomByPresses(1);
        break;
    case '-':
    case '_':
        zoomByPresses(-1);
        break;
    case '1':
        if (op) {
            op->playing = !op->playing;
            op->spacingGoal = kStartSpacingGoal;
        }
        break;
    case 'b':
        begin = true;
        printf("Adjusting Start of loop\n");
        break;
    case 'n':
        begin = false;
        printf("Adjusting End of loop\n");
        break;
    case 'd':
        fftdiv = static_cast<float>(fftdiv + kFftdivStep);
        printf("fftdiv: %f\n", fftdiv);
        break;
    case 'e':
        fftdiv = static_cast<float>(fftdiv - kFftdivStep);
        break;
    case 'f':
        bufInc += kBufIncStep;
        break;
    case 'g':
        height -= kHeightStep;
        break;
    case 'h':
        height += kHeightStep;
        break;
    case 's':
        solo = !solo;
        break;
    case 'x':
        seamless = !seamless;
        printf("Seamless looping %s\n", seamless ? "on" : "off");
        break;
    case 'w':
        if (saveLoop)
            saveLoop(selectedOp);
        break;
    case kKeyOverlay:
        showOverlay = !showOverlay;
        break;
    case kKeyShaped:
        shapedStack = !shapedStack;
        break;
    case kKeyFrameRate:
        frameRate = nextFrameRate(frameRate, displayHz);
        if (frameRate == 0)
            printf("Frame rate: the display's, %.0f frames a second\n", displayHz);
        else
            printf("Frame rate: %d frames a second\n", frameRate);
        break;
    case kKeyLight:
        lightDrawing = !lightDrawing;
        printf("Light drawing %s\n", lightDrawing ? "on" : "off");
        break;
    case kKeyHelp:
        showHelp = !showHelp;
        break;
    case kKeyEscape:
        showHelp = false;
        break;
    default:
        break;
    }
}

// Left and right in the single view move the loop bound chosen by begin
// (core/bars.h has the rule); the bound is printed whether it moved or not.
static void moveLoopBound(opuloid* op, int key)
{
    const bool later = key == kKeyRight;
    if (begin) {
        op->stPct = nudgeLoopStart(op->stPct, op->stpPct, later);
        printf("stPct: %f\n", op->stPct.load());
        if (startPastFile(op->stPct, totalFrames))
            printf(kStartPastFileLine, selectedOp.load());
    } else {
        op->stpPct = nudgeLoopStop(op->stPct, op->stpPct, later);
        printf("stpPct: %f\n", op->stpPct.load());
    }
}

// Left in the all view selects the next index, right the previous one.
static void moveSelection(int key)
{
    if (key == kKeyLeft) {
        if (selectedOp != opuloidCount() - 1)
            selectedOp += 1;
    } else if (selectedOp != 0) {
        selectedOp -= 1;
    }
    printf("new selected op = %d\n", selectedOp.load());
}

void speshalKeys(int key, int x, int y)
{
    (void)x;
    (void)y;
    opuloid* op = opuloidAt(selectedOp);

    switch (key) {
    case kKeyUp:
        if (op)
            op->spacingGoal = static_cast<float>(op->spacingGoal + kSpacingStep);
        break;
    case kKeyDown:
        if (op)
            op->spacingGoal = static_cast<float>(op->spacingGoal - kSpacingStep);
        break;
    case kKeyLeft:
    case kKeyRight:
        if (!selected)
            moveSelection(key);
        else if (op)
            moveLoopBound(op, key);
        break;
    case kKeyF1:
        showHelp = !showHelp;
        break;
    default:
        break;
    }
    if (requestRedisplay)
        requestRedisplay();
}
