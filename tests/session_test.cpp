// SPDX-License-Identifier: GPL-3.0-or-later
// Sessions: the JSON format read back field for field, the state put back as
// it was taken, everything a reader must refuse, a reader fuzzed with
// mutated sessions, the key that finds a moved sound file and refuses
// another, and saves killed mid-way.
#include "audio_fixtures.h"

#include "audio/beat_analysis.h"
#include "core/bars.h"
#include "core/beats.h"

#include "session/session.h"
#include "session/session_keeping.h"
#include "session/session_state.h"
#include "session/session_store.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <glob.h>
#include <functional>
#include <poll.h>
#include <random>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

constexpr int64_t kFrames = 250000;   // 10 bars
constexpr int32_t kRate = 48000;

static Session baseSession()
{
    Session session;
    session.savedAt = "2026-12-17T10:00:00Z";
    session.soundPath = "/music/song.wav";
    session.sound = {kFrames, kRate, 2, std::string(64, 'a')};
    SessionVoice first;
    first.startBar = 2;
    first.stopBar = 4;
    first.startFrame = 50000;
    first.endFrame = 100000;
    session.voices = {first, SessionVoice{}};
    return session;
}

// A steady 100 BPM at kRate: a beat every 28800 frames, from frame 1000.
static std::shared_ptr<const BeatAnalysis> steadyBeats()
{
    BeatAnalysis analysis = steadyBeatAnalysis(kRate, kFrames, 100, 1000);
    analysis.confidence = 0.75f;
    analysis.onsets = {7, 900, 1000, kFrames};
    return std::make_shared<const BeatAnalysis>(analysis);
}

// ---- The format.

struct FieldCase {
    const char* field;
    std::function<void(Session&)> change;
};

static const FieldCase kFieldCases[] = {
    {"nothing", [](Session&) {}},
    {"start bar", [](Session& s) { s.voices[1].startBar = 7; }},
    {"stop bar", [](Session& s) { s.voices[1].stopBar = 9; }},
    {"nudged start frame", [](Session& s) { s.voices[0].startFrame = 50007; }},
    {"nudged end frame", [](Session& s) { s.voices[0].endFrame = 99993; }},
    {"end at the file's end", [](Session& s) { s.voices[0].endFrame = kFrames; }},
    {"playing", [](Session& s) { s.voices[0].playing = true; }},
    {"spacing goal", [](Session& s) { s.voices[0].spacingGoal = 0.052f; }},
    {"speed", [](Session& s) { s.voices[0].speed = 1.5f; }},
    {"tempo", [](Session& s) { s.voices[1].tempo = 0.75f; }},
    {"pitch", [](Session& s) { s.voices[1].pitch = -3.0f; }},
    {"selected opuloid", [](Session& s) { s.selectedOp = 1; }},
    {"solo", [](Session& s) { s.solo = false; }},
    {"seamless", [](Session& s) { s.seamless = true; }},
    {"bufInc", [](Session& s) { s.bufInc = 517; }},
    {"view", [](Session& s) { s.singleView = false; }},
    {"zoom", [](Session& s) { s.zoomGoal = 1.48f; }},
    {"bar spacing", [](Session& s) { s.shiftGoal = 0.051f; }},
    {"tilt", [](Session& s) { s.tiltGoal = -33.0f; }},
    {"bounce height", [](Session& s) { s.bounceHeight = 11.0f; }},
    {"timeline zoom", [](Session& s) { s.timelineFirst = 0.25; s.timelineSpan = 0.125; }},
    {"one voice", [](Session& s) { s.voices.resize(1); }},
    {"a path with spaces, quotes and accents", [](Session& s) { s.soundPath = "/m\u00fcsic/\"a b\"/\u00e9t\u00e9.flac"; }},
    {"snapping tempo", [](Session& s) { s.snapTempoShift = -1; }},
};

TEST(SessionFormat, EveryFieldComesBackFromJson)
{
    for (const FieldCase& test : kFieldCases) {
        Session session = baseSession();
        test.change(session);
        Session read;
        std::string why;
        ASSERT_TRUE(sessionFromJson(sessionToJson(session), &read, &why)) << test.field << ": " << why;
        EXPECT_EQ(read, session) << test.field;
    }
}

