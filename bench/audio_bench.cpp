// SPDX-License-Identifier: GPL-3.0-or-later
// The audio benchmark: how long the output callback takes per call with 16
// voices looping over 5-minute WAV, FLAC, Ogg Vorbis and MP3 files, and AAC
// in M4A and Opus in WebM read through FFmpeg (with how long each takes to
// decode), decoded into memory and streamed from disk (through the reader's
// cache) side by side, and over 3-hour files of the same formats, past the in-memory limit;
// how much CPU ten idle-ish playback threads use; and the peak resident
// memory of a run per file.
//
//   audio_bench DIR                   makes its sound files in DIR (once), runs
//                                     every measurement three times, each in a
//                                     child process, and prints the medians
//   audio_bench --make DIR            only makes the sound files
//   audio_bench --callback FILE FMT MODE [ANALYSED]
//                                     one callback measurement (MODE is
//                                     decoded or stream), with the beat
//                                     analysis of ANALYSED running meanwhile
//                                     on its own thread, as the program runs it
//   audio_bench --callback-with-osc FILE FMT MODE
//                                     the same, with OSC messages arriving at
//                                     the program's port meanwhile, served as
//                                     the idle handler serves them
//   audio_bench --osc DIR             only the callback with and without OSC
//                                     arriving (below), over the 5-minute WAV
//                                     in DIR (made if missing)
//   audio_bench --idle FILE           the playback threads' CPU
//   audio_bench --control             fixed work timed like the callback: how
//                                     much the machine itself adds to a call
//   audio_bench --jack FILE           16 voices through the JACK client, on the
//                                     server JACK_DEFAULT_SERVER names (DIR runs
//                                     it when that is set; bench/run.sh starts a
//                                     dummy server for it)
//   audio_bench --record DIR          only the recording's figures (below),
//                                     over the 5-minute WAV in DIR (made if
//                                     missing)
//   audio_bench --recording FILE on|off SECONDS FOLDER
//                                     16 voices at a real device's pace for
//                                     SECONDS, with a recording of the output
//                                     into FOLDER running (on) or not (off)
//
// The recording's figures (audio.callback.record.*) come from runs of a
// minute at a real device's pace, with and without a recording, in turn:
// bench/record.sh runs them while the stress driver loads the machine.
// The callback with kOscMessagesPerSecond OSC messages arriving
// (audio.callback.wav_with_osc.*) and without (audio.callback.wav_without_osc.*)
// run in turn, in the full run and with --osc.
//   audio_bench --altered FILE        the callback with 8 neutral voices, then
//                                     the same 8 at their own tempo, pitch
//                                     and speed, at a real device's pace
//   audio_bench --altered-dry FILE    dry ring blocks of 8 altered voices over
//                                     60 s, or DOVIMAR_BENCH_DRY_SECONDS
//                                     (bench/run.sh runs it on its own, the
//                                     stress driver loading the machine)
//   audio_bench --locked FILE MODE    the callback with 8 voices locked to the
//                                     shared tempo, MODE internal or link
//   audio_bench --locked-both FILE    the two in turn (bench/run.sh runs it
//                                     inside a network namespace of its own,
//                                     as Link's discovery is multicast)
//   audio_bench --stretch-cpu ENGINE  CPU per altered voice, rendered without
//                                     a device (r2, r3 or r3_short); DIR runs
//                                     the three in turn
//
// Every figure is one line "name value" on stdout; progress goes to stderr and
// the program's own diagnostic lines are thrown away. No figure fails anything.
#include "audio/altered.h"
#include "audio/beat_analysis.h"
#include "audio/decoded.h"
#include "output/device_jack.h"
#include "core/voice_settings.h"
#include "output/device_cycle.h"
#include "output/device_stepped.h"
#include "audio/playback.h"
#include "audio/recorder.h"
#include "audio/sound_file.h"
#include "app/setup.h"
#include "audio/stream_cache.h"
#include "core/bars.h"
#include "core/state.h"
#include "input/control_queue.h"
#include "input/osc.h"
#include "input/osc_message.h"
#include "sync/sync.h"
#include "tests/support/measure.h"
#include "tests/support/sound_files.h"

#include <sndfile.h>

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

constexpr int kRate = 44100;                         // frames per second
constexpr int kShortSeconds = 5 * 60;               // held in memory
constexpr int kLongSeconds = 3 * 60 * 60;            // past the in-memory limit: played through the reader's cache
constexpr int kChannels = 2;                         // of the generated files
constexpr double kBlockPeriodMicros = 1e6 * kFramesPerCycle / kRate;   // 11610 us
constexpr int kVoices = 16;
constexpr int kLongLoopBars = 100;                   // about a minute
constexpr double kCacheFillSeconds = 120;            // longest wait for the reader to fill its cache
constexpr int kWarmUpCalls = 200;
constexpr int kMeasuredCalls = 2000;
// Calls come four times as fast as a real device's: loops wrap more often,
// and the run stays short.
constexpr double kCallPeriodMicros = kBlockPeriodMicros / 4;
constexpr int kIdleSelections = 10;
constexpr int kIdleVoicesPlaying = 4;
constexpr double kIdleSettleSeconds = 1.0;
constexpr double kIdleMeasureSeconds = 4.0;
constexpr int kControlRounds = 10;                   // about 30 us of mixing per control call
constexpr double kJackSettleSeconds = 1.0;
constexpr double kJackMeasureSeconds = 10.0;
constexpr int kRepeats = 3;                          // runs of each measurement; the median is printed
constexpr int kRecordSeconds = 60;                   // each run with or without a recording
// Voices at their own settings: as many, the calls at a real device's pace
// (the worker renders for real time), and the dry-ring watch's length.
constexpr int kAlteredVoices = 8;
constexpr int kAlteredCalls = 1000;
constexpr double kAlteredSettleSeconds = 1.0;
// The locked voices' own tempo and the shared one, BPM: the same stretch
// whichever clock keeps the beat.
constexpr double kLockedOwnBpm = 120.0;
constexpr double kLockedSharedBpm = 100.0;
// Calls after the measurement looked at for sound.
constexpr int kLockedHeardCalls = 100;
constexpr double kDryWatchSeconds = 60;
constexpr double kStretchSoundSeconds = 10;          // rendered per voice for the CPU figure
// OSC beside the callback: as many messages a second, and the idle handler's
// wait for a request when none comes (a display refresh).
constexpr double kOscMessagesPerSecond = 1000;
constexpr int kOscServeWaitMillis = 17;

