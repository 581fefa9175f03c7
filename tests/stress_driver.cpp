// SPDX-License-Identifier: GPL-3.0-or-later
// Stress run in a real window: the program's own start-up and handlers, fed
// events from the GLUT idle hook between real frames, with the state
// invariants checked after every event.
//
//   stress_driver SOUND_FILE SECONDS SEED
//
// Before start-up a session is saved for the sound file (three loops, each
// with a speed, tempo or pitch of its own), so that key o has one to restore.
// The run opens the window as dovimar does, waits for the start-up thread to
// learn the file's length, sets one loop on opuloid 0 with real clicks and
// switches it on. Then every action of the key table (core/help.cpp) runs
// once, in the table's order: every key it names, and every mouse action.
// Then, for SECONDS, seeded random events with every action weighted: the
// table's keys, any byte, special keys, clicks, drags, wheel notches, hovers
// inside and outside the window, and reshapes. Every stop click starts a
// playback thread; the device named by DOVIMAR_AUDIO (wav:PATH in the tests)
// calls the mixer throughout. At the end the opuloid table is filled to its
// bound, more stop clicks go past the last thread slot, and a last batch of
// events runs over the full table (unless DOVIMAR_STRESS_SKIP_BOUNDS is set).
//
// Recordings (key r) and saved loops (key w) land beside the sound file: a
// recording is stopped after kRecordingSeconds, and once the files the run
// made there take more than kOutputCapBytes, they are removed.
//
// Prints its figures on stderr as "stress: ..." lines and exits 0, or prints
// "stress: FAIL ..." and exits 1 at the first broken invariant.
#include "app/setup.h"
#include "audio/file_places.h"
#include "output/device_wav.h"
#include "core/bars.h"
#include "core/help.h"
#include "core/state.h"
#include "input/hooks.h"
#include "input/input.h"
#include "core/timeline.h"
#include "render/scene_math.h"
#include "render/view.h"
#include "session/session_store.h"

#include <GL/glut.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using Clock = std::chrono::steady_clock;

constexpr int kOpuloidTarget = 300;          // space presses stop adding beyond this, until the bound phase
constexpr int kMaxEventsPerIdle = 30;
constexpr int kBoundPhaseEvents = 100;       // random events over the full table
constexpr double kStartUpWaitSeconds = 20;
constexpr double kReportSeconds = 10;        // a figures line this often in the random phase
constexpr int kClickRow = 350;               // a row through the single view's stack
constexpr int kStackLeft = 185;              // columns of the single view's stack at the start values
constexpr int kStackRight = 265;
constexpr double kRecordingSeconds = 3;      // a recording is stopped after this: about 1 MB at 44.1 kHz
constexpr uintmax_t kOutputCapBytes = 32u << 20;   // the run's recordings and saved loops on disk, at most
constexpr double kOutputCheckSeconds = 1;
constexpr int kSessionVoices = 3;            // loops of the session that key o restores

static std::mt19937 random32;
static double randomSeconds = 0;             // length of the random phase
static long eventsSent = 0;
static long framesDrawn = 0;
static long picks = 0;
static long stopClicks = 0;
static int lastCurThread = 0;
static bool boundPhaseDone = false;
static long boundEventsLeft = kBoundPhaseEvents;
static Clock::time_point startTime, randomStart;

// Recordings and saved loops: where they land, whether a recording runs as
// the presses of r left it, and what the cap removed.
static std::string outputFolder, outputStem;
static bool recordingOn = false;
static Clock::time_point recordingSince, lastOutputCheck;
static long outputsRemoved = 0;

// What the last event was, for the failure line.
static char lastEvent[96] = "start";

static double secondsSince(Clock::time_point then)
{
    return std::chrono::duration<double>(Clock::now() - then).count();
}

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

// Every key press goes through here, so that the run knows whether a
// recording runs.
static void sendKey(unsigned char key)
{
    snprintf(lastEvent, sizeof lastEvent, "key %u", key);
    if (key == kKeyRecord) {
        recordingOn = !recordingOn;
        recordingSince = Clock::now();
    }
    keyboardFunc(key, 0, 0);
}

static void sendSpecial(int key)
{
    snprintf(lastEvent, sizeof lastEvent, "special %d", key);
    speshalKeys(key, 0, 0);
}

static void click(int button)
{
    snprintf(lastEvent, sizeof lastEvent, "click %d at %d,%d", button, lastx, lasty);
    MouseCallback(button, 0, lastx, lasty);
    MouseCallback(button, 1, lastx, lasty);
    picks++;
}

// ---- The mouse actions the key table names, by the names it gives them.

static void leftClick()
{
    pollMouse(uniform(kStackLeft, kStackRight), kClickRow);
    click(kLeftButton);
}