TEST(SessionFormat, EveryFieldComesBackIntoTheState)
{
    for (const FieldCase& test : kFieldCases) {
        resetVoices(2);
        Session session = baseSession();
        test.change(session);
        applySession(session);
        Session taken = captureSession(session.sound, session.soundPath);
        taken.savedAt = session.savedAt;
        taken.voices.resize(session.voices.size());   // opuloids other tests made stay in the list
        EXPECT_EQ(taken, session) << test.field;
        if (test.field == std::string("nudged start frame")) {
            totalFrames = static_cast<int32_t>(kFrames);
            EXPECT_EQ(loopStartFrame(opuloidAt(0)), 50007) << "as playback reads the fractions";
        }
    }
    resetVoices(2);
    snapTempoShift = 0;
    selected = true;
    seamless = false;
}

TEST(SessionFormat, APathThatIsNotUtf8IsSavedAllTheSame)
{
    Session session = baseSession();
    session.soundPath = "/music/caf\xe9.wav";   // Latin-1, as old file systems hold it
    Session read;
    std::string why;
    ASSERT_TRUE(sessionFromJson(sessionToJson(session), &read, &why)) << why;
    EXPECT_EQ(read.soundPath, "/music/caf\xef\xbf\xbd.wav");
}

TEST(SessionFormat, ALaterOptionalObjectIsIgnored)
{
    std::string text = sessionToJson(baseSession());
    text.insert(text.find('{') + 1, "\"beats\": {\"tempo\": 120.5, \"onsets\": [1, 2, 3]},");
    Session read;
    std::string why;
    ASSERT_TRUE(sessionFromJson(text, &read, &why)) << why;
    EXPECT_EQ(read, baseSession());
}

static std::string replaced(const std::string& field, const std::string& with)
{
    std::string text = sessionToJson(baseSession());
    const size_t at = text.find("\"" + field + "\": ");
    EXPECT_NE(at, std::string::npos) << field;
    const size_t value = at + field.size() + 4;
    const size_t end = text.find_first_of(",\n", value);
    return text.substr(0, value) + with + text.substr(end);
}

TEST(SessionFormat, RefusesWhatItCannotTrust)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not JSON", "this is not a session"},
        {"cut short", sessionToJson(baseSession()).substr(0, 200)},
        {"deep nesting", deep},
        {"deep nesting inside", replaced("selected", deep)},
        {"a list", "[1, 2]"},
        {"another format", replaced("format", "\"something-else\"")},
        {"a newer version", replaced("version", "2")},
        {"version 0", replaced("version", "0")},
        {"a huge version", replaced("version", "1e400")},
        {"frames past 32 bits", replaced("frames", "4294967296")},
        {"a huge frame count", replaced("frames", "184467440737095516150")},
        {"negative rate", replaced("rate", "-48000")},
        {"a rate that is text", replaced("rate", "\"48000\"")},
        {"three hundred channels", replaced("channels", "300")},
        {"a short hash", replaced("hash", "\"abc\"")},
        {"start bar past the stack", replaced("startBar", "10")},
        {"stop bar below -1", replaced("stopBar", "-2")},
        {"start frame past the file", replaced("startFrame", "250001")},
        {"negative end frame", replaced("endFrame", "-1")},
        {"fractional frame", replaced("startFrame", "50000.5")},
        {"playing as a number", replaced("playing", "1")},
        {"spacing goal huge", replaced("spacingGoal", "1e30")},
        {"speed out of range", replaced("speed", "10")},
        {"tempo null", replaced("tempo", "null")},
        {"pitch out of range", replaced("pitch", "-24")},
        {"no voices", replaced("voices", "[]")},
        {"voices not a list", replaced("voices", "{}")},
        {"selected past the voices", replaced("selected", "2")},
        {"bufInc 0", replaced("bufInc", "0")},
        {"bufInc huge", replaced("bufInc", "9223372036854775807")},
        {"timeline past the file", replaced("timelineFirst", "0.9")},
        {"no view", replaced("view", "null")},
        {"snapping tempo past a quarter", replaced("snapTempoShift", "-3")},
    };
    for (const auto& test : cases) {
        Session read;
        std::string why;
        EXPECT_FALSE(sessionFromJson(test.text, &read, &why)) << test.what;
        EXPECT_FALSE(why.empty()) << test.what;
    }
}