struct Format {
    const char* name;                                // as in the figure names
    const char* extension;
    int sndfileFormat;
};
static const Format formats[] = {
    {"wav", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"flac", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"ogg", "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"mp3", "mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
};

// Files only FFmpeg reads, encoded by the ffmpeg command from the 5-minute
// WAV: their decode beside that of the formats above.
struct FfmpegFormat {
    const char* name;                                // as in the figure names
    const char* extension;
    const char* arguments;                           // ffmpeg's output options
};
static const FfmpegFormat ffmpegFormats[] = {
    {"m4a_aac", "m4a", "-c:a aac -b:a 192k"},
    {"opus", "webm", "-c:a libopus -b:a 128k"},       // in WebM: libsndfile reads Ogg Opus itself
};

static int figuresOut = STDOUT_FILENO;               // where figure lines go

static void progress(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    fprintf(stderr, "audio_bench: ");
    vfprintf(stderr, format, arguments);
    fprintf(stderr, "\n");
    va_end(arguments);
}

static void figure(const std::string& name, double value)
{
    dprintf(figuresOut, "%s %.3f\n", name.c_str(), value);
}

// ---- Sound files: a melody of sine notes with decaying envelopes over a
// low drone, and noise bursts on the off-beats, all deterministic.

static void makeMusic(float* samples, int64_t firstFrame, int64_t frames)
{
    static const double scale[] = {220.0, 246.9, 277.2, 329.6, 370.0, 440.0, 493.9, 554.4};
    constexpr int beatFrames = kRate / 4;
    for (int64_t f = 0; f < frames; f++) {
        const int64_t frame = firstFrame + f;
        const int64_t beat = frame / beatFrames;
        const double inBeat = static_cast<double>(frame % beatFrames) / kRate;   // seconds
        const double t = static_cast<double>(frame) / kRate;
        const double note = scale[(beat * 5 + beat / 7) % 8];
        double melody = 0.35 * std::exp(-4.0 * inBeat) * std::sin(2 * M_PI * note * t);
        double drone = 0.12 * std::sin(2 * M_PI * 55.0 * t) + 0.05 * std::sin(2 * M_PI * 110.0 * t + 0.3);
        uint32_t noise = static_cast<uint32_t>(frame) * 2654435761u;
        noise ^= noise >> 13;
        noise *= 0x5bd1e995u;
        noise ^= noise >> 15;
        double burst = beat % 2 == 1 ? 0.25 * std::exp(-30.0 * inBeat) * (noise / 4294967296.0 - 0.5) : 0.0;
        samples[2 * f] = static_cast<float>(melody + drone + burst);
        samples[2 * f + 1] = static_cast<float>(0.8 * melody + drone - burst);
    }
}

static bool makeSoundFile(const std::string& path, const Format& format, int seconds)
{
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0 && existing.st_size > 0)
        return true;
    progress("making %s", path.c_str());
    const std::string partial = path + ".partial." + format.extension;
    std::string why;
    if (!writeSoundFileBy<float>(partial, format.sndfileFormat, kRate, kChannels, int64_t{seconds} * kRate, kRate,
                                 makeMusic, &why)) {
        progress("cannot write %s: %s", partial.c_str(), why.c_str());
        return false;
    }
    return rename(partial.c_str(), path.c_str()) == 0;
}

// Makes the files of paths that are missing, one child process each, side by
// side (encoding is single-threaded); paths[f] is in formats[f].
static bool makeSoundFiles(const std::vector<std::string>& paths, int seconds)
{
    std::vector<pid_t> children;
    for (size_t f = 0; f < paths.size(); f++) {
        pid_t child = fork();
        if (child == 0)
            _exit(makeSoundFile(paths[f], formats[f], seconds) ? 0 : 1);
        children.push_back(child);
    }
    bool allMade = true;
    for (pid_t child : children) {
        int status = 0;
        allMade = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && allMade;
    }
    return allMade;
}

static bool makeWithFfmpeg(const std::string& wav, const std::string& path, const FfmpegFormat& format)
{
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0 && existing.st_size > 0)
        return true;
    progress("making %s", path.c_str());
    const std::string partial = path + ".partial." + format.extension;
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + wav + "' " + format.arguments + " '" + partial + "'";
    return std::system(command.c_str()) == 0 && rename(partial.c_str(), path.c_str()) == 0;
}

// ---- Driving the playback side without a window.

