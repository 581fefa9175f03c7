// SPDX-License-Identifier: GPL-3.0-or-later
// Keyboard commands: one-key switches of view, voices and tuning values, and
// the arrow keys that move the selection (all view) or a loop bound (single
// view). Main thread only. The ordinary keys request no redisplay: the idle
// handler requests one continuously.
#include "input/input.h"

#include "core/beats.h"
#include "core/frame_rate.h"
#include "core/help_card.h"
#include "core/state.h"
#include "core/voice_settings.h"
#include "input/actions.h"
#include "input/hooks.h"
#include "input/midi_bindings.h"
#include "input/midi_map.h"
#include "sync/sync.h"

#include <cstdio>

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
    const int voice = selectedOp;
    // A locked voice's tempo is the shared one; speed and pitch still move.
    if ((key == kKeyTempoDown || key == kKeyTempoUp) && op->lockBpm > 0) {
        printf(kTempoLockedLine, voice);
        return true;
    }
    switch (key) {
    case kKeySpeedDown:
        setVoiceSpeed(voice, steppedSpeed(op->speed, -kSemitoneCents));
        break;
    case kKeySpeedUp:
        setVoiceSpeed(voice, steppedSpeed(op->speed, kSemitoneCents));
        break;
    case kKeySpeedCentDown:
        setVoiceSpeed(voice, steppedSpeed(op->speed, -1));
        break;
    case kKeySpeedCentUp:
        setVoiceSpeed(voice, steppedSpeed(op->speed, 1));
        break;
    case kKeyTempoDown:
        setVoiceTempo(voice, steppedTempo(op->tempo, -kTempoStepPercent));
        break;
    case kKeyTempoUp:
        setVoiceTempo(voice, steppedTempo(op->tempo, kTempoStepPercent));
        break;
    case kKeyPitchDown:
        setVoicePitch(voice, steppedPitch(op->pitch, -1));
        break;
    case kKeyPitchUp:
        setVoicePitch(voice, steppedPitch(op->pitch, 1));
        break;
    default:
        setVoiceNeutral(voice);
        break;
    }
    return true;
}

bool keyboardCommand(unsigned char key)
{
    printf("key: %u\n", key);
    midiLearnKey(key, false);
    return runKey(key);
}

bool runKey(unsigned char key)
{
    opuloid* op = opuloidAt(selectedOp);
    if (changeVoiceSettings(op, key))
        return true;

    switch (key) {
    case kKeyEnter:
        setSingleView(!selected);
        break;
    case ' ':
        addVoice();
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
        if (op)
            setVoicePlaying(selectedOp, !op->playing);
        break;
    case 'b':
        setAdjustStart(true);
        break;
    case 'n':
        setAdjustStart(false);
        break;
    case 'd':
        setFftdiv(static_cast<float>(fftdiv + kFftdivStep), true);
        break;
    case 'e':
        setFftdiv(static_cast<float>(fftdiv - kFftdivStep), false);
        break;
    case 'f':
        setStep(bufInc + kBufIncStep);
        break;
    case 'g':
        setBounceHeight(height - kHeightStep);
        break;
    case 'h':
        setBounceHeight(height + kHeightStep);
        break;
    case 's':
        setSolo(!solo);
        break;
    case 'x':
        setSeamless(!seamless);
        break;
    case 'w':
        saveVoiceLoop(selectedOp);
        break;
    case kKeyRecord:
        setRecording(!recordingRuns);
        break;
    case kKeySnap:
        setSnapping(!snapping);
        break;
    case kKeyHalveTempo:
        setSnapTempoShift(snapTempoShift - 1);
        break;
    case kKeyDoubleTempo:
        setSnapTempoShift(snapTempoShift + 1);
        break;
    case kKeyOverlay:
        setOverlay(!showOverlay);
        break;
    case kKeyShaped:
        setShapedStack(!shapedStack);
        break;
    case kKeyFrameRate:
        setFrameRate(nextFrameRate(frameRate, displayHz));
        break;
    case kKeyLight:
        setLightDrawing(!lightDrawing);
        break;
    case kKeyHelp:
        setHelpShown(!showHelp);
        break;
    case kKeyRestoreSession:
        restoreLastSession();
        break;
    case kKeyEscape:
        setHelpShown(false);
        break;
    case kKeyMidiLearn:
        setMidiLearning(!midiLearning);
        break;
    case kKeyLock:
        if (op)
            setVoiceLocked(selectedOp, !(op->lockBpm > 0));
        break;
    case kKeyTap:
        tapSharedTempoNow();
        break;
    case kKeySyncMode:
        chooseSyncMode(nextSyncMode(currentSyncMode()));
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
    noteActionsApplied();
}

// Left in the all view selects the next index, right the previous one; the
// selection is printed whether it moved or not.
static void moveSelection(int key)
{
    int voice = selectedOp;
    if (key == kKeyLeft) {
        if (voice != opuloidCount() - 1)
            voice += 1;
    } else if (voice != 0) {
        voice -= 1;
    }
    selectVoice(voice);
}

bool specialKeyCommand(int key)
{
    midiLearnKey(key, true);
    return runSpecialKey(key);
}

bool runSpecialKey(int key)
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
            setVoiceSpacing(selectedOp, static_cast<float>(op->spacingGoal + step));
        }
        break;
    case kKeyLeft:
    case kKeyRight:
        if (!selected)
            moveSelection(key);
        else if (op)
            nudgeVoiceLoop(selectedOp, key == kKeyRight);
        break;
    case kKeyF1:
        setHelpShown(!showHelp);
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
    noteActionsApplied();
}