// Before the first session kept its beats: still read, with the found tempo.
TEST(SessionFormat, ASessionWithoutTheLaterMembersIsRead)
{
    std::string text = sessionToJson(baseSession());
    const size_t shift = text.find("\"snapTempoShift\"");
    ASSERT_NE(shift, std::string::npos);
    const size_t line = text.rfind('\n', shift) + 1;
    text.erase(line, text.find('\n', shift) + 1 - line);
    Session read;
    std::string why;
    ASSERT_TRUE(sessionFromJson(text, &read, &why)) << why << "\n" << text;
    EXPECT_EQ(read, baseSession());
}

// A kept beat analysis comes back whole, and one not to trust is refused
// with its reason, and analysed again.
TEST(BeatsKept, RoundTripsAndRefusesWhatItCannotTrust)
{
    const SoundKey key = baseSession().sound;
    const std::string text = beatAnalysisToJson(*steadyBeats());
    auto changed = [&](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.substr(0, at) + to + text.substr(at + from.size());
    };
    BeatAnalysis read;
    std::string why;
    ASSERT_TRUE(beatAnalysisFromJson(text, key, &read, &why)) << why;
    EXPECT_EQ(read, *steadyBeats());

    const struct {
        std::string text, reason;
    } cases[] = {
        {"", "not JSON"},
        {std::string(100, '[') + std::string(100, ']'), "nested deeper than a beat analysis is"},
        {changed("\"format\":\"dovimar-beats\"", "\"format\":\"dovimar-session\""), "not a beat analysis"},
        {changed("\"version\":1", "\"version\":2"), "version 2 is newer"},
        {changed("\"analysisVersion\":1", "\"analysisVersion\":7"), "made by version 7 of the analysis, not 1"},
        {changed("\"rate\":48000", "\"rate\":44100"), "made for another rate or length"},
        {changed("\"frames\":250000", "\"frames\":250001"), "made for another rate or length"},
        {changed("\"bpm\":100.0", "\"bpm\":0.0"), "beats and steadiness that do not agree"},
        {changed("\"steady\":true", "\"steady\":false"), "beats and steadiness that do not agree"},
        {changed("[7,", "[1001,"), "\"onsets\" outside the file or out of order"},
        {changed(",250000]", ",250001]"), "\"onsets\" outside the file or out of order"},
        {changed("[1000,", "[1000.5,"), "\"beats\" holds what is not a frame"},
        {changed("\"bpm\":100.0", "\"bpm\":\"100\""), "\"bpm\" is not a number"},
        {changed("\"beats\":[", "\"beats\":1,\"x\":["), "\"beats\" is not a list"},
    };
    for (const auto& test : cases) {
        BeatAnalysis untouched;
        untouched.bpm = 7;
        EXPECT_FALSE(beatAnalysisFromJson(test.text, key, &untouched, &why)) << test.reason;
        EXPECT_EQ(why.substr(0, test.reason.size()), test.reason);
        EXPECT_EQ(untouched.bpm, 7);
    }
}

// Mutations of valid sessions, a fixed sequence of them: nothing may crash
// or hang (under the sanitizers too), and whatever is accepted holds its
// invariants and reads back the same.
// One to four random mutations of text: bytes changed, JSON tokens put in,
// stretches cut or copied, digits made long.
static void mutate(std::string* text, std::mt19937* random)
{
    static const char* const tokens[] = {"[", "]", "{", "}", "\"", ",", ":", "-1", "0", "1e999", "-1e-999",
                                         "18446744073709551616", "null", "true", "false", "0.5", "\\u0000",
                                         "\\ud800", "NaN", "\"voices\"", "\"beats\": {}", "\xff\xfe", "2147483648"};
    const int mutations = 1 + static_cast<int>((*random)() % 4);
    for (int m = 0; m < mutations && !text->empty(); m++) {
        const size_t at = (*random)() % text->size();
        switch ((*random)() % 5) {
        case 0:
            (*text)[at] = static_cast<char>((*random)());
            break;
        case 1:
            text->insert(at, tokens[(*random)() % std::size(tokens)]);
            break;
        case 2:
            text->erase(at, 1 + (*random)() % 16);
            break;
        case 3:
            text->insert(at, text->substr((*random)() % text->size(), (*random)() % 64));
            break;
        default:
            if (isdigit(static_cast<unsigned char>((*text)[at])))
                text->insert(at, std::string(1 + (*random)() % 30, '9'));
            break;
        }
    }
}

