// SPDX-License-Identifier: GPL-3.0-or-later
// The action table, the control queue and OSC without a socket: a key and
// the same action by message print the same lines (less "key: N"); the queue
// hands every request of several producers over once; messages good and bad
// against the parser and the main thread's dispatcher, with their replies;
// a bounded fuzz of raw packets; docs/osc.md against the table.
#include "core/beats.h"
#include "core/frame_rate.h"
#include "core/state.h"
#include "input/actions.h"
#include "input/control_queue.h"
#include "input/hooks.h"
#include "input/input.h"
#include "input/midi_bindings.h"
#include "input/osc.h"
#include "input/osc_message.h"
#include "support/key_state.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// ---- Helpers.

static sockaddr_storage loopbackAddress(int port)
{
    // Zeroing the storage leaves every byte past the IPv4 fields at zero; the storage is large and
    // aligned enough to be viewed as a sockaddr_in.
    sockaddr_storage address{};
    auto& four = reinterpret_cast<sockaddr_in&>(address);
    four.sin_family = AF_INET;
    // The port is cut to 16 bits and put in network byte order, so 40000 reads back as 40000
    // through ntohs in recordSend.
    four.sin_port = htons(static_cast<uint16_t>(port));
    four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The one sender of every delivered packet; replies are checked to go back to its port, 40000.
static const sockaddr_storage kSender = loopbackAddress(40000);

// A packet that went out: the port it was sent to and the message decoded from its bytes.
struct Sent {
    int port;
    OscMessage message;
};
// Every packet sent through oscSend, in order; SetUp empties it before each test.
static std::vector<Sent> sent;

// SetUp assigns this to oscSend, so outgoing packets are decoded and kept rather than sent. A
// packet that does not parse fails the test and shows the parser's reason.
static void recordSend(const sockaddr_storage& to, socklen_t, const std::vector<uint8_t>& packet)
{
    OscMessage message;
    std::string why;
    EXPECT_TRUE(readOscPacket(packet.data(), packet.size(), &message, &why)) << why;
    // The port is read through the IPv4 view; every address in these tests is built by
    // loopbackAddress.
    sent.push_back({ntohs(reinterpret_cast<const sockaddr_in&>(to).sin_port), message});
}

// Argument builders: a number is held as a double with empty text, and a string as text with
// number 0.
static OscArgument i(double value) { return {'i', value, {}}; }
static OscArgument f(double value) { return {'f', value, {}}; }
static OscArgument s(const std::string& value) { return {'s', 0, value}; }

static std::vector<uint8_t> packet(const std::string& path, std::vector<OscArgument> arguments = {})
{
    return oscPacket({path, std::move(arguments)});
}

// A message as one line: "/dovimar/voice/0/on i:1" / "... s:ok".
static std::string shown(const OscMessage& message)
{
    // Numbers go through the stream's default format, so 2.0 shows as "2", 0.1 as "0.1" and -2.0
    // as "-2".
    std::ostringstream line;
    line << message.path;
    for (const OscArgument& a : message.arguments) {
        if (a.type == 's')
            line << " s:" << a.text;
        else
            line << " " << a.type << ":" << a.number;
    }
    return line.str();
}

// Every value the table can read, of every voice: what a refused message must leave as it was.
static std::vector<double> everyValue()
{
    std::vector<double> values;
    // Rows without a reader are skipped. A voice row is read once per voice, other rows once with
    // index -1. Each read fills two slots that start at zero, so a one-value row adds its value
    // and a 0.
    for (const ActionRow& row : actionRows()) {
        if (row.read == nullptr)
            continue;
        // With two voices, a voice row adds four doubles and a global row adds two.
        const int voices = row.voice ? opuloidCount() : 1;
        for (int v = 0; v < voices; v++) {
            double read[2] = {};
            row.read(row.voice ? v : -1, read);
            values.insert(values.end(), read, read + 2);
        }
    }
    // The voice count goes last, so adding or removing a voice also counts as a change.
    values.push_back(opuloidCount());
    return values;
}

static std::vector<int> startedThreads;
// These record calls to the startPlayback and toggleRecording hooks, so tests can count starts and
// recording toggles.
static void fakeStart(int slot) { startedThreads.push_back(slot); }
static int recordingToggles = 0;
static void fakeToggleRecording() { recordingToggles++; }

class Remote : public ::testing::Test {
protected:
    // The state the keys change at its start, no subscription, and either
    // this suite's world (a file of 40 bars, threads and the recording faked)
    // or the one the suites after it expect.
    static void startFrom(bool faked)
    {
        // startFrom clears the key state and any subscriber first; with faked it sets 40 bars over
        // 1,000,000 frames, which the loop bounds in the tests rely on.
        resetKeyState();
        dropOscSubscriptions();
        objs = faked ? 40 : 0;
        totalFrames = faked ? 1000000 : 0;
        startPlayback = faked ? fakeStart : nullptr;
        toggleRecording = faked ? fakeToggleRecording : nullptr;
    }
    void SetUp() override
    {
        // Voices are only added here, so every test in the suite sees at least voices 0 and 1.
        while (opuloidCount() < 2)
            createAddedOpuloid();
        startFrom(true);
        requestRedisplay = nullptr;
        runDisplay = nullptr;
        startedThreads.clear();
        recordingToggles = 0;
        sent.clear();
        // From here on every reply and error packet lands in sent.
        oscSend = recordSend;
        // With this false, a subscription to a non-loopback host is refused, as the bad-message
        // cases expect.
        oscOpenBeyondLoopback = false;
    }
    void TearDown() override
    {
        // TearDown leaves no file, no hooks and no subscriber for the suites that run later, and
        // ends any MIDI learn a test began.
        startFrom(false);
        cancelMidiLearn();
    }
    // A packet from kSender read on the server's side and, when it makes a
    // request, run on the main thread's: the error of either side, or "".
    static std::string deliver(const std::vector<uint8_t>& bytes)
    {
        ControlRequest request;
        std::vector<uint8_t> error;
        if (!oscRequestFromPacket(bytes.data(), bytes.size(), kSender, sizeof(sockaddr_in), &request, &error)) {
            recordSend(kSender, sizeof(sockaddr_in), error);
            return shown(sent.back().message);
        }
        // Errors from earlier deliveries must not count against this one.
        const size_t before = sent.size();
        request.run(request);
        for (size_t k = before; k < sent.size(); k++)
            if (sent[k].message.path == "/dovimar/error")
                return shown(sent[k].message);
        return "";
    }
    static std::string lastReply()
    {
        return sent.empty() ? "" : shown(sent.back().message);
    }
};

// ---- The table.

TEST_F(Remote, EveryRowIsNamedOnceAndReadsWhatItTakes)
{
    // Voice rows are keyed with a "voice/N/" prefix, so a voice row and a global row may share a
    // name without counting as a duplicate.
    std::set<std::string> names;
    for (const ActionRow& row : actionRows()) {
        const std::string address = std::string(row.voice ? "voice/N/" : "") + row.name;
        EXPECT_TRUE(names.insert(address).second) << address << " twice";
        EXPECT_EQ(std::string(row.types).find_first_not_of("if"), std::string::npos) << address;
        // A row has a reader exactly when it takes values: a row with types but no reader, or a
        // reader but no types, fails here.
        EXPECT_EQ(row.read == nullptr, *row.types == '\0') << address << ": a value to set and none to read";
        EXPECT_NE(*row.text, '\0') << address;
        EXPECT_EQ(actionNamed(row.name, row.voice), &row);
    }
    // "on" exists only as a voice row, so looking it up as a global action finds nothing.
    EXPECT_EQ(actionNamed("on", false), nullptr);
}

// A key and the same action by message print the same lines, less the key's own.
TEST_F(Remote, AnActionByMessagePrintsWhatItsKeyPrintsLessTheKeyLine)
{
    struct Case {
        unsigned char key;          // 0: a special key
        int special;
        bool singleView;
        std::vector<uint8_t> message;
    };
    // Voice index -3 means the selected voice. The arrow keys take a different path with single
    // view on or off: right with single view matches a nudge of voice 0, and left without it
    // matches selecting voice 1.
    const Case cases[] = {
        {'x', 0, true, packet("/dovimar/seamless", {i(1)})},
        {'m', 0, true, packet("/dovimar/snap", {i(1)})},
        {'k', 0, true, packet("/dovimar/light", {i(1)})},
        {'b', 0, true, packet("/dovimar/adjust_start", {i(1)})},
        {'n', 0, true, packet("/dovimar/adjust_start", {i(0)})},
        {'d', 0, true, packet("/dovimar/fftdiv", {f(1.3)})},
        {'e', 0, true, packet("/dovimar/fftdiv", {f(0.7)})},
        {'t', 0, true, packet("/dovimar/frame_rate", {i(30)})},
        {'u', 0, true, packet("/dovimar/halve_tempo")},
        {'j', 0, true, packet("/dovimar/double_tempo")},
        {'1', 0, true, packet("/dovimar/voice/-3/on", {i(1)})},
        {0, kKeyRight, true, packet("/dovimar/voice/0/nudge", {i(1)})},
        {0, kKeyLeft, false, packet("/dovimar/select", {i(1)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key ? std::string(1, static_cast<char>(c.key)) : "special " + std::to_string(c.special));
        // Taken once per case, to check below that the action changed something.
        std::vector<double> before = everyValue();
        // SetUp does not restore fftdiv, so the message run is set back to the value the key run
        // started from.
        const float fftdivBefore = fftdiv;
        // Both runs start from this state: the view, the display rate and voice 0's loop
        // fractions.
        auto setUpOnce = [&] {
            selected = c.singleView;
            displayHz = 60;
            opuloidAt(0)->stPct = 0.25f;
            opuloidAt(0)->stpPct = 0.5f;
        };
        setUpOnce();
        testing::internal::CaptureStdout();
        if (c.key)
            keyboardCommand(c.key);
        else
            specialKeyCommand(c.special);
        std::string byKey = testing::internal::GetCapturedStdout();
        const std::vector<double> afterKey = everyValue();
        // The world is rebuilt between the key run and the message run, so the message starts from
        // the key run's starting state.
        TearDown();
        SetUp();
        fftdiv = fftdivBefore;
        setUpOnce();
        testing::internal::CaptureStdout();
        EXPECT_EQ(deliver(c.message), "");
        const std::string byMessage = testing::internal::GetCapturedStdout();
        // Only a plain key prints a line of its own, so a special key's output is compared whole.
        // If there is no newline, find gives npos, npos + 1 wraps to 0, and nothing is dropped.
        if (c.key)
            byKey = byKey.substr(byKey.find('\n') + 1);
        EXPECT_EQ(byMessage, byKey);
        EXPECT_EQ(everyValue(), afterKey);
        // If the action left every value as it was, the equality above would prove nothing.
        EXPECT_NE(afterKey, before) << "the action changed nothing";
        TearDown();
        SetUp();
    }
}

// Both voices play and a recording runs. Panic must stop both voices and toggle the recording
// exactly once through the fake hook.
TEST_F(Remote, PanicStopsEveryVoiceAndTheRecording)
{
    opuloidAt(0)->playing = true;
    opuloidAt(1)->playing = true;
    recordingRuns = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(deliver(packet("/dovimar/panic")), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Panic: every voice off\n");
    EXPECT_EQ(lastReply(), "/dovimar/panic s:ok");
    EXPECT_FALSE(opuloidAt(0)->playing || opuloidAt(1)->playing);
    EXPECT_EQ(recordingToggles, 1);
}

// ---- The queue.

static std::vector<std::pair<int, int>> ran;   // (producer, sequence) in the order run
// Voice and action are borrowed to carry the producer number and its sequence number.
static void runRecorded(const ControlRequest& request)
{
    ran.emplace_back(request.voice, request.action);
}

// Four producers of 5000 requests each: 20000 requests, all of which must run, each producer's in
// its own order.
TEST(ControlQueue, EveryRequestOfManyProducersRunsOnceInEachProducersOrder)
{
    constexpr int kProducers = 4, kEach = 5000;
    // A negative descriptor would make the poll below meaningless, so the test stops here.
    const int wake = controlWakeDescriptor();
    ASSERT_GE(wake, 0);
    ran.clear();
    std::atomic<bool> done{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; p++)
        producers.emplace_back([p] {
            for (int k = 0; k < kEach; k++) {
                ControlRequest request{};
                request.run = runRecorded;
                request.voice = p;
                request.action = k;
                // A full queue refuses rather than blocks; this producer yields and retries until
                // there is room.
                while (!queueControlRequest(request))
                    std::this_thread::yield();   // full: the test's producers wait, the server's refuse
            }
        });
    // done becomes true only after every producer has joined, that is, after every request has
    // been queued.
    std::thread joiner([&] {
        for (std::thread& t : producers)
            t.join();
        done = true;
    });
    // The main thread's side: woken by the descriptor, it takes what waits.
    while (!done || ran.size() < kProducers * kEach) {
        pollfd wait = {wake, POLLIN, 0};
        // The 100 ms timeout lets the loop look at done again even if no wake comes; requests are
        // served whatever poll returns.
        poll(&wait, 1, 100);
        serveControlRequests();
    }
    joiner.join();
    ASSERT_EQ(ran.size(), static_cast<size_t>(kProducers * kEach));
    // next[p] is the sequence expected next from producer p. With the total count above, this
    // means none was lost, repeated or reordered within a producer.
    std::vector<int> next(kProducers, 0);
    for (auto [producer, sequence] : ran) {
        ASSERT_EQ(sequence, next[producer]) << "producer " << producer;
        next[producer]++;
    }
    // Emptied, the descriptor no longer wakes.
    pollfd wait = {wake, POLLIN, 0};
    // A zero timeout makes poll return at once; 0 means the descriptor is no longer readable.
    EXPECT_EQ(poll(&wait, 1, 0), 0);
}

TEST(ControlQueue, AFullQueueRefusesAndWakes)
{
    const int wake = controlWakeDescriptor();
    ran.clear();
    ControlRequest request{};
    request.run = runRecorded;
    int queued = 0;
    // The default request is queued until the first refusal, so queued counts the capacity.
    while (queueControlRequest(request))
        queued++;
    EXPECT_EQ(queued, kControlQueueSlots);
    pollfd wait = {wake, POLLIN, 0};
    // The descriptor stays readable while requests wait, even after a refusal.
    EXPECT_EQ(poll(&wait, 1, 0), 1);
    serveControlRequests();
    EXPECT_EQ(ran.size(), static_cast<size_t>(kControlQueueSlots));
    // Serving frees room for the next request. The last serve leaves the queue empty for later
    // tests.
    EXPECT_TRUE(queueControlRequest(request));
    serveControlRequests();
}

// ---- OSC: good messages and their replies.

TEST_F(Remote, MessagesSetQueryAndTriggerWithTheirReplies)
{
    struct Case {
        std::vector<uint8_t> message;
        std::string reply;   // the last message sent back after it, "" for none
    };
    // Counted before the cases, because "/dovimar/add" below adds a voice before ping reports the
    // count as voices + 1.
    const int voices = opuloidCount();
    // The cases run in order and build on each other: a query reads what the case before it set.
    // Setting voice -1's speed sets every voice, so voice 1 reads 2. The -3 query after selecting
    // voice 1 keeps "-3" in its reply path. After neutral, voice 0's speed reads 1 again.
    const Case cases[] = {
        {packet("/dovimar/voice/1/on", {i(1)}), ""},
        {packet("/dovimar/voice/1/on"), "/dovimar/voice/1/on i:1"},
        {packet("/dovimar/voice/0/on", {f(1)}), ""},            // a float that is whole for a whole number
        {packet("/dovimar/voice/0/on"), "/dovimar/voice/0/on i:1"},
        {packet("/dovimar/voice/-1/speed", {f(2)}), ""},
        {packet("/dovimar/voice/1/speed"), "/dovimar/voice/1/speed f:2"},
        {packet("/dovimar/voice/-3/tempo", {i(1)}), ""},          // a whole number for a float
        {packet("/dovimar/voice/-3/pitch", {f(-2.4)}), ""},       // rounded to a semitone
        {packet("/dovimar/voice/0/pitch"), "/dovimar/voice/0/pitch f:-2"},
        {packet("/dovimar/voice/0/spacing", {f(0.1)}), ""},
        {packet("/dovimar/voice/0/spacing"), "/dovimar/voice/0/spacing f:0.1"},
        {packet("/dovimar/voice/0/loop", {i(10), i(20)}), ""},
        {packet("/dovimar/voice/0/loop"), "/dovimar/voice/0/loop i:10 i:20"},
        {packet("/dovimar/step", {i(600)}), ""},
        {packet("/dovimar/step"), "/dovimar/step i:600"},
        {packet("/dovimar/solo", {i(0)}), ""},
        {packet("/dovimar/solo"), "/dovimar/solo i:0"},
        {packet("/dovimar/select", {i(1)}), ""},
        {packet("/dovimar/voice/-3/on"), "/dovimar/voice/-3/on i:1"},
        {packet("/dovimar/add"), "/dovimar/add s:ok"},
        {packet("/dovimar/ping"), std::string("/dovimar/ping s:" DOVIMAR_TEST_VERSION " s:") +
                                      (filename != nullptr ? filename : "") + " i:" + std::to_string(voices + 1)},
        {packet("/dovimar/voice/0/neutral"), "/dovimar/voice/0/neutral s:ok"},
        {packet("/dovimar/voice/0/speed"), "/dovimar/voice/0/speed f:1"},
    };
    // Of all these cases, only the loop and the selection print anything.
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        OscMessage message;
        std::string why;
        // The message is decoded only to name it in failure output.
        ASSERT_TRUE(readOscPacket(c.message.data(), c.message.size(), &message, &why));
        const size_t before = sent.size();
        EXPECT_EQ(deliver(c.message), "") << shown(message);
        // A setter sends nothing, so "" is expected exactly when no packet went out.
        EXPECT_EQ(sent.size() > before ? lastReply() : "", c.reply) << shown(message);
        if (sent.size() > before) {
            EXPECT_EQ(sent.back().port, 40000) << "a reply goes to the sender";
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "start: 10 end: 20    new selected op = 1\n");
    // Across every case, exactly one playback start reaches the fake hook.
    EXPECT_EQ(startedThreads.size(), 1u);
    EXPECT_TRUE(opuloidAt(0)->playing && opuloidAt(1)->playing);
    EXPECT_FLOAT_EQ(opuloidAt(1)->tempo, 1.0f);
    EXPECT_EQ(bufInc, 600);

    // Every voice at once, answered in one message.
    EXPECT_EQ(deliver(packet("/dovimar/voice/-1/on")), "");
    // A query of voice -1 answers in one message with one argument per voice, the added voice
    // included.
    const OscMessage& every = sent.back().message;
    EXPECT_EQ(every.arguments.size(), static_cast<size_t>(opuloidCount()));
}

// ---- Bad input: an error reply naming the address, and nothing changed.

TEST_F(Remote, BadMessagesAreRefusedWithAReasonAndChangeNothing)
{
    // Cutting two bytes leaves the integer argument's four bytes incomplete.
    std::vector<uint8_t> truncated = packet("/dovimar/voice/0/on", {i(1)});
    truncated.resize(truncated.size() - 2);
    // A padded address followed by no type tag string.
    std::vector<uint8_t> noTypes = {'/', 'd', 'o', 'v', 'i', 'm', 'a', 'r', '/', 'a', 'd', 'd', 0, 0, 0, 0};
    std::vector<uint8_t> badPadding = packet("/dovimar/add");
    // The 12-character address takes bytes 0 to 11, its terminator byte 12, and padding bytes 13
    // to 15, which must be zero; byte 13 is made 'x'.
    badPadding[13] = 'x';
    // The "#bundle" string, then an eight-byte time tag, and no elements.
    std::vector<uint8_t> bundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // With N voices, index N is the first one that does not exist.
    const std::string beyond = "/dovimar/voice/" + std::to_string(opuloidCount());   // the first index past the list
    struct Case {
        std::vector<uint8_t> message;
        std::string error;
    };
    // Each case expects an error naming the address, or an empty address when the packet could not
    // be read as a message. With 40 bars set by startFrom, bar 40 lies past the end; the private
    // host is refused because oscOpenBeyondLoopback is false.
    const Case cases[] = {
        {packet("/other", {i(1)}), "/dovimar/error s:/other s:unknown address"},
        {packet("/dovimar/nothing"), "/dovimar/error s:/dovimar/nothing s:unknown address"},
        {packet("/dovimar/voice/0/solo", {i(1)}), "/dovimar/error s:/dovimar/voice/0/solo s:unknown address"},
        {packet("/dovimar/on", {i(1)}), "/dovimar/error s:/dovimar/on s:unknown address"},
        {packet("/dovimar/voice/x/on", {i(1)}), "/dovimar/error s:/dovimar/voice/x/on s:unknown address"},
        {packet("/dovimar/voice/-2/on", {i(1)}),
         "/dovimar/error s:/dovimar/voice/-2/on s:bad voice index: -1 means every voice, -3 the selected one"},
        {packet("/dovimar/voice/99999/on", {i(1)}), "/dovimar/error s:/dovimar/voice/99999/on s:index out of range"},
        {packet(beyond + "/on", {i(1)}), "/dovimar/error s:" + beyond + "/on s:index out of range"},
        {packet(beyond + "/on"), "/dovimar/error s:" + beyond + "/on s:index out of range"},
        {packet("/dovimar/select", {i(opuloidCount())}), "/dovimar/error s:/dovimar/select s:index out of range"},
        {packet("/dovimar/voice/0/on", {s("yes")}),
         "/dovimar/error s:/dovimar/voice/0/on s:wrong types: takes one number"},
        {packet("/dovimar/voice/0/on", {i(1), i(1)}),
         "/dovimar/error s:/dovimar/voice/0/on s:wrong types: takes one number"},
        {packet("/dovimar/voice/0/loop", {i(1)}),
         "/dovimar/error s:/dovimar/voice/0/loop s:wrong types: takes two numbers"},
        {packet("/dovimar/voice/0/on", {i(2)}), "/dovimar/error s:/dovimar/voice/0/on s:value out of range"},
        {packet("/dovimar/voice/0/speed", {f(nan)}), "/dovimar/error s:/dovimar/voice/0/speed s:not a finite number"},
        {packet("/dovimar/voice/0/speed", {f(inf)}), "/dovimar/error s:/dovimar/voice/0/speed s:not a finite number"},
        {packet("/dovimar/voice/0/speed", {f(5)}), "/dovimar/error s:/dovimar/voice/0/speed s:value out of range"},
        {packet("/dovimar/step", {f(512.5)}), "/dovimar/error s:/dovimar/step s:not a whole number"},
        {packet("/dovimar/step", {i(0)}), "/dovimar/error s:/dovimar/step s:value out of range"},
        {packet("/dovimar/add", {i(1)}), "/dovimar/error s:/dovimar/add s:takes no arguments"},
        {packet("/dovimar/ping", {i(1)}), "/dovimar/error s:/dovimar/ping s:takes no arguments"},
        {packet("/dovimar/voice/0/loop", {i(20), i(10)}),
         "/dovimar/error s:/dovimar/voice/0/loop s:the start bar must lie before the stop bar"},
        {packet("/dovimar/voice/0/loop", {i(10), i(40)}), "/dovimar/error s:/dovimar/voice/0/loop s:bar out of range"},
        {packet("/dovimar/voice/-1/loop", {i(1), i(2)}),
         "/dovimar/error s:/dovimar/voice/-1/loop s:a loop is set on one voice at a time"},
        {packet("/dovimar/subscribe", {s("osc.udp://10.1.2.3:9000/")}),
         "/dovimar/error s:/dovimar/subscribe s:subscriptions go to this computer only (--osc-host opens more)"},
        {packet("/dovimar/subscribe", {s("http://127.0.0.1/")}),
         "/dovimar/error s:/dovimar/subscribe s:not an osc.udp:// URL with a host and a port"},
        {packet("/dovimar/subscribe", {s("osc.udp://some.host:9000/")}),
         "/dovimar/error s:/dovimar/subscribe s:the URL's host is not a numeric address or localhost"},
        {packet("/dovimar/subscribe", {i(9000)}),
         "/dovimar/error s:/dovimar/subscribe s:wrong types: takes s (an osc.udp:// URL)"},
        {std::vector<uint8_t>(kOscMostBytes + 1, 0), "/dovimar/error s: s:packet too large"},
        // liblo's reason follows "malformed packet: ".
        {truncated, "/dovimar/error s: s:malformed packet: "},
        {noTypes, "/dovimar/error s: s:malformed packet: "},
        {badPadding, "/dovimar/error s: s:malformed packet: "},
        {{}, "/dovimar/error s: s:malformed packet: "},
        {bundle, "/dovimar/error s: s:bundles are not taken"},
    };
    // After every case, the values, the printed output and the thread starts must be as they were
    // before.
    const std::vector<double> before = everyValue();
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        const std::string error = deliver(c.message);
        // Expectations ending in ": " are prefixes: the reason from liblo follows, and it must not
        // be empty.
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(sent.back().port, 40000);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(everyValue(), before);
    EXPECT_TRUE(startedThreads.empty());
}

TEST_F(Remote, LoopRequestsAreHeldToAFewASecondPerVoice)
{
    // Clear of any loop request an earlier test made.
    std::this_thread::sleep_for(std::chrono::duration<double>(kLoopRequestSeconds));
    testing::internal::CaptureStdout();
    // Of two loop requests on voice 1 within one window, the first is taken and the second
    // refused, so stBar stays 1.
    EXPECT_EQ(deliver(packet("/dovimar/voice/1/loop", {i(1), i(5)})), "");
    EXPECT_EQ(deliver(packet("/dovimar/voice/1/loop", {i(2), i(6)})),
              "/dovimar/error s:/dovimar/voice/1/loop s:too many loop requests: at most four a second per voice");
    EXPECT_EQ(opuloidAt(1)->stBar, 1);
    // Another voice is not held back by the first one's.
    EXPECT_EQ(deliver(packet("/dovimar/voice/0/loop", {i(3), i(7)})), "");
    std::this_thread::sleep_for(std::chrono::duration<double>(kLoopRequestSeconds));
    // Once a full window has passed, voice 1 may set a loop again.
    EXPECT_EQ(deliver(packet("/dovimar/voice/1/loop", {i(2), i(6)})), "");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(opuloidAt(1)->stBar, 2);
    // Three loops were taken (1-5 and 2-6 on voice 1, 3-7 on voice 0), and each started playback
    // once.
    EXPECT_EQ(startedThreads.size(), 3u);
    // Parameters are not held back.
    for (int k = 0; k < 50; k++)
        EXPECT_EQ(deliver(packet("/dovimar/voice/1/speed", {f(k % 2 ? 2 : 1)})), "");
}

// ---- Subscriptions.

TEST_F(Remote, ASubscriberGetsEveryChangeAtMostThirtyTimesASecondUntilItLeaves)
{
    EXPECT_EQ(deliver(packet("/dovimar/subscribe", {s("osc.udp://127.0.0.1:41000/")})), "");
    EXPECT_EQ(lastReply(), "/dovimar/subscribe s:ok");
    publishOscChanges();   // the values now are where changes start from
    sent.clear();
    publishOscChanges();
    EXPECT_TRUE(sent.empty()) << "sent with nothing changed";

    // A key's change, at once.
    testing::internal::CaptureStdout();
    // 'x' turns seamless on; noteActionsApplied publishes the change at once, and the key's
    // printed lines are captured so they stay out of the test log.
    keyboardCommand('x');
    noteActionsApplied();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(sent.size(), 1u);
    // Changes go to the subscriber's port, not to the sender's.
    EXPECT_EQ(sent[0].port, 41000);
    EXPECT_EQ(shown(sent[0].message), "/dovimar/seamless i:1");

    // A burst of changes of one value: the first goes at once, the last once
    // a thirtieth of a second has passed, none between.
    sent.clear();
    // Steps 513 to 532 follow one another within a thirtieth of a second: only 513 goes out now.
    for (int k = 1; k <= 20; k++) {
        setStep(512 + k);
        publishOscChanges();
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(shown(sent[0].message), "/dovimar/step i:513");
    // 1.2 intervals leave a margin past the pacing interval, so the held value, 532, goes out
    // alone.
    std::this_thread::sleep_for(std::chrono::duration<double>(1.2 / kOscChangesPerSecond));
    publishOscChanges();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(shown(sent[1].message), "/dovimar/step i:532");

    // A voice's value names the voice; a voice added later is sent whole.
    sent.clear();
    // Only voice 1 changes, so only its path is sent.
    setVoiceSpeed(1, 2.0f);
    publishOscChanges();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(shown(sent[0].message), "/dovimar/voice/1/speed f:2");

    EXPECT_EQ(deliver(packet("/dovimar/unsubscribe")), "");
    sent.clear();
    // After unsubscribing, a change sends nothing.
    setStep(700);
    publishOscChanges();
    EXPECT_TRUE(sent.empty());
}

// ---- The fuzz: raw packets, mostly near-valid, against the parser.

TEST_F(Remote, AHundredThousandRawPacketsNeverMakeABadRequest)
{
    // A fixed seed makes every run mutate the same packets.
    std::mt19937 random(28);
    std::vector<std::vector<uint8_t>> seeds;
    // Each row seeds two packets: one with its own types, each value 1, and one with no arguments.
    for (const ActionRow& row : actionRows()) {
        const std::string address = std::string("/dovimar/") + (row.voice ? "voice/0/" : "") + row.name;
        std::vector<OscArgument> arguments;
        for (const char* t = row.types; *t; t++)
            arguments.push_back(*t == 'i' ? i(1) : f(1));
        seeds.push_back(packet(address, arguments));
        seeds.push_back(packet(address));
    }
    seeds.push_back(packet("/dovimar/subscribe", {s("osc.udp://127.0.0.1:9/")}));
    seeds.push_back(packet("/dovimar/ping"));
    // sizeof minus one leaves out the terminator, so only the type characters are picked.
    const char kTypes[] = "ihfdsSbTFNIcmt";
    int accepted = 0;
    for (int n = 0; n < 100000; n++) {
        std::vector<uint8_t> bytes = seeds[random() % seeds.size()];
        switch (random() % 5) {
        case 0:   // noise
            // 0 to 63 random bytes.
            bytes.resize(random() % 64);
            for (uint8_t& b : bytes)
                b = static_cast<uint8_t>(random());
            break;
        case 1:   // flipped bytes
            // One to four flips. XOR with a value from 1 to 255 always changes the byte, though
            // two flips may hit the same byte.
            for (int k = 0, flips = 1 + random() % 4; k < flips && !bytes.empty(); k++)
                bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
            break;
        case 2:   // cut or lengthened
            // The new size is anywhere from 0 to the old size plus 15; any growth is filled with
            // one random byte value.
            bytes.resize(random() % (bytes.size() + 16), static_cast<uint8_t>(random()));
            break;
        case 3: { // a type tag changed: the argument then reads the wrong bytes
            // The first comma starts the type tags; only the first tag is changed, and only when
            // the message has at least one argument.
            auto comma = std::find(bytes.begin(), bytes.end(), ',');
            if (comma != bytes.end() && comma + 1 != bytes.end() && comma[1] != 0)
                comma[1] = kTypes[random() % (sizeof kTypes - 1)];
            break;
        }
        default:  // a value replaced by any 32 bits (NaN, infinity, huge)
            // The last four bytes are the last argument when a seed ends with a 32-bit value.
            if (bytes.size() >= 4) {
                const size_t at = bytes.size() - 4;
                for (int k = 0; k < 4; k++)
                    bytes[at + k] = static_cast<uint8_t>(random());
            }
            break;
        }
        ControlRequest request;
        std::vector<uint8_t> error;
        // A refused packet must still produce a reply that parses as "/dovimar/error".
        if (!oscRequestFromPacket(bytes.data(), bytes.size(), kSender, sizeof(sockaddr_in), &request, &error)) {
            OscMessage reply;
            std::string why;
            ASSERT_TRUE(readOscPacket(error.data(), error.size(), &reply, &why));
            ASSERT_EQ(reply.path, "/dovimar/error");
            continue;
        }
        accepted++;
        ASSERT_NE(request.run, nullptr);
        // Only requests with a non-negative action are checked against the table.
        if (request.action >= 0) {
            ASSERT_LT(request.action, static_cast<int>(actionRows().size()));
            const ActionRow& row = actionRows()[request.action];
            if (request.valueCount > 0) {
                // checkActionValues returns null when it has no complaint about the values.
                ASSERT_EQ(checkActionValues(row, request.values, request.valueCount), nullptr);
            }
            // The voice must be an index or one of the two special values; it is not checked
            // against the voice count.
            ASSERT_TRUE(request.voice >= 0 || request.voice == kEveryVoice || request.voice == kSelectedVoice);
        }
    }
    // At least 1000 accepted requests, so the checks above really ran.
    EXPECT_GT(accepted, 1000) << "the fuzz hardly reached the dispatcher";
}

// ---- docs/osc.md names every address of the table, with its types, and no other.

TEST(OscDocument, ListsEveryAddressOfTheTableAndNoOther)
{
    std::ifstream file(DOVIMAR_SOURCE_DIR "/docs/osc.md");
    ASSERT_TRUE(file) << "docs/osc.md";
    std::set<std::string> documented, table;
    // The regex matches a table row such as "| `/dovimar/voice/N/loop ii` |" and keeps
    // "/dovimar/voice/N/loop ii"; the type part is optional.
    const std::regex entry(R"(^\| `(/dovimar/[^` ]+)( [a-z]+)?` \|)");
    std::string line;
    while (std::getline(file, line)) {
        std::smatch match;
        if (std::regex_search(line, match, entry))
            documented.insert(match[1].str() + match[2].str());
    }
    // Table rows take the same form as the documented ones; a row without types has no suffix.
    for (const ActionRow& row : actionRows())
        table.insert(std::string("/dovimar/") + (row.voice ? "voice/N/" : "") + row.name +
                     (*row.types ? std::string(" ") + row.types : ""));
    // Addresses outside the action table, written with their types; the error reply carries two
    // strings.
    for (const char* own : {"/dovimar/ping", "/dovimar/subscribe s", "/dovimar/unsubscribe", "/dovimar/error ss",
                            "/dovimar/midi_bindings"})
        table.insert(own);
    // Comparing the sets catches both an undocumented address and a documented one the table
    // lacks.
    EXPECT_EQ(documented, table);
}
