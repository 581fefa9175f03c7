// SPDX-License-Identifier: GPL-3.0-or-later
// Stress run in a real window: the program's own start-up and handlers, fed
// seeded random events from the GLUT idle hook between real frames, with the
// state invariants checked after every event.
//
//   stress_driver SOUND_FILE EVENTS SEED
//
// The run opens the window as dovimar does, waits for the start-up thread to
// learn the file's length, sets one loop on opuloid 0 with real clicks and
// switches it on, then sends EVENTS random events: ordinary and special keys
// (space while there are fewer than a few hundred opuloids), clicks, drags,
// hovers inside and outside the window, and reshapes. Every stop click starts
// a playback thread; the device named by DOVIMAR_AUDIO (wav:PATH in the tests)
// calls the mixer throughout. At the end the opuloid table is filled to its
// bound, more stop clicks go past the last thread slot, and a last batch of
// events runs over the full table (unless DOVIMAR_STRESS_SKIP_BOUNDS is set).
//
// Prints its figures on stderr as "stress: ..." lines and exits 0, or prints
// "stress: FAIL ..." and exits 1 at the first broken invariant.
#include "app/setup.h"
#include "output/device_wav.h"
#include "core/bars.h"
#include "core/state.h"
#include "input/input.h"
#include "render/scene_math.h"
#include "render/view.h"

#include <GL/glut.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

constexpr int kOpuloidTarget = 300;          // space presses stop adding beyond this, until the bound phase
constexpr int kMaxEventsPerIdle = 30;
constexpr int kBoundPhaseEvents = 100;       // random events over the full table
constexpr double kStartUpWaitSeconds = 20;
constexpr int kClickRow = 350;               // a row through the single view's stack
constexpr int kStackLeft = 185;              // columns of the single view's stack at the start values
constexpr int kStackRight = 265;

static std::mt19937 random32;
static long eventsWanted = 0;
static long eventsSent = 0;
static long framesDrawn = 0;
static long picks = 0;
static long stopClicks = 0;
static int lastCurThread = 0;
static bool boundPhaseDone = false;
static long boundEventsLeft = kBoundPhaseEvents;
static std::chrono::steady_clock::time_point startTime;

// What the last event was, for the failure line.
static char lastEvent[96] = "start";

[[noreturn]] static void failRun(const char* what, long value)
{
    fprintf(stderr, "stress: FAIL after event %ld (%s): %s (%ld)\n", eventsSent, lastEvent, what, value);
    fflush(stderr);
    _exit(1);
}

static bool allowedBar(int32_t bar, int bars)
{
    return bar == -1 || bar == 255 || (bar >= 0 && bar < bars);
}

static void checkInvariants()
{
    const int count = opuloidCount();
    if (count < 1 || count > kMaxOpuloids)
        failRun("opuloid count out of range", count);
    if (selectedOp < 0 || selectedOp >= count)
        failRun("selectedOp names no opuloid", selectedOp);
    if (mode != 1)
        failRun("mode is not 1 outside a pick", mode);
    if (bufInc <= 0)
        failRun("bufInc not positive", bufInc);
    const int bars = barsForFrames(totalFrames);
    for (int i = 0; i < count; i++) {
        opuloid* op = opuloidAt(i);
        if (op == nullptr)
            failRun("lookup below the count failed", i);
        const int32_t start = op->stBar, stop = op->stpBar;
        if (!allowedBar(start, bars))
            failRun("stBar outside the bars, background and none", start);
        if (!allowedBar(stop, bars))
            failRun("stpBar outside the bars, background and none", stop);
        if (stop != -1 && stop <= start)
            failRun("stpBar not above stBar", stop);
        if (!std::isfinite(op->spacing.load()) || !std::isfinite(op->spacingGoal))
            failRun("spacing not finite", i);
    }
    for (float value : {zoomFactor, zoomGoal, xTheta, xgoal, yTheta, shiftFactor, shiftGoal, leftTranslate, height})
        if (!std::isfinite(value))
            failRun("an eased view value is not finite", 0);
    if (curThread != lastCurThread) {
        stopClicks += curThread - lastCurThread;
        lastCurThread = curThread;
    }
}

