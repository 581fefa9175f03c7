// SPDX-License-Identifier: GPL-3.0-or-later
// Stress run in a real window: the program's own start-up and handlers, fed
// events from the GLUT idle hook between real frames, with the state
// invariants checked after every event.
//
//   stress_driver SOUND_FILE SECONDS SEED [--osc-port N]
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
// With --osc-port (read by the program's own option table), the program's OSC
// port is opened as dovimar opens it, and the random events include OSC
// messages sent to it from a socket of the run's own on 127.0.0.1: every
// address of the action table with arguments in and out of range, queries,
// pings, subscriptions of that socket, and malformed packets. The server's
// thread reads them while the main thread takes the keys, and the main thread
// runs them between events, while the sound plays. The port must still answer
// at the end of the random phase (an unsubscribe) and at the very end (a ping
// that names as many voices as the table holds).
//
// MIDI messages join the random events in every run, as the ports hand them
// to the main thread (midiMessageHook), against a few bindings loaded at the
// start from a map's JSON: a pad and a pedal with a long press, knobs
// absolute, relative and of 14 bits, a program change with a loop and a note
// that presses a key; the messages aim at those controls most of the time,
// and at any other channel message otherwise. Key c's learn takes them too;
// the map is not saved.
//
// Recordings (key r) and saved loops (key w) land beside the sound file: a
// recording is stopped after kRecordingSeconds, and once the files the run
// made there take more than kOutputCapBytes, they are removed.
//
// Prints its figures on stderr as "stress: ..." lines and exits 0, or prints
// "stress: FAIL ..." and exits 1 at the first broken invariant.
#include "app/setup.h"
#include "core/options.h"
#include "audio/file_places.h"
#include "output/device_wav.h"
#include "core/bars.h"
#include "core/frame_rate.h"
#include "core/help.h"
#include "core/state.h"
#include "input/hooks.h"
#include "input/actions.h"
#include "input/input.h"
#include "input/midi.h"
#include "input/midi_bindings.h"
#include "input/osc.h"
#include "input/osc_message.h"
#include "core/timeline.h"
#include "render/scene_math.h"
#include "render/view.h"
#include "session/midi_map_file.h"
#include "session/session_store.h"
#include "support/table_keys.h"

#include <GL/glut.h>

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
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
constexpr double kOscAnswerSeconds = 20;     // the port's answer at a phase's end, at most (slow under the sanitizers)
// In-range frame rates sent stay at key t's lowest or above, so that the
// events, sent between frames, keep their pace.
constexpr int kOscLowestFrameRate = kFrameRateSteps[std::size(kFrameRateSteps) - 1];
constexpr int kOscMostStrayArguments = 3;    // arguments added to or taken from what an address takes
constexpr int kMidiAimedPercent = 80;        // MIDI messages at a bound control; the rest at any
// The bindings of the MIDI messages, in the map file's format (docs/midi.md).
constexpr const char* kMidiStressMap = R"({"format": "dovimar-midi-map", "version": 1, "bindings": [
  {"control": "note", "channel": 1, "number": 36, "mode": "toggle", "action": "on", "voice": -3},
  {"control": "note", "channel": 1, "number": 38, "mode": "momentary", "action": "solo"},
  {"control": "note", "channel": 1, "number": 64, "mode": "toggle", "action": "seamless"},
  {"control": "note", "channel": 1, "number": 64, "press": "long", "mode": "press", "action": "panic"},
  {"control": "note", "channel": 1, "number": 40, "mode": "press", "key": "["},
  {"control": "cc", "channel": 1, "number": 7, "mode": "absolute", "action": "speed", "voice": -3,
   "low": 0.25, "high": 4},
  {"control": "cc", "channel": 1, "number": 10, "mode": "relative", "action": "spacing", "voice": -1,
   "low": -1, "high": 1},
  {"control": "cc14", "channel": 1, "number": 1, "mode": "absolute", "action": "pitch", "voice": -3,
   "low": -12, "high": 12},
  {"control": "program", "channel": 1, "number": 3, "mode": "press", "action": "loop", "voice": -3,
   "values": [1, 3]}
]})";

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