TEST(SessionFormat, FuzzedSessionsAreReadOrRefused)
{
    constexpr int kInputs = 100000;
    std::string extra = sessionToJson(baseSession());
    extra.insert(1, "\"beats\": {\"grid\": [0, 512, 1024]},");
    const std::vector<std::string> seeds = {sessionToJson(baseSession()), extra};
    std::mt19937 random(20261217);
    int accepted = 0;
    for (int n = 0; n < kInputs; n++) {
        std::string text = seeds[n % seeds.size()];
        mutate(&text, &random);
        Session read;
        std::string why;
        if (!sessionFromJson(text, &read, &why)) {
            ASSERT_FALSE(why.empty());
            continue;
        }
        accepted++;
        ASSERT_FALSE(read.voices.empty());
        ASSERT_LT(read.selectedOp, static_cast<int32_t>(read.voices.size()));
        for (const SessionVoice& voice : read.voices) {
            ASSERT_LE(voice.startFrame, read.sound.frames);
            ASSERT_LE(voice.endFrame, read.sound.frames);
            ASSERT_LT(voice.startBar, barsForFrames(static_cast<int32_t>(read.sound.frames)));
        }
        Session again;
        ASSERT_TRUE(sessionFromJson(sessionToJson(read), &again, &why)) << why;
        ASSERT_EQ(again, read);
    }
    // The mutations reach past the parser into the checks of the fields.
    EXPECT_GT(accepted, kInputs / 100);
}

// The same for the kept beat analysis: whatever is accepted is within the
// file, in order, and reads back the same.
TEST(BeatsKept, FuzzedAnalysesAreReadOrRefused)
{
    constexpr int kInputs = 20000;
    const SoundKey key = baseSession().sound;
    const std::string seed = beatAnalysisToJson(*steadyBeats());
    std::mt19937 random(20261218);
    int accepted = 0;
    for (int n = 0; n < kInputs; n++) {
        std::string text = seed;
        mutate(&text, &random);
        BeatAnalysis read;
        std::string why;
        if (!beatAnalysisFromJson(text, key, &read, &why)) {
            ASSERT_FALSE(why.empty());
            continue;
        }
        accepted++;
        ASSERT_TRUE(std::is_sorted(read.beats.begin(), read.beats.end()));
        ASSERT_TRUE(std::is_sorted(read.onsets.begin(), read.onsets.end()));
        ASSERT_TRUE(read.onsets.empty() || (read.onsets.front() >= 0 && read.onsets.back() <= key.frames));
        BeatAnalysis again;
        ASSERT_TRUE(beatAnalysisFromJson(beatAnalysisToJson(read), key, &again, &why)) << why;
        ASSERT_EQ(again, read);
    }
    EXPECT_GT(accepted, kInputs / 100);
}

// ---- The key and the files.