static void rightOrMiddleClick()
{
    int x, y;
    randomPosition(&x, &y);
    pollMouse(x, y);
    click(uniform(1, 2));
}

static void drag()
{
    int x, y;
    randomPosition(&x, &y);
    snprintf(lastEvent, sizeof lastEvent, "drag %d,%d", x, y);
    tiltWithMouse(x, y);
}

// A click on a column of the timeline (at fraction of its width, or at
// random), with the overlay shown.
static void clickTimeline(int button, double fraction = -1)
{
    if (!showOverlay)
        sendKey(kKeyOverlay);
    const TimelineArea area = timelineArea(g_width, g_height);
    const int column = fraction >= 0 ? static_cast<int>(fraction * area.width) : uniform(0, area.width - 1);
    const int x = area.left + std::clamp(column, 0, std::max(0, area.width - 1)), y = area.top + area.height / 2;
    if (!overTimeline(x, y))
        failRun("a timeline click found no timeline at its row", y);
    pollMouse(x, y);
    click(button);
}

static void timelineClick()
{
    clickTimeline(uniform(0, 2));
}

// The loop a person makes with two clicks: its start bar, then its stop bar.
static void loopOnStack()
{
    leftClick();
    leftClick();
}

static void loopOnTimeline()
{
    clickTimeline(kLeftButton, 0.25);
    clickTimeline(kLeftButton, 0.75);
}

// A wheel notch of any direction, over the stack, the timeline or anywhere.
static void wheelNotch()
{
    int x, y;
    randomPosition(&x, &y);
    if (uniform(0, 3) == 0) {
        const TimelineArea area = timelineArea(g_width, g_height);
        x = area.left + uniform(0, std::max(0, area.width - 1));
        y = area.top + area.height / 2;
    }
    const int button = uniform(kWheelUp, kWheelRight);
    snprintf(lastEvent, sizeof lastEvent, "wheel %d at %d,%d", button, x, y);
    MouseCallback(button, kButtonDown, x, y);
    MouseCallback(button, kButtonUp, x, y);
}

struct MouseAction {
    const char* name;   // as the key table's mouse rows name it
    void (*run)();      // in the pass over every action
};
static const MouseAction mouseActions[] = {
    {"left click", loopOnStack}, {"right/middle click", rightOrMiddleClick}, {"drag", drag},
    {"timeline click", loopOnTimeline}, {"wheel", wheelNotch},
};

// ---- The keys the key table names, read as core/help.h describes them.

struct TableKey {
    bool special;   // a GLUT special key, else a character
    int code;
};
static std::vector<TableKey> tableKeys;

static bool keyNamed(const std::string& name, TableKey* key)
{
    static const struct {
        const char* name;
        TableKey key;
    } names[] = {
        {"Enter", {false, kKeyEnter}}, {"space", {false, ' '}}, {"Escape", {false, kKeyEscape}},
        {"Tab", {false, '\t'}}, {"Backspace", {false, 8}}, {"Delete", {false, 127}},
        {"Left", {true, kKeyLeft}}, {"Up", {true, kKeyUp}}, {"Right", {true, kKeyRight}},
        {"Down", {true, kKeyDown}}, {"PageUp", {true, 104}}, {"PageDown", {true, 105}},
        {"Home", {true, 106}}, {"End", {true, 107}}, {"Insert", {true, 108}},
    };
    if (name.size() == 1) {
        *key = {false, static_cast<unsigned char>(name[0])};
        return true;
    }
    for (const auto& known : names)
        if (name == known.name) {
            *key = known.key;
            return true;
        }
    if (name.size() <= 3 && name[0] == 'F' && atoi(name.c_str() + 1) >= 1 && atoi(name.c_str() + 1) <= 12) {
        *key = {true, atoi(name.c_str() + 1)};
        return true;
    }
    return false;
}

static void pressTableKey(const TableKey& key)
{
    if (key.special)
        sendSpecial(key.code);
    else
        sendKey(static_cast<unsigned char>(key.code));
}

// Every action of the key table once, in its order; an action the run does
// not know how to take ends the run, so that a new row cannot go untried.
static void everyActionOnce()
{
    long keys = 0, mouse = 0;
    for (const HelpRow& row : helpRows()) {
        if (row.section == HelpSection::mouse) {
            const MouseAction* action = nullptr;
            for (const MouseAction& known : mouseActions)
                if (strcmp(known.name, row.keys) == 0)
                    action = &known;
            if (action == nullptr) {
                fprintf(stderr, "stress: FAIL the key table's mouse action \"%s\" is not one the run takes\n", row.keys);
                _exit(1);
            }
            action->run();
            mouse++;
        } else {
            std::istringstream in(row.keys);
            for (std::string name; in >> name;) {
                if (name.size() > 1 && name.back() == ',')
                    name.pop_back();
                if (name == "or")
                    continue;
                TableKey key;
                if (!keyNamed(name, &key)) {
                    fprintf(stderr, "stress: FAIL the key table names a key \"%s\" the run cannot press\n",
                            name.c_str());
                    _exit(1);
                }
                tableKeys.push_back(key);
                pressTableKey(key);
                keys++;
            }
        }
        eventsSent++;
        checkInvariants();
    }
    fprintf(stderr, "stress: every action of the key table once: %ld keys, %ld mouse actions\n", keys, mouse);
}

