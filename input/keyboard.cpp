// SPDX-License-Identifier: GPL-3.0-or-later
// Keyboard commands: one-key switches of view, voices and tuning values, and
// the arrow keys that move the selection (all view) or a loop bound (single
// view). Main thread only. The ordinary keys request no redisplay: the idle
// handler requests one continuously.
#include "input/input.h"

#include "core/bars.h"
#include "core/beats.h"
#include "core/frame_rate.h"
#include "core/help_card.h"
#include "core/state.h"
#include "core/voice_settings.h"
#include "input/hooks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

constexpr double kShiftStep = 0.006;      // single-view bar spacing, GL units per press
constexpr double kZoomStep = 0.16;
constexpr double kSpacingStep = 0.006;    // an opuloid's spacing goal, scene units per press
constexpr double kFftdivStep = 0.3;
constexpr int kBufIncStep = 5;            // frames per press
constexpr float kHeightStep = 2;          // bounce level, scene units per press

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

// u and j: the snapping tempo halved or doubled (within a quarter and four
// times the tempo found), and the loops snapping holds put on the new grid.
static void changeSnapTempo(int by)
{
    snapTempoShift = std::clamp(snapTempoShift + by, -kSnapTempoShiftMost, kSnapTempoShiftMost);
    const double factor = std::pow(2.0, snapTempoShift.load());
    const std::shared_ptr<const BeatAnalysis> analysis = beatAnalysis();
    const double bpm = analysis != nullptr ? snapTempo(*analysis, snapTempoShift) : 0;
    if (bpm > 0)
        printf("Snapping tempo: x%g of the tempo found, %.1f BPM\n", factor, bpm);
    else
        printf("Snapping tempo: x%g of the tempo found\n", factor);
    snapHeldLoops(totalFrames, nullptr);
}

static void addOpuloid()
{
    if (!createAddedOpuloid())
        printf("opuloid table full: %d opuloids, no more can be added\n", opuloidCount());
}

// The speed, tempo and pitch keys on the selected voice; false for any other key.
static bool changeVoiceSettings(opuloid* op, unsigned char key)
{
    switch (key) {
    case kKeySpeedDown:
    case kKeySpeedUp:
    case kKeySpeedCentDown:
    case kKeySpeedCentUp:
    case kKeyTempoDown:
    case kKeyTempoUp:
    case kKeyPitchDown:
    case kKeyPitchUp:
    case kKeyNeutral:
        break;
    default:
        return false;
    }
    if (op == nullptr)
        return true;
    switch (key) {
    case kKeySpeedDown:
        op->speed = steppedSpeed(op->speed, -kSemitoneCents);
        break;
    case kKeySpeedUp:
        op->speed = steppedSpeed(op->speed, kSemitoneCents);
        break;
    case kKeySpeedCentDown:
        op->speed = steppedSpeed(op->speed, -1);
        break;
    case kKeySpeedCentUp:
        op->speed = steppedSpeed(op->speed, 1);
        break;
    case kKeyTempoDown:
        op->tempo = steppedTempo(op->tempo, -kTempoStepPercent);
        break;
    case kKeyTempoUp:
        op->tempo = steppedTempo(op->tempo, kTempoStepPercent);
        break;
    case kKeyPitchDown:
        op->pitch = steppedPitch(op->pitch, -1);
        break;
    case kKeyPitchUp:
        op->pitch = steppedPitch(op->pitch, 1);
        break;
    default:
        op->speed = 1.0f;
        op->tempo = 1.0f;
        op->pitch = 0.0f;
        break;
    }
    if (voiceSettingsChanged)
        voiceSettingsChanged();
    return true;
}

// The help card opens at its top.
static void switchHelp()
{
    showHelp = !showHelp;
    helpScroll = 0;
}

bool keyboardCommand(unsigned char key)
{
    opuloid* op = opuloidAt(selectedOp);
    printf("key: %u\n", key);
    if (changeVoiceSettings(op, key))
        return true;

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
            if (spacingGoalSet)
                spacingGoalSet(selectedOp);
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
    case kKeyRecord:
        if (toggleRecording)
            toggleRecording();
        break;
    case kKeySnap:
        snapping = !snapping;
        printf("Snapping loops to the beat %s\n", snapping ? "on" : "off");
        break;
    case kKeyHalveTempo:
        changeSnapTempo(-1);
        break;
    case kKeyDoubleTempo:
        changeSnapTempo(1);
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
        switchHelp();
        break;
    case kKeyRestoreSession:
        if (restoreSession)
            restoreSession();
        break;
    case kKeyEscape:
        showHelp = false;
        break;
    default:
        return false;
    }
    return true;
}

void keyboardFunc(unsigned char key, int x, int y)
{
    (void)x;
    (void)y;
    keyboardCommand(key);
}

// Left and right in the single view move the loop bound chosen by begin
// (core/bars.h has the rule); the bound is printed whether it moved or not.
// A loop that snapping holds is the person's from then on.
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
    noteLoopNudged(selectedOp, op->stPct, op->stpPct);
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

bool specialKeyCommand(int key)
{
    opuloid* op = opuloidAt(selectedOp);
    bool actedOn = true;

    // Up and Down scroll a help card that is longer than the window, and
    // then do nothing else.
    if ((key == kKeyUp || key == kKeyDown) && scrollHelpCard(key == kKeyUp ? -1 : 1)) {
        if (requestRedisplay)
            requestRedisplay();
        return true;
    }
    switch (key) {
    case kKeyUp:
    case kKeyDown:
        if (op) {
            const double step = key == kKeyUp ? kSpacingStep : -kSpacingStep;
            op->spacingGoal = static_cast<float>(op->spacingGoal + step);
            if (spacingGoalSet)
                spacingGoalSet(selectedOp);
        }
        break;
    case kKeyLeft:
    case kKeyRight:
        if (!selected)
            moveSelection(key);
        else if (op)
            moveLoopBound(op, key);
        break;
    case kKeyF1:
        switchHelp();
        break;
    default:
        actedOn = false;
        break;
    }
    if (requestRedisplay)
        requestRedisplay();
    return actedOn;
}

void speshalKeys(int key, int x, int y)
{
    (void)x;
    (void)y;
    specialKeyCommand(key);
}
