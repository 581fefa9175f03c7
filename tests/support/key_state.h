// SPDX-License-Identifier: GPL-3.0-or-later
// What the keys and the actions change, put back at the values the program
// starts with: the unit tests of the keys and of remote control start every
// test from there and leave it there for the suites after them. No test
// framework here, as in the rest of the support headers.
#pragma once

#include "core/beats.h"
#include "core/state.h"

// A voice as a new one is: off, no loop, plain speed, tempo and pitch, free
// of the shared tempo, the start spacing goal.
inline void resetVoice(opuloid* op)
{
    op->playing = false;
    op->spacingGoal = kStartSpacingGoal;
    op->stBar = op->stpBar = -1;
    op->stPct = op->stpPct = 0;
    op->speed = op->tempo = 1.0f;
    op->pitch = 0.0f;
    op->lockBpm = 0;
}

// Every voice, the selection and views, the switches the keys flip, and no
// recording.
inline void resetKeyState()
{
    for (int v = 0; v < opuloidCount(); v++)
        resetVoice(opuloidAt(v));
    selectedOp = 0;
    selected = true;
    solo = true;
    begin = true;
    bufInc = 512;
    fftdiv = 1.0f;
    seamless = false;
    snapping = false;
    snapTempoShift = 0;
    frameRate = 0;
    lightDrawing = false;
    showHelp = false;
    showOverlay = true;
    shapedStack = false;
    recordingRuns = false;
}