// ---- Random events, every action weighted.

static void addOrSwitch()
{
    // space: a few hundred opuloids over the run
    sendKey(opuloidCount() < kOpuloidTarget ? ' ' : '1');
}

// Any key of the table but those with a weight of their own.
static void anyTableKey()
{
    for (;;) {
        const TableKey key = tableKeys[uniform(0, static_cast<int>(tableKeys.size()) - 1)];
        if (!key.special && (key.code == ' ' || key.code == 'w' || key.code == kKeyRecord ||
                             key.code == kKeyRestoreSession))
            continue;
        pressTableKey(key);
        return;
    }
}

static void saveLoopKey()
{
    sendKey('w');
}

static void recordKey()
{
    sendKey(kKeyRecord);
}

static void restoreKey()
{
    sendKey(kKeyRestoreSession);
}

static void anyByte()
{
    sendKey(static_cast<unsigned char>(uniform(0, 255)));
}

static void anySpecialKey()
{
    sendSpecial(uniform(0, 19) == 0 ? uniform(0, 200) : uniform(100, 103));
}

static void hover()
{
    int x, y;
    randomPosition(&x, &y);
    snprintf(lastEvent, sizeof lastEvent, "hover %d,%d", x, y);
    pollMouse(x, y);
}

// A whole click (each one a pick pass) where the pointer last was: mostly
// left, sometimes right or middle.
static void wholeClick()
{
    click(uniform(0, 5) < 4 ? kLeftButton : uniform(1, 2));
}

// Presses and releases on their own, of any button, anywhere.
static void pressOrRelease()
{
    int x, y;
    randomPosition(&x, &y);
    int button = uniform(0, 4), state = uniform(0, 1);
    snprintf(lastEvent, sizeof lastEvent, "button %d state %d at %d,%d", button, state, x, y);
    MouseCallback(button, state, x, y);
    if (state == 1)
        picks++;
}

static void reshape()
{
    int width = uniform(0, 1600), height = uniform(0, 1000);
    snprintf(lastEvent, sizeof lastEvent, "reshape %dx%d", width, height);
    reshapeFunc(width, height);
}

// The window's real size again, as the window system would report it.
static void reshapeBack()
{
    snprintf(lastEvent, sizeof lastEvent, "reshape back");
    reshapeFunc(glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT));
}

// Weights per about a thousand events. Keys that write files, start a
// recording or restore a session are rationed: each write starts a thread.
// Requests by OSC and MIDI join here as rows of their own once the program
// takes them.
struct RandomAction {
    int weight;
    void (*run)();
};
static const RandomAction randomActions[] = {
    {4, addOrSwitch},    {330, anyTableKey},   {2, saveLoopKey}, {2, recordKey},   {1, restoreKey},
    {10, anyByte},       {150, anySpecialKey}, {190, hover},     {60, wholeClick}, {30, pressOrRelease},
    {20, wheelNotch},    {5, timelineClick},   {170, drag},      {5, reshape},     {5, reshapeBack},
};

static void randomEvent()
{
    static int total = 0;
    if (total == 0)
        for (const RandomAction& action : randomActions)
            total += action.weight;
    int pick = uniform(0, total - 1);
    for (const RandomAction& action : randomActions) {
        if (pick < action.weight) {
            action.run();
            break;
        }
        pick -= action.weight;
    }
    eventsSent++;
    checkInvariants();
}

// ---- Files the run makes.