static void prepareState(int voices)
{
    startUp(nullptr);
    while (opuloidCount() < voices)
        createAddedOpuloid();
}

// The start-up thread: learns totalFrames and the bar count and, for a
// compressed file, starts the decode. Joined here, so that the loops are
// set only once it has ended.
static bool runStartUpThread(const char* path)
{
    filename = path;
    pthread_t startUpThread;
    pthread_create(&startUpThread, nullptr, macosx_play, const_cast<char*>(path));
    pthread_join(startUpThread, nullptr);
    return totalFrames > 0 && objs > 4;
}

// A loop selection: one more playback thread, back once it has started the device.
static pthread_t startLoopSelection(const char* path)
{
    const int starts = steppedDeviceStarts();
    pthread_t thread;
    pthread_create(&thread, nullptr, macosx_play, const_cast<char*>(path));
    while (steppedDeviceStarts() == starts)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return thread;
}

// Short loops of 1 to 3 bars spread over the whole file. Over a long file,
// every eighth loop is long instead, so that the reader streams through it
// while the others repeat what it has read.
static void giveVoicesLoops(int voices, int playing)
{
    const int bars = objs;
    const bool longFile = static_cast<int64_t>(bars) * kFramesPerBar > int64_t{4} * kShortSeconds * kRate;
    for (int v = 0; v < voices; v++) {
        opuloid* voice = opuloidAt(v);
        int start = longFile ? 5 + v * (bars - kLongLoopBars - 10) / voices : (v * 37 + 5) % (bars - 4);
        voice->stBar = start;
        voice->stpBar = start + (longFile && v % 8 == 0 ? kLongLoopBars : 1 + v % 3);
        voice->spacing = 0.04f;
        voice->playing = v < playing;
    }
    solo = false;
}

static double peakResidentMegabytes()
{
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    double kilobytes = 0;
    while (status != nullptr && fgets(line, sizeof line, status) != nullptr)
        if (sscanf(line, "VmHWM: %lf kB", &kilobytes) == 1)
            break;
    if (status != nullptr)
        fclose(status);
    return kilobytes / 1024;
}

// Real audio threads run at real-time priority; so does the measuring one,
// if it may, so that other processes on the machine stay out of the figures.
static void raisePriority()
{
    sched_param priority = {};
    priority.sched_priority = 50;
    int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    if (error != 0)
        progress("measuring at normal priority (real-time refused: %s)", strerror(error));
}