TEST(SessionFiles, AMovedSoundFileFindsItsSessionAndAnotherDoesNot)
{
    TempDir dir;
    writeFrameIndexWav(dir.file("song.wav"), static_cast<int>(kFrames), 2, kRate);
    SoundKey key, moved, other;
    std::string why;
    ASSERT_TRUE(soundKeyOf(dir.file("song.wav"), &key, &why)) << why;
    ASSERT_EQ(rename(dir.file("song.wav").c_str(), dir.file("renamed.wav").c_str()), 0);
    ASSERT_TRUE(soundKeyOf(dir.file("renamed.wav"), &moved, &why)) << why;
    EXPECT_EQ(moved, key);
    EXPECT_EQ(key.frames, kFrames);
    EXPECT_EQ(key.rate, kRate);
    EXPECT_EQ(key.channels, 2);

    // The same length and format, one sample changed near the end.
    std::vector<float> samples(static_cast<size_t>(kFrames) * 2);
    for (int64_t i = 0; i < kFrames; i++)
        samples[i * 2] = static_cast<float>(i), samples[i * 2 + 1] = static_cast<float>(i) + kRightOffset;
    samples[samples.size() - 10] = -1.0f;
    writeSoundFile(dir.file("other.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 2, samples);
    ASSERT_TRUE(soundKeyOf(dir.file("other.wav"), &other, &why)) << why;
    EXPECT_NE(other, key);
    EXPECT_NE(sessionPathFor(other), sessionPathFor(key));
}

// A session over a frame-index WAV written at dir/song.wav, saved at
// dir/json with soundPath as the path it names.
static void saveSessionOverSong(const TempDir& dir, const std::string& soundPath, const std::string& json)
{
    writeFrameIndexWav(dir.file("song.wav"), static_cast<int>(kFrames), 2, kRate);
    Session session = baseSession();
    std::string why;
    ASSERT_TRUE(soundKeyOf(dir.file("song.wav"), &session.sound, &why)) << why;
    session.soundPath = soundPath;
    ASSERT_TRUE(writeSessionFile(dir.file(json), session, &why)) << why;
}

// The sound file that opening the session at json finds, and in matched
// whether that file is the session's own.
static std::string soundFoundFor(const std::string& json, bool* matched)
{
    Session read;
    std::string sound;
    *matched = false;
    EXPECT_TRUE(openSessionFile(json, &read, &sound, matched)) << json;
    return sound;
}

TEST(SessionFiles, ASessionFromAnotherFileIsRefused)
{
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(saveSessionOverSong(dir, dir.file("song.wav"), "song.json"));
    bool matched;
    EXPECT_EQ(soundFoundFor(dir.file("song.json"), &matched), dir.file("song.wav"));
    EXPECT_TRUE(matched);

    // Another sound file put in its place.
    writeFrameIndexWav(dir.file("song.wav"), static_cast<int>(kFrames) - 1, 2, kRate);
    EXPECT_EQ(soundFoundFor(dir.file("song.json"), &matched), dir.file("song.wav"));
    EXPECT_FALSE(matched) << "a session restored over a sound file that is not its own";
}

TEST(SessionFiles, TheSoundFileIsFoundBesideTheSession)
{
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(saveSessionOverSong(dir, "/nowhere/at/all/song.wav", "shared.json"));
    bool matched;
    EXPECT_EQ(soundFoundFor(dir.file("shared.json"), &matched), dir.file("song.wav"));
    EXPECT_TRUE(matched);
}

TEST(SessionFiles, AnUnreadableFileIsSetAsideUntouched)
{
    TempDir dir;
    const std::string path = dir.file("bad.json");
    std::ofstream(path) << "{\"format\": \"dovimar-session\", \"version\": 99}";
    Session read;
    std::string why;
    ASSERT_EQ(readSessionFile(path, &read, &why), SessionRead::refused);
    EXPECT_NE(why.find("newer"), std::string::npos) << why;
    const std::string aside = setSessionAside(path, &why);
    ASSERT_FALSE(aside.empty()) << why;
    std::ifstream kept(aside);
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{\"format\": \"dovimar-session\", \"version\": 99}");
    EXPECT_EQ(readSessionFile(path, &read, &why), SessionRead::missing);
}

// ---- Saves killed mid-way. A child process of this test binary forks
// writers one after another; each writes two sessions in turn for ever and
// says on a pipe, its pid a save, when each is written. Once a writer has
// saved, it is killed as the k-th step it takes in the sessions folder (an
// open, a write, a close, a rename) comes to light, k at random, so kills
// land all across its saves wherever in a save the file is touched. The file
// must always be one of the two sessions, whole.

constexpr int kKillRounds = 12;
// Steps in the folder before the kill, at most: a save takes about eight.
constexpr int kMostStepsBeforeKill = 12;
// Long enough for the child under the sanitizers to start and save on a
// loaded machine.
constexpr int kChildSaveTimeoutMs = 60000;

static Session killSession(int which)
{
    Session session = baseSession();
    // The second is much longer, so a torn write would show.
    if (which == 1)
        session.voices.resize(300);
    return session;
}

TEST(SessionSaving, ChildWritesForEver)
{
    const char* path = getenv("DOVIMAR_SESSION_KILL_PATH");
    const char* told = getenv("DOVIMAR_SESSION_KILL_TOLD_FD");
    if (path == nullptr || told == nullptr)
        GTEST_SKIP() << "run by KillBetweenTwoSavesLeavesOneOfThem";
    const int toldFd = atoi(told);
    const Session sessions[] = {killSession(0), killSession(1)};
    // One process started per writer would spend most of a round starting.
    for (;;) {
        const pid_t writer = fork();
        if (writer < 0)
            _exit(6);
        if (writer == 0) {
            const pid_t self = getpid();
            std::string why;
            for (int n = 0;; n++) {
                if (!writeSessionFile(path, sessions[n % 2], &why))
                    _exit(3);
                if (write(toldFd, &self, sizeof self) != sizeof self)
                    _exit(5);
            }
        }
        int status;
        waitpid(writer, &status, 0);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 7);
    }
}

// Waits for fd to have something to read, then reads up to size bytes into
// buffer: the count read, 0 if nothing came in time or the writer is gone.
static ssize_t readWhenReady(int fd, void* buffer, size_t size)
{
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, kChildSaveTimeoutMs) != 1)
        return 0;
    const ssize_t got = read(fd, buffer, size);
    return got > 0 ? got : 0;
}