static int uniform(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random32);
}

// A window position: mostly over the single view's stack, sometimes anywhere
// in the window, sometimes outside it (negative, on its edges, beyond).
static void randomPosition(int* x, int* y)
{
    int kind = uniform(0, 9);
    if (kind < 5) {
        *x = uniform(kStackLeft - 30, kStackRight + 30);
        *y = uniform(kClickRow - 60, kClickRow + 60);
    } else if (kind < 8) {
        *x = uniform(0, g_width);
        *y = uniform(0, g_height);
    } else {
        *x = uniform(-300, g_width + 300);
        *y = uniform(-300, g_height + 300);
    }
}

static void sendKey(unsigned char key)
{
    snprintf(lastEvent, sizeof lastEvent, "key %u", key);
    keyboardFunc(key, 0, 0);
}

static void click(int button)
{
    snprintf(lastEvent, sizeof lastEvent, "click %d at %d,%d", button, lastx, lasty);
    MouseCallback(button, 0, lastx, lasty);
    MouseCallback(button, 1, lastx, lasty);
    picks++;
}

static void randomEvent()
{
    static const unsigned char keys[] = {13, '1', 's', '+', '=', '-', '_', 'f', 'g', 'h', 'b', 'n', 'd', 'e', 'a', 'x',
                                         'm', 'u', 'j'};
    int x, y;
    int kind = uniform(0, 999);
    if (kind < 4) {
        // space: a few hundred opuloids over the run
        if (opuloidCount() < kOpuloidTarget)
            sendKey(' ');
        else
            sendKey('1');
    } else if (kind < 350) {
        sendKey(keys[uniform(0, sizeof keys - 1)]);
    } else if (kind < 360) {
        sendKey(static_cast<unsigned char>(uniform(0, 255)));
    } else if (kind < 520) {
        int key = uniform(0, 19) == 0 ? uniform(0, 200) : uniform(100, 103);
        snprintf(lastEvent, sizeof lastEvent, "special %d", key);
        speshalKeys(key, 0, 0);
    } else if (kind < 720) {
        randomPosition(&x, &y);
        snprintf(lastEvent, sizeof lastEvent, "hover %d,%d", x, y);
        pollMouse(x, y);
    } else if (kind < 780) {
        // A whole click (each one a pick pass): mostly left, sometimes right or middle.
        int button = uniform(0, 5) < 4 ? 0 : uniform(1, 2);
        click(button);
    } else if (kind < 810) {
        // Presses and releases on their own, of any button, anywhere.
        randomPosition(&x, &y);
        int button = uniform(0, 4), state = uniform(0, 1);
        snprintf(lastEvent, sizeof lastEvent, "button %d state %d at %d,%d", button, state, x, y);
        MouseCallback(button, state, x, y);
        if (state == 1)
            picks++;
    } else if (kind < 990) {
        randomPosition(&x, &y);
        snprintf(lastEvent, sizeof lastEvent, "drag %d,%d", x, y);
        tiltWithMouse(x, y);
    } else if (kind < 995) {
        int width = uniform(0, 1600), height = uniform(0, 1000);
        snprintf(lastEvent, sizeof lastEvent, "reshape %dx%d", width, height);
        reshapeFunc(width, height);
    } else {
        // The window's real size again, as the window system would report it.
        snprintf(lastEvent, sizeof lastEvent, "reshape back");
        reshapeFunc(glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT));
    }
    eventsSent++;
    checkInvariants();
}

// Opuloid 0 gets a loop from two real clicks on its stack and is switched on,
// so that a playback thread reaches the device early in the run.
static bool setFirstLoop()
{
    opuloid* first = opuloidAt(0);
    for (int attempt = 0; attempt < 400; attempt++) {
        pollMouse(uniform(kStackLeft, kStackRight), kClickRow);
        click(0);
        pollMouse(uniform(kStackLeft, kStackRight), kClickRow);
        click(0);
        checkInvariants();
        if (first->stBar >= 0 && first->stpBar > first->stBar && first->stpBar != 255)
            break;
    }
    if (first->stBar < 0 || first->stpBar < 0 || first->stpBar == 255)
        return false;
    sendKey('1');
    return true;
}