static void sleepUntil(double deadline)
{
    double left = deadline - secondsNow();
    if (left > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

// Calls `call` every periodMicros from this thread and returns how long
// each measured call took, microseconds.
template <typename Call>
static std::vector<double> timeCalls(Call call, double periodMicros = kCallPeriodMicros,
                                     int measuredCalls = kMeasuredCalls)
{
    std::vector<double> micros;
    micros.reserve(measuredCalls);
    double deadline = secondsNow();
    for (int n = 0; n < kWarmUpCalls + measuredCalls; n++) {
        deadline += periodMicros / 1e6;
        timespec before, after;
        clock_gettime(CLOCK_MONOTONIC, &before);
        call();
        clock_gettime(CLOCK_MONOTONIC, &after);
        if (n >= kWarmUpCalls)
            micros.push_back((after.tv_sec - before.tv_sec) * 1e6 + (after.tv_nsec - before.tv_nsec) / 1e3);
        sleepUntil(deadline);
    }
    return micros;
}

static void printCallFigures(const std::string& what, const std::string& prefix, std::vector<double>* micros)
{
    const size_t slowest = std::max_element(micros->begin(), micros->end()) - micros->begin();
    progress("%s: slowest call %.0f us, number %zu of %zu", what.c_str(), (*micros)[slowest], slowest,
             micros->size());
    std::sort(micros->begin(), micros->end());
    const size_t count = micros->size();
    figure(prefix + "median_us", (*micros)[count / 2]);
    figure(prefix + "p999_us", (*micros)[static_cast<size_t>(std::ceil(0.999 * count)) - 1]);
    figure(prefix + "worst_us", micros->back());
    figure(prefix + "worst_pct", 100 * micros->back() / kBlockPeriodMicros);
}

// The machine's own share of the worst calls: the same pace and priority as
// the callback measurement, but a fixed piece of work that takes no lock and
// reads no file (16 blocks mixed into the output, as the mixer does, repeated
// until the call is about as long as a callback's median). On a
// virtual machine the host stops the whole guest now and then; such a stop
// shows here as it does in any callback figure.
static int measureControl()
{
    raisePriority();
    std::vector<float> output(kCycleBytes / sizeof(float));
    std::vector<float> block(output.size(), 0.25f);
    std::vector<double> micros = timeCalls([&output, &block] {
        std::fill(output.begin(), output.end(), 0.0f);
        for (int round = 0; round < kControlRounds; round++)
            for (int voice = 0; voice < kVoices; voice++)
                for (size_t i = 0; i < output.size(); i++)
                    output[i] += block[i] * (1.0f + 0.01f * voice);
        // Keep the work from being optimised away.
        asm volatile("" : : "r"(output.data()) : "memory");
    });
    printCallFigures("control", "audio.control.", &micros);
    return 0;
}

// ---- OSC arriving beside the callback: the program's port on loopback, a
// sender at kOscMessagesPerSecond, and a thread that serves the requests as
// the idle handler does. The messages are a fader's spacing goal, set again
// to the value it holds, and a query of the speed, on every voice in turn:
// the port, the queue, the actions and the replies all work, and what the
// callback mixes stays the same.

static std::atomic<bool> oscStreamEnds{false};
static std::atomic<long> oscMessagesSent{0}, oscRepliesTaken{0};

static void sendOscStream(int port)
{
    std::vector<std::vector<uint8_t>> packets;
    for (int v = 0; v < kVoices; v++) {
        const std::string voice = "/dovimar/voice/" + std::to_string(v);
        packets.push_back(oscPacket({voice + "/spacing", {{'f', kStartSpacingGoal, {}}}}));
        packets.push_back(oscPacket({voice + "/speed", {}}));
    }
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in self{}, to{};
    self.sin_family = to.sin_family = AF_INET;
    self.sin_addr.s_addr = to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    bind(sock, reinterpret_cast<sockaddr*>(&self), sizeof self);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1 / kOscMessagesPerSecond));
    auto next = std::chrono::steady_clock::now();
    char reply[kOscMostBytes];
    for (size_t n = 0; !oscStreamEnds; n++) {
        const std::vector<uint8_t>& packet = packets[n % packets.size()];
        sendto(sock, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        oscMessagesSent++;
        while (recv(sock, reply, sizeof reply, MSG_DONTWAIT) > 0)
            oscRepliesTaken++;
        next += period;
        std::this_thread::sleep_until(next);
    }
    close(sock);
}

static void serveOscStream()
{
    const int wake = controlWakeDescriptor();
    while (!oscStreamEnds) {
        pollfd wait = {wake, POLLIN, 0};
        poll(&wait, 1, kOscServeWaitMillis);
        serveControlRequests();
    }
}

static int measureCallback(const char* path, const char* formatName, const std::string& mode,
                           const char* analysed = nullptr, bool withOsc = false)
{
    const bool decoded = mode == "decoded";
    if (!decoded)
        decodeLimitBytes = 0;
    decodeQuietSeconds = 1e9;                  // no progress lines in a benchmark
    steppedDeviceSelect();
    prepareState(kVoices);

    const double startedAt = secondsNow();
    if (!runStartUpThread(path)) {
        progress("cannot play %s", path);
        return 1;
    }
    SF_INFO info = {};
    SNDFILE* probe = openSoundFile(path, &info);
    closeSoundFile(probe);
    DecodedSound* sound = soundInMemory(path, info);
    if (sound != nullptr) {
        while (!sound->ready && !sound->failed)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        figure(std::string("audio.decode.") + formatName + ".seconds", secondsNow() - startedAt);
    }

    giveVoicesLoops(kVoices, kVoices);
    startLoopSelection(path);
    // A file played from disk: the loops are heard once the reader has read
    // them ahead, as a person would hear them a moment after choosing them.
    StreamCache* cache = sound == nullptr ? streamCacheFor(path, info, nullptr) : nullptr;
    if (cache != nullptr) {
        const double fillFrom = secondsNow();
        const bool filled = streamCacheSettle(cache, kCacheFillSeconds);
        progress("%s %s: the reader %s in %.1f s", formatName, mode.c_str(),
                 filled ? "had every loop in memory" : "was still reading", secondsNow() - fillFrom);
    }
    const int64_t missedBefore = cache != nullptr ? streamCacheMissedFrames(cache) : 0;
    if (analysed != nullptr)
        startBeatAnalysis(analysed);
    std::thread oscSender, oscServer;
    if (withOsc) {
        if (!startOsc("127.0.0.1", 0))
            return 1;
        oscServer = std::thread(serveOscStream);
        oscSender = std::thread(sendOscStream, oscPort);
    }
    raisePriority();

    std::vector<float> output(kCycleBytes / sizeof(float));
    const double timedFrom = secondsNow();
    std::vector<double> micros = timeCalls([&output] { steppedDeviceCycle(output.data(), kCycleBytes); });
    if (withOsc) {
        const double seconds = secondsNow() - timedFrom;
        const long sent = oscMessagesSent, replies = oscRepliesTaken;
        oscStreamEnds = true;
        oscSender.join();
        oscServer.join();
        progress("OSC beside the callback: %ld messages in %.1f s (%.0f a second), %ld queries answered", sent,
                 seconds, sent / seconds, replies);
        figure(std::string("audio.callback.") + formatName + ".osc_per_second", sent / seconds);
    }
    progress("%s %s: the callback %s", formatName, mode.c_str(),
             cache != nullptr ? "copies what the reader thread read ahead" : "reads samples from memory");
    printCallFigures(std::string(formatName) + " " + mode,
                     std::string("audio.callback.") + formatName + (decoded ? "." : ".stream_"), &micros);
    figure(std::string(decoded ? "memory.peak_mb." : "memory.stream_peak_mb.") + formatName,
           peakResidentMegabytes());
    if (cache != nullptr)
        figure(std::string("audio.cache.") + formatName + (decoded ? "." : ".stream_") + "missed_frames",
               static_cast<double>(streamCacheMissedFrames(cache) - missedBefore));
    return 0;
}

// Sixteen voices at a real device's pace for seconds, the recording of the
// output running (recording) or not: the callback's figures, side by side in
// one run of the benchmark, and with a recording the frames it lost. The
// recording goes to a file named after soundPath in recordFolder, removed
// afterwards.
static int measureRecording(const char* soundPath, bool recording, int seconds, const std::string& recordFolder)
{
    decodeQuietSeconds = 1e9;
    steppedDeviceSelect();
    prepareState(kVoices);
    if (!runStartUpThread(soundPath)) {
        progress("cannot play %s", soundPath);
        return 1;
    }
    SF_INFO info = {};
    SNDFILE* probe = sf_open(soundPath, SFM_READ, &info);
    sf_close(probe);
    DecodedSound* sound = soundInMemory(soundPath, info);
    while (sound != nullptr && !sound->ready && !sound->failed)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    giveVoicesLoops(kVoices, kVoices);
    startLoopSelection(soundPath);
    if (recording) {
        mkdir(recordFolder.c_str(), 0755);
        startRecording(recordFolder + "/bench.wav", kRate);
        while (!recordingRuns && lastRecordingOutcome().line.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!recordingRuns) {
            progress("the recording did not start: %s", lastRecordingOutcome().line.c_str());
            return 1;
        }
    }
    raisePriority();

    std::vector<float> output(kCycleBytes / sizeof(float));
    const int calls = static_cast<int>(seconds * 1e6 / kBlockPeriodMicros);
    std::vector<double> micros =
        timeCalls([&output] { steppedDeviceCycle(output.data(), kCycleBytes); }, kBlockPeriodMicros, calls);
    printCallFigures(recording ? "16 voices, recording" : "16 voices, no recording",
                     recording ? "audio.callback.record." : "audio.callback.record.plain_", &micros);
    if (recording) {
        stopRecording();
        awaitRecordingWriters();
        const RecordingOutcome outcome = lastRecordingOutcome();
        progress("%s", outcome.line.c_str());
        figure("audio.record.lost_frames", static_cast<double>(outcome.lostFrames));
        figure("audio.record.seconds", static_cast<double>(outcome.frames) / kRate);
        unlink(outcome.path.c_str());
    }
    return 0;
}

// The settings of the overlay's example: tempo 70 %, pitch -2 st, speed +3 c.
static void alterVoices(int voices)
{
    for (int v = 0; v < voices; v++) {
        opuloid* voice = opuloidAt(v);
        voice->tempo = 0.7f;
        voice->pitch = -2.0f;
        voice->speed = steppedSpeed(1.0f, 3);
    }
}

// Eight voices looping as in the callback figures, with the device started.
static bool startEightVoices(const char* path)
{
    steppedDeviceSelect();
    prepareState(kAlteredVoices);
    if (!runStartUpThread(path)) {
        progress("cannot play %s", path);
        return false;
    }
    giveVoicesLoops(kAlteredVoices, kAlteredVoices);
    startLoopSelection(path);
    return true;
}

static int measureAltered(const char* path)
{
    if (!startEightVoices(path))
        return 1;
    raisePriority();
    std::vector<float> output(kCycleBytes / sizeof(float));
    auto cycle = [&output] { steppedDeviceCycle(output.data(), kCycleBytes); };
    std::vector<double> micros = timeCalls(cycle, kBlockPeriodMicros, kAlteredCalls);
    printCallFigures("8 neutral voices", "audio.callback.neutral8.", &micros);

    alterVoices(kAlteredVoices);
    startAlteredWorker();
    std::this_thread::sleep_for(std::chrono::duration<double>(kAlteredSettleSeconds));
    const int64_t dryBefore = alteredDryBlocks;
    micros = timeCalls(cycle, kBlockPeriodMicros, kAlteredCalls);
    printCallFigures("8 altered voices", "audio.callback.altered8.", &micros);
    figure("audio.callback.altered8.dry_blocks", static_cast<double>(alteredDryBlocks - dryBefore));
    return 0;
}

// Eight voices locked to the shared tempo, at a real device's pace; with
// Link, a session of one enabled and playing.
static int measureLocked(const char* path, const char* modeName)
{
    const SyncMode mode = syncModeNamed(modeName);
    if (mode != kSyncInternal && mode != kSyncLink) {
        progress("--locked takes internal or link, not %s", modeName);
        return 2;
    }
    if (!startEightVoices(path))
        return 1;
    std::string why;
    if (!setSyncMode(mode, &why)) {
        progress("cannot follow %s: %s", modeName, why.c_str());
        return 1;
    }
    requestSharedTempo(kLockedSharedBpm);
    requestSharedPlaying(true);
    for (int v = 0; v < kAlteredVoices; v++)
        opuloidAt(v)->lockBpm = kLockedOwnBpm;
    startAlteredWorker();
    raisePriority();
    std::this_thread::sleep_for(std::chrono::duration<double>(kAlteredSettleSeconds));
    std::vector<float> output(kCycleBytes / sizeof(float));
    // The stepped device keeps no time: each call is heard when it is made, as
    // the wav: device's are.
    auto cycle = [&output] {
        deviceSetCycleHeard(deviceMonotonicMicros());
        steppedDeviceCycle(output.data(), kCycleBytes);
    };
    const int64_t dryBefore = alteredDryBlocks;
    std::vector<double> micros = timeCalls(cycle, kBlockPeriodMicros, kAlteredCalls);
    const std::string prefix = std::string("audio.callback.locked8.") + modeName + ".";
    printCallFigures(std::string("8 locked voices, ") + modeName, prefix, &micros);
    figure(prefix + "dry_blocks", static_cast<double>(alteredDryBlocks - dryBefore));
    // Silent voices (a transport that stands) would make the figures light.
    int heard = 0;
    for (int call = 0; call < kLockedHeardCalls; call++) {
        cycle();
        sleepUntil(secondsNow() + kBlockPeriodMicros / 1e6);
        heard += std::any_of(output.begin(), output.end(), [](float sample) { return sample != 0.0f; });
    }
    progress("8 locked voices, %s: sound in %d of the %d calls after", modeName, heard, kLockedHeardCalls);
    return heard > 0 ? 0 : 1;
}

static int measureAlteredDry(const char* path)
{
    if (!startEightVoices(path))
        return 1;
    alterVoices(kAlteredVoices);
    startAlteredWorker();
    raisePriority();
    std::this_thread::sleep_for(std::chrono::duration<double>(kAlteredSettleSeconds));
    std::vector<float> output(kCycleBytes / sizeof(float));
    const char* secondsSet = getenv("DOVIMAR_BENCH_DRY_SECONDS");
    const int64_t dryBefore = alteredDryBlocks;
    double deadline = secondsNow();
    const double end = deadline + (secondsSet != nullptr ? atof(secondsSet) : kDryWatchSeconds);
    while (deadline < end) {
        deadline += kBlockPeriodMicros / 1e6;
        steppedDeviceCycle(output.data(), kCycleBytes);
        sleepUntil(deadline);
    }
    figure("audio.altered.dry_blocks", static_cast<double>(alteredDryBlocks - dryBefore));
    return 0;
}

// Music in memory as the renderers' source.
static std::vector<float> benchMusic;
static void readBenchMusic(void*, int32_t position, float* out, int frames)
{
    const int64_t count = static_cast<int64_t>(benchMusic.size() / 2);
    for (int f = 0; f < frames; f++) {
        const int64_t at = int64_t{position} + f;
        out[2 * f] = at >= 0 && at < count ? benchMusic[2 * at] : 0.0f;
        out[2 * f + 1] = at >= 0 && at < count ? benchMusic[2 * at + 1] : 0.0f;
    }
}

// The worker's CPU per altered voice, as a share of one core: eight voices
// rendered for kStretchSoundSeconds each on this thread, as an offline render
// pulls them (a pass of the worker, then one block taken from every ring).
static int measureStretchCpu(const std::string& engine)
{
    stretchEngine = engine == "r2" ? StretchEngine::faster
                    : engine == "r3" ? StretchEngine::finer : StretchEngine::finerShort;
    const int frames = 60 * kRate;
    benchMusic.assign(2 * static_cast<size_t>(frames), 0.0f);
    makeMusic(benchMusic.data(), 0, frames);
    prepareState(kAlteredVoices);
    totalFrames = frames;
    for (int v = 0; v < kAlteredVoices; v++) {
        opuloid* voice = opuloidAt(v);
        voice->stPct = 0.1f * v;
        voice->stpPct = 0.1f * v + 0.05f + 0.02f * (v % 3);
        voice->curPos = loopStartFrame(voice);
        voice->playing = true;
    }
    alterVoices(kAlteredVoices);
    const FrameSource source = {readBenchMusic, nullptr};
    std::vector<float> scratch(2 * kFramesPerCycle);
    const double cpuBefore = threadCpuSeconds();
    const int blocks = static_cast<int>(kStretchSoundSeconds * kRate / kFramesPerCycle);
    for (int block = 0; block < blocks; block++) {
        renderAlteredVoices(source, kRate, kAlteredLeadFrames);
        for (int v = 0; v < kAlteredVoices; v++)
            readAlteredBlock(v, opuloidAt(v), scratch.data(), kFramesPerCycle);
    }
    const double cpu = threadCpuSeconds() - cpuBefore;
    const double sound = static_cast<double>(blocks) * kFramesPerCycle / kRate;
    const std::string name = engine == "r3_short" ? "audio.stretch.cpu_pct_per_voice"
                                                  : "audio.stretch." + engine + ".cpu_pct_per_voice";
    figure(name, 100 * cpu / sound / kAlteredVoices);
    if (alteredDryBlocks != 0)
        progress("stretch %s: %lld blocks found a ring dry", engine.c_str(), static_cast<long long>(alteredDryBlocks.load()));
    return 0;
}

// Ten loop selections, four voices playing at a real device's pace: the CPU
// time of the ten playback threads alone, as a share of one core.
static int measureIdle(const char* path)
{
    steppedDeviceSelect();
    prepareState(kIdleSelections);
    if (!runStartUpThread(path)) {
        progress("cannot play %s", path);
        return 1;
    }
    giveVoicesLoops(kIdleSelections, kIdleVoicesPlaying);

    // The device's part is played by this thread, at the real pace, from the
    // first loop selection on.
    std::atomic<bool> stop{false};
    std::thread device([&stop] {
        std::vector<float> output(kCycleBytes / sizeof(float));
        double deadline = secondsNow();
        while (!stop) {
            deadline += kBlockPeriodMicros / 1e6;
            steppedDeviceCycle(output.data(), kCycleBytes);
            sleepUntil(deadline);
        }
    });
    std::vector<pthread_t> threads;
    for (int i = 0; i < kIdleSelections; i++)
        threads.push_back(startLoopSelection(path));
    std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSettleSeconds));

    double cpuBefore = 0, cpuAfter = 0;
    for (pthread_t thread : threads)
        cpuBefore += threadCpuSeconds(thread);
    const double wallBefore = secondsNow();
    std::this_thread::sleep_for(std::chrono::duration<double>(kIdleMeasureSeconds));
    for (pthread_t thread : threads)
        cpuAfter += threadCpuSeconds(thread);
    const double wall = secondsNow() - wallBefore;
    stop = true;
    device.join();
    figure("cpu.playback_threads.pct", 100 * (cpuAfter - cpuBefore) / wall);
    return 0;
}