// Waits for steps inotify events in a folder; false if they did not come in
// time.
static bool folderStepsSeen(int watch, int steps)
{
    alignas(inotify_event) char events[4096];
    while (steps > 0) {
        const ssize_t got = readWhenReady(watch, events, sizeof events);
        if (got == 0)
            return false;
        for (ssize_t at = 0; at < got && steps > 0; steps--)
            at += sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(events + at)->len;
    }
    return true;
}

// The child forking the writers, in a process group of its own with them,
// so that they all end with the test however it ends; the read end of their
// pipe; the watch on the sessions folder.
struct KillRig {
    pid_t host = -1;
    int told = -1;
    int watch = -1;
    ~KillRig()
    {
        if (host > 0) {
            kill(-host, SIGKILL);
            waitpid(host, nullptr, 0);
        }
        close(told);
        close(watch);
    }
};

TEST(SessionSaving, KillBetweenTwoSavesLeavesOneOfThem)
{
    TempDir dir;
    const std::string path = dir.file("sessions/kill.json");
    std::string why;
    ASSERT_TRUE(writeSessionFile(path, killSession(0), &why)) << why;
    KillRig rig;
    rig.watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(rig.watch, 0);
    ASSERT_GE(inotify_add_watch(rig.watch, dir.file("sessions").c_str(), IN_ALL_EVENTS), 0);
    int told[2];
    ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
    rig.told = told[0];
    rig.host = fork();
    ASSERT_GE(rig.host, 0);
    if (rig.host == 0) {
        setpgid(0, 0);
        fcntl(told[1], F_SETFD, 0);
        setenv("DOVIMAR_SESSION_KILL_PATH", path.c_str(), 1);
        setenv("DOVIMAR_SESSION_KILL_TOLD_FD", std::to_string(told[1]).c_str(), 1);
        execl("/proc/self/exe", "session-writer", "--gtest_filter=SessionSaving.ChildWritesForEver",
              static_cast<char*>(nullptr));
        _exit(4);
    }
    setpgid(rig.host, rig.host);
    close(told[1]);
    std::mt19937 random(7);
    pid_t killed = -1;
    for (int round = 0; round < kKillRounds; round++) {
        // What the writer killed last said is old news.
        pid_t writer = killed;
        while (writer == killed)
            ASSERT_EQ(readWhenReady(rig.told, &writer, sizeof writer), ssize_t(sizeof writer))
                << "round " << round << ": the writers stopped, a save failed or none came within "
                << kChildSaveTimeoutMs << " ms";
        // glibc 2.36 declares pidfd_open without C linkage.
        const int writerFd = static_cast<int>(syscall(SYS_pidfd_open, writer, 0));
        ASSERT_GE(writerFd, 0) << strerror(errno);
        char old[4096];
        while (read(rig.watch, old, sizeof old) > 0) {
        }
        const int steps = std::uniform_int_distribution<int>(1, kMostStepsBeforeKill)(random);
        const bool stepped = folderStepsSeen(rig.watch, steps);
        // Alive until killed, so its pid is still its own.
        kill(writer, SIGKILL);
        pollfd gone = {writerFd, POLLIN, 0};
        ASSERT_EQ(poll(&gone, 1, kChildSaveTimeoutMs), 1) << "round " << round << ": the writer outlived its kill";
        close(writerFd);
        killed = writer;
        ASSERT_TRUE(stepped) << "round " << round << ": the writer stopped touching the folder";
        Session read;
        ASSERT_EQ(readSessionFile(path, &read, &why), SessionRead::read) << "round " << round << ": " << why;
        EXPECT_TRUE(read == killSession(0) || read == killSession(1)) << "round " << round;
    }
}