static void report()
{
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    fprintf(stderr,
            "stress: %ld events, %ld frames, %ld picks, %ld stop clicks (curThread %d), %d opuloids, "
            "%" PRIu64 " device cycles (%" PRIu64 " late), %.1f s\n",
            eventsSent, framesDrawn, picks, stopClicks, curThread, opuloidCount(), wavDeviceCycles(),
            wavDeviceLateCycles(), seconds);
}

// The bounds: the table filled to kMaxOpuloids and past it, the thread slots
// used up and past them; then random events go on over the full table.
static void boundPhase()
{
    // Every check walks the whole table, so the fill checks now and then.
    while (opuloidCount() < kMaxOpuloids) {
        sendKey(' ');
        if (opuloidCount() % 256 == 0)
            checkInvariants();
    }
    sendKey(' ');
    checkInvariants();
    if (opuloidCount() != kMaxOpuloids)
        failRun("the table grew past its bound", opuloidCount());
    // Left clicks in pairs until the thread slots are used up and then some.
    while (curThread < kSoundThreadSlots + 5) {
        click(0);
        eventsSent++;
        checkInvariants();
    }
    fprintf(stderr, "stress: bounds reached: %d opuloids, curThread %d\n", opuloidCount(), curThread);
}

static void finish()
{
    report();
    // Let the device run a moment past the last event, so the recording
    // holds the final state too.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (wavDeviceCycles() == 0) {
        fprintf(stderr, "stress: FAIL the device never called the mixer\n");
        _exit(1);
    }
#if defined(__SANITIZE_ADDRESS__)
    // Records and their table live for the whole run by design and stay
    // reachable; anything else left unreachable is a leak.
    if (__lsan_do_recoverable_leak_check() != 0) {
        fprintf(stderr, "stress: FAIL leaks found\n");
        _exit(1);
    }
#endif
    fprintf(stderr, "stress: passed\n");
    fflush(stderr);
    // Playback threads never end; the process ends as the window system would end it.
    _exit(0);
}

static void countedDisplay()
{
    framesDrawn++;
    pickOrRender();
    if (mode != 1)
        failRun("mode is not 1 after the display callback", mode);
}

static void stressIdle()
{
    idleFunc();
    static bool started = false;
    if (!started) {
        double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
        if (totalFrames == 0) {
            if (waited > kStartUpWaitSeconds) {
                fprintf(stderr, "stress: FAIL the start-up thread never set totalFrames\n");
                _exit(1);
            }
            return;
        }
        if (!setFirstLoop()) {
            fprintf(stderr, "stress: FAIL no loop could be set on opuloid 0\n");
            _exit(1);
        }
        started = true;
        return;
    }
    if (eventsSent < eventsWanted) {
        int batch = uniform(1, kMaxEventsPerIdle);
        for (int i = 0; i < batch && eventsSent < eventsWanted; i++)
            randomEvent();
        static long nextReport = 10000;
        if (eventsSent >= nextReport) {
            report();
            nextReport += 10000;
        }
        return;
    }
    if (!boundPhaseDone) {
        report();
        // Filling 4096 opuloids takes minutes under ThreadSanitizer, whose
        // run leaves the bounds to the others.
        if (getenv("DOVIMAR_STRESS_SKIP_BOUNDS") == nullptr)
            boundPhase();
        else
            boundEventsLeft = 0;
        boundPhaseDone = true;
        return;
    }
    if (boundEventsLeft > 0) {
        for (int i = 0; i < 4 && boundEventsLeft > 0; i++, boundEventsLeft--)
            randomEvent();
        return;
    }
    finish();
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s SOUND_FILE EVENTS SEED\n", argv[0]);
        return 2;
    }
    eventsWanted = atol(argv[2]);
    random32.seed(static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)));
    startTime = std::chrono::steady_clock::now();

    // dovimar's own start-up and window, with the idle and display callbacks wrapped.
    startUp(argv[1]);
    setupWindow(&argc, argv);
    glutIdleFunc(stressIdle);
    glutDisplayFunc(countedDisplay);
    glutMainLoop();
    return 1;
}