// 16 voices looping through the JACK client: the slowest JACK process
// callback (which copies what the client's worker made) and the slowest
// mixer cycle on that worker (the mix of 16 voices and, with a 44.1 kHz file
// on a 48 kHz server, the conversion), each as a share of the server's
// period, and the periods the worker did not fill in time.
static int measureJack(const char* path)
{
    setenv("DOVIMAR_AUDIO", "jack", 1);
    prepareState(kVoices);
    if (!runStartUpThread(path)) {
        progress("cannot play %s through JACK", path);
        return 1;
    }
    giveVoicesLoops(kVoices, kVoices);
    pthread_t thread;
    pthread_create(&thread, nullptr, macosx_play, const_cast<char*>(path));
    const double startedAt = secondsNow();
    while (jackDeviceCounters().processCalls == 0) {
        if (secondsNow() - startedAt > 10) {
            progress("the JACK client never ran");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kJackSettleSeconds));
    jackDeviceResetWorst();
    const JackDeviceCounters before = jackDeviceCounters();
    std::this_thread::sleep_for(std::chrono::duration<double>(kJackMeasureSeconds));
    const JackDeviceCounters after = jackDeviceCounters();
    const double periodNanos = 1e9 * after.period / after.serverRate;
    progress("jack: %u frames at %.0f Hz per period, %llu periods", after.period, after.serverRate,
             static_cast<unsigned long long>(after.processCalls - before.processCalls));
    figure("audio.callback.jack.worst_pct", 100 * after.worstProcessNanos / periodNanos);
    figure("audio.callback.jack.worker_worst_pct", 100 * after.worstWorkerCycleNanos / periodNanos);
    figure("audio.jack.underruns", static_cast<double>(after.underruns - before.underruns));
    fflush(stdout);
    _exit(0);   // the playback threads and the client run on; nothing to tidy
}

