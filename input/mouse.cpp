// SPDX-License-Identifier: GPL-3.0-or-later
// Mouse handlers: a click (press and release with no drag between) runs a
// pick; left clicks alternate between setting a loop's start bar and its stop
// bar, and every stop click starts a playback thread that takes up the loops
// as they now stand. Drags turn the single view; hovering records the
// position that the pick reads. All run on the main thread.
#include "input/input.h"

#include "core/beats.h"
#include "core/help_card.h"
#include "core/state.h"
#include "core/timeline.h"
#include "input/hooks.h"
#include "input/midi_map.h"
#include "input/pick_code.h"

#include <cstdio>

constexpr int kHelpWheelLines = 3;   // help card lines per wheel notch

static bool insideWindow(int x, int y)
{
    return 0 < x && x < g_width && 0 < y && y < g_height;
}

// A wheel notch, acted on at its press. Over the timeline the wheel zooms it
// about the pointer (up and down) or moves it (left and right); over the 3-D
// views up and down zoom as "-" and "+" do. It never picks.
static void wheelNotch(int button, int x, int y)
{
    const bool vertical = button == kWheelUp || button == kWheelDown;
    // A help card longer than the window takes the wheel wherever the pointer is.
    if (vertical && scrollHelpCard(button == kWheelUp ? -kHelpWheelLines : kHelpWheelLines))
        return;
    if (overTimeline(x, y)) {
        if (vertical)
            zoomTimeline(x, button == kWheelUp ? 1 : -1);
        else
            panTimeline(button == kWheelRight ? 1 : -1);
    } else if (vertical) {
        zoomByPresses(button == kWheelUp ? -1 : 1);
    }
}

void MouseCallback(int button, int state, int x, int y)
{
    if (button >= kWheelUp && button <= kWheelRight) {
        if (state == kButtonDown)
            wheelNotch(button, x, y);
        return;
    }
    if (state == kButtonDown) {
        clickit = true;
        return;
    }
    if (state != kButtonUp || !clickit)
        return;

    // On the timeline the bar comes from the column, and the pick goes on as a
    // pick of that bar in the single view would.
    const bool picksBars = selected || overTimeline(lastx, lasty);
    if (overTimeline(lastx, lasty)) {
        applySinglePick(singlePickColour(timelineBarAt(lastx)));
    } else {
        mode = 2;
        if (runDisplay)
            runDisplay();
    }
    if (button != kLeftButton)
        return;

    if (firstClick) {
        printf("start: %d\n", x);
        firstClick = false;
    } else {
        opuloid* op = opuloidAt(selectedOp);
        int start = op ? op->stBar.load() : -1;
        int stop = op ? op->stpBar.load() : -1;
        printf("start: %d end: %d    ", start, stop);
        // A loop made afresh: snapping may take it up again.
        if (picksBars)
            noteLoopMade(selectedOp);
        // Past the last slot of soundThread the thread runs without a kept handle.
        if (startPlayback)
            startPlayback(curThread);
        curThread++;
        firstClick = true;
    }
    midiLearnClick(picksBars);
    if (requestRedisplay)
        requestRedisplay();
}

void tiltWithMouse(int x, int y)
{
    clickit = false;
    if (!insideWindow(x, y))
        return;
    yTheta += y - lasty;
    lasty = y;
    xgoal += x - lastx;
    lastx = x;
    pointerMoved = true;
    if (requestRedisplay)
        requestRedisplay();
}

void pollMouse(int x, int y)
{
    if (!insideWindow(x, y))
        return;
    lasty = y;
    lastx = x;
    pointerMoved = true;
}