// A saved session for the sound, so that key o restores one: three loops on
// the first bars, playing, one a semitone faster, one at 80 % tempo, one
// three semitones lower.
static void saveSessionToRestore(const char* sound)
{
    SoundKey key;
    std::string why;
    if (!soundKeyOf(sound, &key, &why)) {
        fprintf(stderr, "stress: FAIL no session can be made for the sound: %s\n", why.c_str());
        _exit(1);
    }
    Session session;
    session.savedAt = sessionClock();
    session.soundPath = std::filesystem::absolute(sound).string();
    session.sound = key;
    session.solo = false;
    const int32_t frames = static_cast<int32_t>(key.frames), bars = barsForFrames(frames);
    for (int v = 0; v < kSessionVoices; v++) {
        SessionVoice voice;
        voice.startBar = std::min(v, bars - 2);
        voice.stopBar = voice.startBar + 1;
        voice.startFrame = barStartFrame(voice.startBar, bars, frames);
        voice.endFrame = barStartFrame(voice.stopBar, bars, frames);
        voice.playing = true;
        voice.speed = v == 0 ? std::pow(2.0f, 1.0f / 12) : 1.0f;
        voice.tempo = v == 1 ? 0.8f : 1.0f;
        voice.pitch = v == 2 ? -3.0f : 0.0f;
        session.voices.push_back(voice);
    }
    if (bars < 2 || !writeSessionFile(sessionPathFor(key), session, &why)) {
        fprintf(stderr, "stress: FAIL the session to restore was not saved: %s\n",
                bars < 2 ? "the sound has fewer than two bars" : why.c_str());
        _exit(1);
    }
}

// Stops a recording that has run its time, and removes the run's recordings
// and saved loops once they take more than the cap (a file still being
// written goes on to its end unseen).
static void keepOutputsSmall()
{
    if (recordingOn && secondsSince(recordingSince) > kRecordingSeconds) {
        sendKey(kKeyRecord);
        eventsSent++;
        checkInvariants();
    }
    if (secondsSince(lastOutputCheck) < kOutputCheckSeconds)
        return;
    lastOutputCheck = Clock::now();
    std::vector<std::filesystem::path> made;
    uintmax_t bytes = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(outputFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(outputStem + "-rec-", 0) != 0 && name.rfind(outputStem + "-loop-", 0) != 0)
            continue;
        made.push_back(entry.path());
        bytes += entry.file_size(error);
    }
    if (bytes <= kOutputCapBytes)
        return;
    for (const auto& path : made)
        outputsRemoved += std::filesystem::remove(path, error);
}

static void report()
{
    fprintf(stderr,
            "stress: %ld events, %ld frames, %ld picks, %ld stop clicks (curThread %d), %d opuloids, "
            "%" PRIu64 " device cycles (%" PRIu64 " late), %ld recordings and loops removed, %.1f s\n",
            eventsSent, framesDrawn, picks, stopClicks, curThread, opuloidCount(), wavDeviceCycles(),
            wavDeviceLateCycles(), outputsRemoved, secondsSince(startTime));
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
        click(kLeftButton);
        eventsSent++;
        checkInvariants();
    }
    fprintf(stderr, "stress: bounds reached: %d opuloids, curThread %d\n", opuloidCount(), curThread);
}

static void finish()
{
    if (recordingOn)
        sendKey(kKeyRecord);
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

// Opuloid 0 gets a loop from two real clicks on its stack and is switched on,
// so that a playback thread reaches the device early in the run.
static bool setFirstLoop()
{
    opuloid* first = opuloidAt(0);
    for (int attempt = 0; attempt < 400; attempt++) {
        leftClick();
        leftClick();
        checkInvariants();
        if (first->stBar >= 0 && first->stpBar > first->stBar && first->stpBar != 255)
            break;
    }
    if (first->stBar < 0 || first->stpBar < 0 || first->stpBar == 255)
        return false;
    sendKey('1');
    return true;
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
        if (totalFrames == 0) {
            if (secondsSince(startTime) > kStartUpWaitSeconds) {
                fprintf(stderr, "stress: FAIL the start-up thread never set totalFrames\n");
                _exit(1);
            }
            return;
        }
        if (!setFirstLoop()) {
            fprintf(stderr, "stress: FAIL no loop could be set on opuloid 0\n");
            _exit(1);
        }
        everyActionOnce();
        started = true;
        randomStart = Clock::now();
        return;
    }
    keepOutputsSmall();
    if (secondsSince(randomStart) < randomSeconds) {
        int batch = uniform(1, kMaxEventsPerIdle);
        for (int i = 0; i < batch; i++)
            randomEvent();
        static double nextReport = kReportSeconds;
        if (secondsSince(randomStart) >= nextReport) {
            report();
            nextReport += kReportSeconds;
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
        fprintf(stderr, "usage: %s SOUND_FILE SECONDS SEED\n", argv[0]);
        return 2;
    }
    randomSeconds = atof(argv[2]);
    random32.seed(static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)));
    startTime = lastOutputCheck = Clock::now();
    outputFolder = folderOf(argv[1]);
    outputStem = stemOf(argv[1]);

    saveSessionToRestore(argv[1]);
    // dovimar's own start-up and window, with the idle and display callbacks wrapped.
    startUp(argv[1]);
    setupWindow(&argc, argv);
    glutIdleFunc(stressIdle);
    glutDisplayFunc(countedDisplay);
    glutMainLoop();
    return 1;
}