// Runs this program again with arguments; true with its figure lines in
// figures when it succeeds. Its progress reaches our stderr.
static bool runChild(const std::vector<std::string>& arguments, std::string* figures)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return false;
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("audio_bench"));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    char chunk[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            figures->append(chunk, static_cast<size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a measurement kRepeats times, each in a process of its own, and prints
// every figure's median over the runs: one stall of the whole machine (the
// host taking the CPU away) then shows in one run's figures on stderr, not in
// the result. Several measurements run in turn, one run of each per round, so
// that they meet the same machine. Lost frames are a count that must stay 0:
// the largest of the runs is printed.
static bool measureInTurn(const std::vector<std::vector<std::string>>& measurements, int repeats)
{
    std::vector<std::string> names;
    std::vector<std::vector<double>> values;
    for (int round = 0; round < repeats * static_cast<int>(measurements.size()); round++) {
        const int run = round / static_cast<int>(measurements.size());
        std::string figures;
        if (!runChild(measurements[round % measurements.size()], &figures))
            return false;
        progress("run %d of %d:", run + 1, repeats);
        fprintf(stderr, "%s", figures.c_str());
        std::istringstream lines(figures);
        std::string name;
        double value;
        while (lines >> name >> value) {
            auto found = std::find(names.begin(), names.end(), name);
            if (found == names.end()) {
                names.push_back(name);
                values.emplace_back();
                found = names.end() - 1;
            }
            values[found - names.begin()].push_back(value);
        }
    }
    for (size_t i = 0; i < names.size(); i++) {
        std::vector<double>& runs = values[i];
        std::sort(runs.begin(), runs.end());
        const bool count = names[i].find("lost_frames") != std::string::npos;
        figure(names[i], count ? runs.back() : runs[runs.size() / 2]);
    }
    return true;
}

static bool measureRepeatedly(const std::vector<std::string>& arguments, int repeats)
{
    return measureInTurn({arguments}, repeats);
}

// The recording's cost and its lost frames: runs with and without it in turn.
static bool measureRecordingInTurn(const std::string& dir, const std::string& wavPath)
{
    const char* secondsSet = getenv("DOVIMAR_BENCH_RECORD_SECONDS");
    const std::string seconds = secondsSet != nullptr ? secondsSet : std::to_string(kRecordSeconds);
    progress("callback with and without a recording, %s s each", seconds.c_str());
    const std::string folder = dir + "/recordings";
    return measureInTurn({{"--recording", wavPath, "on", seconds, folder}, {"--recording", wavPath, "off", seconds, folder}},
                         kRepeats);
}

// The callback over the 5-minute WAV with OSC messages arriving and without, in turn.
static bool measureOscBesideCallback(const std::string& wavPath)
{
    progress("callback, wav, with and without %.0f OSC messages a second arriving", kOscMessagesPerSecond);
    return measureInTurn({{"--callback-with-osc", wavPath, "wav_with_osc", "decoded"},
                          {"--callback", wavPath, "wav_without_osc", "decoded"}},
                         kRepeats);
}

int main(int argc, char** argv)
{
    // Figures keep stdout; the program's own lines (Playing, frames, ...) go nowhere.
    figuresOut = dup(STDOUT_FILENO);
    int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, STDOUT_FILENO);
    close(nowhere);

    if ((argc == 5 || argc == 6) && strcmp(argv[1], "--callback") == 0)
        return measureCallback(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : nullptr);
    if (argc == 5 && strcmp(argv[1], "--callback-with-osc") == 0)
        return measureCallback(argv[2], argv[3], argv[4], nullptr, true);
    if (argc == 3 && strcmp(argv[1], "--idle") == 0)
        return measureIdle(argv[2]);
    if (argc == 2 && strcmp(argv[1], "--control") == 0)
        return measureControl();
    if (argc == 3 && strcmp(argv[1], "--jack") == 0)
        return measureJack(argv[2]);
    if (argc == 6 && strcmp(argv[1], "--recording") == 0)
        return measureRecording(argv[2], strcmp(argv[3], "on") == 0, atoi(argv[4]), argv[5]);
    if (argc == 3 && strcmp(argv[1], "--altered") == 0)
        return measureAltered(argv[2]);
    if (argc == 3 && strcmp(argv[1], "--altered-dry") == 0)
        return measureAlteredDry(argv[2]);
    if (argc == 4 && strcmp(argv[1], "--locked") == 0)
        return measureLocked(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "--locked-both") == 0)
        return measureInTurn({{"--locked", argv[2], "internal"}, {"--locked", argv[2], "link"}}, kRepeats) ? 0 : 1;
    if (argc == 3 && strcmp(argv[1], "--stretch-cpu") == 0)
        return measureStretchCpu(argv[2]);
    const bool makeOnly = argc == 3 && strcmp(argv[1], "--make") == 0;
    const bool recordOnly = argc == 3 && strcmp(argv[1], "--record") == 0;
    const bool oscOnly = argc == 3 && strcmp(argv[1], "--osc") == 0;
    if (!makeOnly && !recordOnly && !oscOnly && (argc != 2 || argv[1][0] == '-')) {
        fprintf(stderr, "usage: %s [--make | --record | --osc] DIR\n", argv[0]);
        return 2;
    }

    const std::string dir = argv[argc - 1];
    mkdir(dir.c_str(), 0755);
    bool allWell = true;
    // Made once and kept: the 3-hour compressed files take minutes to encode.
    std::vector<std::string> paths, longPaths;
    for (const Format& format : formats) {
        paths.push_back(dir + "/music-5min." + format.extension);
        longPaths.push_back(dir + "/music-3h." + format.extension);
    }
    if (oscOnly)
        return makeSoundFiles({paths[0]}, kShortSeconds) && measureOscBesideCallback(paths[0]) ? 0 : 1;
    if (!makeSoundFiles(paths, kShortSeconds) || (!recordOnly && !makeSoundFiles(longPaths, kLongSeconds)))
        return 1;
    if (makeOnly)
        return 0;
    if (recordOnly)
        return measureRecordingInTurn(dir, paths[0]) ? 0 : 1;
    progress("control: fixed work at the callback's pace");
    allWell = measureRepeatedly({"--control"}, kRepeats) && allWell;
    for (size_t f = 0; f < paths.size(); f++) {
        for (const char* mode : {"decoded", "stream"}) {
            progress("callback, %s, %s", formats[f].name, mode);
            allWell = measureRepeatedly({"--callback", paths[f], formats[f].name, mode}, kRepeats) && allWell;
        }
    }
    for (const FfmpegFormat& format : ffmpegFormats) {
        const std::string path = dir + "/music-5min." + format.name + "." + format.extension;
        if (!makeWithFfmpeg(paths[0], path, format)) {
            progress("cannot make %s with the ffmpeg command", path.c_str());
            allWell = false;
            continue;
        }
        for (const char* mode : {"decoded", "stream"}) {
            progress("callback, %s, %s", format.name, mode);
            allWell = measureRepeatedly({"--callback", path, format.name, mode}, kRepeats) && allWell;
        }
    }
    for (size_t f = 0; f < longPaths.size(); f++) {
        const std::string name = std::string(formats[f].name) + "_3h";
        progress("callback, %s", name.c_str());
        allWell = measureRepeatedly({"--callback", longPaths[f], name, "decoded"}, kRepeats) && allWell;
    }
    // The beat analysis of the 3-hour FLAC (about 40 s of a core) beside the
    // callback over the 5-minute WAV, against the same without it, in turn.
    progress("callback, wav, with and without the beat analysis running");
    allWell = measureInTurn({{"--callback", paths[0], "wav_beside_beats", "decoded", longPaths[1]},
                             {"--callback", paths[0], "wav_beside_nothing", "decoded"}},
                            kRepeats) &&
              allWell;
    allWell = measureOscBesideCallback(paths[0]) && allWell;
    progress("playback threads' CPU");
    allWell = measureRepeatedly({"--idle", paths[0]}, kRepeats) && allWell;
    if (getenv("JACK_DEFAULT_SERVER") != nullptr) {
        progress("16 voices through the JACK client");
        allWell = measureRepeatedly({"--jack", paths[0]}, kRepeats) && allWell;
    } else {
        progress("no JACK server named in JACK_DEFAULT_SERVER: no JACK figures");
    }
    progress("callback: 8 neutral voices, then the same at their own tempo, pitch and speed");
    allWell = measureRepeatedly({"--altered", paths[0]}, kRepeats) && allWell;
    // The engine the program uses beside Rubber Band's R3 standard and R2,
    // their runs in turn, so that the three meet the same machine.
    progress("stretcher's CPU per voice, r3_short, r3 and r2 in turn");
    allWell = measureInTurn({{"--stretch-cpu", "r3_short"}, {"--stretch-cpu", "r3"}, {"--stretch-cpu", "r2"}},
                            kRepeats) &&
              allWell;
    return allWell ? 0 : 1;
}