// Recordings and saved loops: where they land, since when the run has seen
// a recording running (keys and OSC start them), and what the cap removed.
static std::string outputFolder, outputStem;
static bool recordingSeen = false;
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

static void sendKey(unsigned char key)
{
    snprintf(lastEvent, sizeof lastEvent, "key %u", key);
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

static std::vector<TableKey> tableKeys;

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
            for (const std::string& name : keyNamesOf(row.keys)) {
                TableKey key;
                if (!tableKeyNamed(name, &key)) {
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

// ---- Requests by OSC: a socket of the run's own on 127.0.0.1 sends to the
// program's port and takes its replies and its subscription's messages.

static int oscClient = -1;          // -1 without --osc-port
static sockaddr_in oscServer;       // the program's port on 127.0.0.1
static std::string oscClientUrl;    // the run's own socket as a subscription names it
static std::string oscClosedUrl;    // a loopback port nobody listens on: its sends come back refused
static long oscSent = 0, oscAnswers = 0, oscErrors = 0;

static sockaddr_in loopbackPort(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A datagram socket bound to any free port of 127.0.0.1: its port.
static int boundLoopbackSocket(int* descriptor)
{
    *descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in self = loopbackPort(0);
    socklen_t length = sizeof self;
    if (*descriptor < 0 || bind(*descriptor, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        getsockname(*descriptor, reinterpret_cast<sockaddr*>(&self), &length) != 0) {
        fprintf(stderr, "stress: FAIL no socket on 127.0.0.1: %s\n", strerror(errno));
        _exit(1);
    }
    return ntohs(self.sin_port);
}

static void openOscClient(int port)
{
    oscServer = loopbackPort(port);
    oscClientUrl = "osc.udp://127.0.0.1:" + std::to_string(boundLoopbackSocket(&oscClient)) + "/";
    int closed;
    oscClosedUrl = "osc.udp://127.0.0.1:" + std::to_string(boundLoopbackSocket(&closed)) + "/";
    close(closed);
}

static void sendOscBytes(const std::vector<uint8_t>& bytes, const char* what)
{
    snprintf(lastEvent, sizeof lastEvent, "osc %s", what);
    // A full buffer drops the packet, as UDP may.
    sendto(oscClient, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&oscServer), sizeof oscServer);
    oscSent++;
}

static void sendOsc(const std::string& path, const std::vector<OscArgument>& arguments = {})
{
    sendOscBytes(oscPacket({path, arguments}), path.c_str());
}

// One packet that came back, without waiting: a reply, an error or a
// subscription's message. False when none waits.
static bool takeOscAnswer(OscMessage* message)
{
    static uint8_t packet[65536];
    const ssize_t size = recv(oscClient, packet, sizeof packet, 0);
    if (size < 0)
        return false;
    std::string why;
    if (!readOscPacket(packet, static_cast<size_t>(size), message, &why))
        failRun("the OSC port sent back a packet that is not one message", size);
    oscAnswers++;
    if (message->path == "/dovimar/error")
        oscErrors++;
    return true;
}

static void takeOscAnswers()
{
    OscMessage message;
    while (oscClient >= 0 && takeOscAnswer(&message)) {
    }
}

// Sends path (again every second) and serves the requests as the idle cycle
// would, until an answer at path holds; the run fails when none comes.
static void expectOscAnswer(const char* path, const std::vector<OscArgument>& arguments,
                            bool (*holds)(const OscMessage&), const char* failure)
{
    const Clock::time_point since = Clock::now();
    Clock::time_point sentAt{};
    while (secondsSince(since) < kOscAnswerSeconds) {
        if (secondsSince(sentAt) >= 1) {
            sendOsc(path, arguments);
            sentAt = Clock::now();
        }
        serveControlRequests();
        pollfd wait = {oscClient, POLLIN, 0};
        poll(&wait, 1, 10);
        OscMessage answer;
        while (takeOscAnswer(&answer))
            if (answer.path == path && holds(answer))
                return;
    }
    failRun(failure, static_cast<long>(kOscAnswerSeconds));
}

static std::string oscAddress(const ActionRow& row, int voice)
{
    return row.voice ? "/dovimar/voice/" + std::to_string(voice) + "/" + row.name
                     : std::string("/dovimar/") + row.name;
}

// A voice index: mostly one of the table's, sometimes every voice or the
// selected one, now and then past the table or a negative one that means
// nothing.
static int oscVoice()
{
    const int kind = uniform(0, 19);
    if (kind < 14)
        return uniform(0, opuloidCount() - 1);
    if (kind < 16)
        return kSelectedVoice;
    if (kind < 17)
        return kEveryVoice;
    if (kind < 18)
        return opuloidCount() + uniform(0, 3);
    const int strays[] = {-2, -4, -uniform(5, 1000000), kMaxOpuloids, uniform(kMaxOpuloids, 99999999)};
    return strays[uniform(0, 4)];
}

static const ActionRow& anyRow(bool (*wanted)(const ActionRow&))
{
    const auto rows = actionRows();
    for (;;) {
        const ActionRow& row = rows[uniform(0, static_cast<int>(rows.size()) - 1)];
        if (wanted(row))
            return row;
    }
}

static OscArgument oscNumber(char type, double value)
{
    return {type, value, {}};
}

// Arguments in the row's range, of the types it takes (a whole number sent
// as a float now and then when mixed, which the program takes). A loop
// mostly lies within the file's bars.
static std::vector<OscArgument> argumentsInRange(const ActionRow& row, bool mixed)
{
    if (strcmp(row.name, "loop") == 0 && objs >= 2) {
        const int start = uniform(0, objs - 2);
        return {oscNumber('i', start), oscNumber('i', uniform(start + 1, objs - 1))};
    }
    std::vector<OscArgument> arguments;
    for (int k = 0; row.types[k] != '\0'; k++) {
        double value;
        if (strcmp(row.name, "frame_rate") == 0)
            value = uniform(0, 3) == 0 ? 0 : uniform(kOscLowestFrameRate, kMaxFrameRate);
        else if (row.types[k] == 'i')
            value = static_cast<double>(std::uniform_int_distribution<long long>(
                static_cast<long long>(row.low), static_cast<long long>(row.high))(random32));
        else
            value = std::uniform_real_distribution<double>(row.low, row.high)(random32);
        arguments.push_back(oscNumber(row.types[k] == 'i' && !(mixed && uniform(0, 4) == 0) ? 'i' : 'f', value));
    }
    return arguments;
}

// A value the row refuses: out of its range, not a number, infinite, or
// not whole where it takes whole numbers. Sent as a float where an int32
// could not hold it.
static OscArgument valueRefused(const ActionRow& row, int k, double inRange)
{
    const double span = std::max(1.0, row.high - row.low);
    double value = 0;
    switch (uniform(0, 4)) {
    case 0: value = row.low - std::uniform_real_distribution<double>(0.001, span)(random32); break;
    case 1: value = row.high + std::uniform_real_distribution<double>(0.001, span)(random32); break;
    case 2: value = std::nan(""); break;
    case 3: value = uniform(0, 1) ? HUGE_VAL : -HUGE_VAL; break;
    default: value = row.types[k] == 'i' ? inRange + 0.5 : 1e30; break;
    }
    const bool fitsInt = std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < INT32_MAX;
    return oscNumber(fitsInt && row.types[k] == 'i' ? 'i' : 'f', value);
}

static bool setsValue(const ActionRow& row)
{
    // Recordings are rationed apart: each starts a writer.
    return *row.types != '\0' && strcmp(row.name, "record") != 0;
}

// A value set, each argument in range.
static void oscSetValue()
{
    const ActionRow& row = anyRow(setsValue);
    sendOsc(oscAddress(row, oscVoice()), argumentsInRange(row, true));
}

// Arguments any row refuses: a value out of range, too many or too few, text
// where a number goes.
static void oscRefusedValue()
{
    const ActionRow& row = anyRow([](const ActionRow&) { return true; });
    std::vector<OscArgument> arguments = argumentsInRange(row, false);
    const int wanted = static_cast<int>(arguments.size());
    switch (uniform(0, 3)) {
    case 0:
    case 1:
        if (wanted > 0) {
            const int k = uniform(0, wanted - 1);
            arguments[k] = valueRefused(row, k, arguments[k].number);
            break;
        }
        [[fallthrough]];
    case 2: {
        const int count = std::max(0, wanted + (uniform(0, 1) ? 1 : -1) * uniform(1, kOscMostStrayArguments));
        arguments.resize(count == wanted ? wanted + 1 : count, oscNumber('i', 1));
        break;
    }
    default:
        arguments.assign(std::max(1, wanted), OscArgument{'s', 0, "1"});
        break;
    }
    sendOsc(oscAddress(row, oscVoice()), arguments);
}

static void oscQuery()
{
    const ActionRow& row = anyRow([](const ActionRow& r) { return r.read != nullptr; });
    sendOsc(oscAddress(row, oscVoice()));
}

// Triggers that neither write a file nor restore: add (while the table is
// below the run's target), neutral, halve and double the tempo, panic.
static void oscTrigger()
{
    static const char* const names[] = {"add", "neutral", "halve_tempo", "double_tempo", "panic"};
    const char* name = names[uniform(0, static_cast<int>(std::size(names)) - 1)];
    if (strcmp(name, "add") == 0 && opuloidCount() >= kOpuloidTarget)
        name = "neutral";
    const ActionRow* row = actionNamed(name, strcmp(name, "neutral") == 0);
    sendOsc(oscAddress(*row, oscVoice()));
}

// Each of these writes a file or restores the session, as keys w, r and o.
static void oscSave()
{
    sendOsc(oscAddress(*actionNamed("save", true), uniform(0, 1) ? kSelectedVoice : uniform(0, opuloidCount() - 1)));
}

static void oscRecord()
{
    sendOsc("/dovimar/record", {oscNumber('i', uniform(0, 1))});
}

static void oscRestore()
{
    sendOsc("/dovimar/restore");
}

// OSC's own addresses: a ping, and subscriptions of the run's socket (or of
// a port nobody listens on, or of URLs refused) and their end. No
// subscription once the random phase is over: with the table full, every
// key would walk all of it.
static void oscOwnAddress()
{
    switch (boundPhaseDone ? 0 : uniform(0, 7)) {
    case 0: sendOsc("/dovimar/ping"); break;
    case 1: sendOsc("/dovimar/ping", {oscNumber('i', 1)}); break;
    case 2: sendOsc("/dovimar/subscribe", {{'s', 0, oscClientUrl}}); break;
    case 3: sendOsc("/dovimar/subscribe", {{'s', 0, oscClosedUrl}}); break;
    case 4: {
        static const char* const refused[] = {"http://127.0.0.1:9000/", "osc.udp://127.0.0.1/", "osc.udp://no.such.host.invalid:9000/",
                                              "osc.tcp://127.0.0.1:9000/", ""};
        sendOsc("/dovimar/subscribe", {{'s', 0, refused[uniform(0, 4)]}});
        break;
    }
    case 5: sendOsc("/dovimar/subscribe", {oscNumber('i', 9000)}); break;
    case 6: sendOsc("/dovimar/unsubscribe", {{'s', 0, uniform(0, 1) ? oscClientUrl : oscClosedUrl}}); break;
    default: sendOsc("/dovimar/unsubscribe"); break;
    }
}

// Packets that are not a request: unknown addresses, bad indices, bytes at
// random, a request cut short or with bytes changed, one larger than the
// port takes, a bundle.
static void oscMalformed()
{
    std::vector<uint8_t> bytes;
    switch (uniform(0, 7)) {
    case 0: {
        static const char* const paths[] = {"/dovimar/nothing", "/other/voice/0/on", "/dovimar/voice/x/on",
                                            "/dovimar/voice/0", "/dovimar/voice//on", "/dovimar/voice/0/add", "/"};
        sendOsc(paths[uniform(0, static_cast<int>(std::size(paths)) - 1)], {oscNumber('i', 1)});
        return;
    }
    case 1:
        sendOsc("/dovimar/" + std::string(uniform(kControlTextChars - 12, 2 * kControlTextChars), 'a'));
        return;
    case 2:
        bytes.resize(uniform(0, 64));
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(uniform(0, 255));
        break;
    case 3:
    case 4: {
        const ActionRow& row = anyRow(setsValue);
        bytes = oscPacket({oscAddress(row, 0), argumentsInRange(row, false)});
        if (uniform(0, 1))
            bytes.resize(uniform(0, static_cast<int>(bytes.size()) - 1));
        else
            for (int n = uniform(1, 4); n > 0; n--)
                bytes[uniform(0, static_cast<int>(bytes.size()) - 1)] = static_cast<uint8_t>(uniform(0, 255));
        break;
    }
    case 5:
        bytes = oscPacket({"/dovimar/ping", {{'s', 0, std::string(uniform(kOscMostBytes, 3 * kOscMostBytes), 'x')}}});
        break;
    case 6: {
        const std::vector<uint8_t> inside = oscPacket({"/dovimar/ping", {}});
        static const char header[16] = "#bundle";   // and a time tag of 0
        bytes.assign(header, header + 16);
        const uint32_t size = htonl(static_cast<uint32_t>(inside.size()));
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&size), reinterpret_cast<const uint8_t*>(&size) + 4);
        bytes.insert(bytes.end(), inside.begin(), inside.end());
        break;
    }
    default:
        sendOsc("/dovimar/ping/", {});
        return;
    }
    sendOscBytes(bytes, "malformed packet");
}

// At the end of the random phase: every subscription of the run's socket
// ended, and the port still answers.
// ---- MIDI, as the ports hand it to the main thread.

static long midiSent = 0;

static void loadStressBindings()
{
    std::string why;
    if (!midiMapFromJson(kMidiStressMap, &midiBindings, &why)) {
        fprintf(stderr, "stress: FAIL the run's MIDI map is refused: %s\n", why.c_str());
        _exit(1);
    }
    midiBindingsChanged = nullptr;   // learn's bindings stay in memory: the person's map is left alone
}

static void midiMessage()
{
    static const uint8_t aimed[][2] = {{0x90, 36}, {0x90, 38}, {0x90, 64}, {0x90, 40}, {0x80, 64},
                                       {0xB0, 7},  {0xB0, 10}, {0xB0, 1},  {0xB0, 33}, {0xC0, 3}};
    MidiMessage message;
    if (uniform(1, 100) <= kMidiAimedPercent) {
        const auto& at = aimed[uniform(0, static_cast<int>(std::size(aimed)) - 1)];
        message.bytes[0] = at[0];
        message.bytes[1] = at[1];
    } else {
        message.bytes[0] = static_cast<uint8_t>(uniform(0x80, 0xEF));
        message.bytes[1] = static_cast<uint8_t>(uniform(0, 127));
    }
    message.bytes[2] = static_cast<uint8_t>(uniform(0, 127));
    // Program change and channel pressure have one data byte.
    message.size = (message.bytes[0] & 0xF0) == 0xC0 || (message.bytes[0] & 0xF0) == 0xD0 ? 2 : 3;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    message.micros = now.tv_sec * int64_t{1000000} + now.tv_nsec / 1000;
    snprintf(lastEvent, sizeof lastEvent, "midi %02x %02x %02x", message.bytes[0], message.bytes[1],
             message.size == 3 ? message.bytes[2] : 0);
    if (midiMessageHook != nullptr)
        midiMessageHook(message);
    midiSent++;
}

static void endOscSubscriptions()
{
    expectOscAnswer("/dovimar/unsubscribe", {},
                    [](const OscMessage& m) { return m.arguments.size() == 1 && m.arguments[0].text == "ok"; },
                    "the OSC port never answered an unsubscribe at the end of the random phase");
}

// At the very end: a ping's reply names as many voices as the table holds.
static void checkOscAnswersAtTheEnd()
{
    expectOscAnswer("/dovimar/ping", {},
                    [](const OscMessage& m) {
                        return m.arguments.size() == 3 && m.arguments[2].type == 'i' &&
                               static_cast<int>(m.arguments[2].number) == opuloidCount();
                    },
                    "the OSC port never answered a ping naming the voices at the end");
    fprintf(stderr, "stress: OSC: %ld packets sent, %ld came back (%ld errors), the port answered at the end\n",
            oscSent, oscAnswers, oscErrors);
}

// Weights per about a thousand events. Keys that write files, start a
// recording or restore a session are rationed: each write starts a thread.
// OSC messages join when the port is open.
struct RandomAction {
    int weight;
    void (*run)();
    bool osc = false;   // sent only with --osc-port
};
static const RandomAction randomActions[] = {
    {4, addOrSwitch},          {330, anyTableKey},         {2, saveLoopKey},        {2, recordKey},
    {1, restoreKey},           {10, anyByte},              {150, anySpecialKey},    {190, hover},
    {60, wholeClick},          {30, pressOrRelease},       {20, wheelNotch},        {5, timelineClick},
    {170, drag},               {5, reshape},               {5, reshapeBack},        {60, oscSetValue, true},
    {20, oscRefusedValue, true}, {30, oscQuery, true},     {6, oscTrigger, true},   {1, oscSave, true},
    {1, oscRecord, true},      {1, oscRestore, true},      {8, oscOwnAddress, true}, {15, oscMalformed, true},
    {40, midiMessage},
};

static bool taken(const RandomAction& action)
{
    return !action.osc || oscClient >= 0;
}

static void randomEvent()
{
    static int total = 0;
    if (total == 0)
        for (const RandomAction& action : randomActions)
            total += taken(action) ? action.weight : 0;
    int pick = uniform(0, total - 1);
    for (const RandomAction& action : randomActions) {
        if (!taken(action))
            continue;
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
    if (!recordingRuns) {
        recordingSeen = false;
    } else if (!recordingSeen) {
        recordingSeen = true;
        recordingSince = Clock::now();
    } else if (secondsSince(recordingSince) > kRecordingSeconds) {
        sendKey(kKeyRecord);
        recordingSince = Clock::now();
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
    if (recordingRuns)
        sendKey(kKeyRecord);
    report();
    if (oscClient >= 0)
        checkOscAnswersAtTheEnd();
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
    fprintf(stderr, "stress: %ld MIDI messages to the map\n", midiSent);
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
    takeOscAnswers();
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
        if (oscClient >= 0)
            endOscSubscriptions();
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
    if (argc != 4 && !(argc == 6 && strcmp(argv[4], "--osc-port") == 0)) {
        fprintf(stderr, "usage: %s SOUND_FILE SECONDS SEED [--osc-port N]\n", argv[0]);
        return 2;
    }
    // The options as dovimar's command line reads them, the sound file last.
    std::vector<char*> programArgs = {argv[0]};
    programArgs.insert(programArgs.end(), argv + 4, argv + argc);
    programArgs.push_back(argv[1]);
    programArgs.push_back(nullptr);
    const CommandLine line = parseCommandLine(static_cast<int>(programArgs.size()) - 1, programArgs.data());
    if (line.run != CommandRun::window) {
        fprintf(stderr, "stress: FAIL the options are refused: %s\n", line.error.c_str());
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
    loadStressBindings();
    if (line.oscPort >= 0) {
        if (!startOsc(line.oscHost, line.oscPort)) {
            fprintf(stderr, "stress: FAIL the OSC port did not open\n");
            return 1;
        }
        openOscClient(oscPort);
    }
    int windowArgc = 1;
    setupWindow(&windowArgc, argv);
    glutIdleFunc(stressIdle);
    glutDisplayFunc(countedDisplay);
    glutMainLoop();
    return 1;
}