// ---- The beat analysis kept beside the session. A child of this test
// binary keeps sessions for a sound file (the saver is one thread for the
// whole process), asks for the beat analysis as the program does once the
// saver has looked up what is kept, and says by its exit status what
// happened. Expecting "kept": 0 the kept analysis was published when the
// saver had looked it up and is still the one published a while after the
// analysis was asked for; 1 none was published; 2 it was replaced by one made
// again. Expecting "made": 0 the analysis made was kept beside the session,
// the same as published; 3 nothing was kept within 60 s; 4 what was kept
// differs.

TEST(SessionBeats, ChildKeepsSessions)
{
    const char* sound = getenv("DOVIMAR_SESSION_BEATS_SOUND");
    const char* expect = getenv("DOVIMAR_SESSION_BEATS_EXPECT");
    if (sound == nullptr || expect == nullptr)
        GTEST_SKIP() << "run by TheAnalysisIsKeptAndNotMadeAgain";
    static const std::string path = sound;
    static std::shared_ptr<const BeatAnalysis> atLookUp;
    static std::atomic<bool> lookedUp{false};
    startSessionKeeping(path.c_str(), [] {
        atLookUp = beatAnalysis();
        startBeatAnalysis(path.c_str());
        lookedUp = true;
    });
    for (int wait = 0; wait < 1000 && !lookedUp; wait++)
        usleep(10000);
    if (std::string(expect) == "kept") {
        // Long enough for an analysis started wrongly to publish its first part.
        usleep(1500000);
        const std::shared_ptr<const BeatAnalysis> later = beatAnalysis();
        if (atLookUp == nullptr || !atLookUp->complete || atLookUp->bpm != 100.0)
            _exit(1);
        _exit(later != nullptr && *later == *atLookUp ? 0 : 2);
    }
    SoundKey key;
    std::string why;
    if (!soundKeyOf(path, &key, &why))
        _exit(5);
    for (int wait = 0; wait < 600; wait++) {
        BeatAnalysis kept;
        const std::shared_ptr<const BeatAnalysis> published = beatAnalysis();
        if (readBeatsFile(beatsPathFor(key), key, &kept, &why) == SessionRead::read)
            _exit(published != nullptr && *published == kept ? 0 : 4);
        usleep(100000);
    }
    _exit(3);
}

static std::vector<std::string> filesMatching(const std::string& pattern)
{
    glob_t found = {};
    std::vector<std::string> paths;
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
        paths.assign(found.gl_pathv, found.gl_pathv + found.gl_pathc);
    globfree(&found);
    return paths;
}

TEST(SessionBeats, TheAnalysisIsKeptAndNotMadeAgain)
{
    TempDir dir;
    const std::string sound = dir.file("song.wav");
    writeFrameIndexWav(sound, static_cast<int>(kFrames), 2, kRate);
    SoundKey key;
    std::string why;
    ASSERT_TRUE(soundKeyOf(sound, &key, &why)) << why;
    const std::string name = beatsPathFor(key).substr(sessionFolder().size());
    ASSERT_TRUE(writeFileAtomically(dir.file("kept/dovimar/sessions") + name, beatAnalysisToJson(*steadyBeats()), &why))
        << why;
    // The same analysis as made by another version of the analysis.
    std::string older = beatAnalysisToJson(*steadyBeats());
    older.replace(older.find("\"analysisVersion\":1"), 19, "\"analysisVersion\":0");
    ASSERT_TRUE(writeFileAtomically(dir.file("older/dovimar/sessions") + name, older, &why)) << why;

    auto child = [&](const std::string& data, const char* expect) {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("DOVIMAR_SESSION_BEATS_SOUND", sound.c_str(), 1);
            setenv("DOVIMAR_SESSION_BEATS_EXPECT", expect, 1);
            setenv("XDG_DATA_HOME", data.c_str(), 1);
            execl("/proc/self/exe", "session-keeper", "--gtest_filter=SessionBeats.ChildKeepsSessions",
                  static_cast<char*>(nullptr));
            _exit(6);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(child(dir.file("kept"), "kept"), 0);
    EXPECT_EQ(child(dir.file("none"), "kept"), 1) << "with nothing kept the file is analysed";
    EXPECT_EQ(child(dir.file("none2"), "made"), 0) << "the analysis made is kept";
    EXPECT_EQ(child(dir.file("older"), "made"), 0) << "one made by another version is made again and kept";
    // What a plain start leaves: the analysis, and no session.
    EXPECT_EQ(filesMatching(dir.file("none2/dovimar/sessions/*")),
              std::vector<std::string>{dir.file("none2/dovimar/sessions") + name});
}
