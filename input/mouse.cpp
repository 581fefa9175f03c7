// Mouse handlers: a click (press and release with no drag between) runs a
// pick; left clicks alternate between setting a loop's start bar and its stop
// bar, and every stop click starts a playback thread that takes up the loops
// as they now stand. Drags turn the single view; hovering records the
// position that the pick reads. All run on the main thread.
#include "input/input.h"

#include "core/state.h"
#include "input/hooks.h"

#include <cstdio>

static bool insideWindow(int x, int y)
{
    return 0 < x && x < g_width && 0 < y && y < g_height;
}

void MouseCallback(int button, int state, int x, int y)
{
    (void)y;
    if (state == kButtonDown) {
        clickit = true;
        return;
    }
    if (state != kButtonUp || !clickit)
        return;

    mode = 2;
    if (runDisplay)
        runDisplay();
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
        // Past the last slot of soundThread the thread runs without a kept handle.
        if (startPlayback)
            startPlayback(curThread);
        curThread++;
        firstClick = true;
    }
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
    if (requestRedisplay)
        requestRedisplay();
}

void pollMouse(int x, int y)
{
    if (!insideWindow(x, y))
        return;
    lasty = y;
    lastx = x;
}
