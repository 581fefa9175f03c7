// SPDX-License-Identifier: GPL-3.0-or-later
// The recording of what is heard (see recorder.h).
//
// Threads: the main thread starts and stops; the device's thread runs
// takeCycle through the device layer's cycle tap; each recording has a writer
// thread that opens the file, drains the ring into it and closes it.
//
// Handing over between the device's thread and the others: the tap reads
// `current` inside a count of taps running. Whoever detaches a recording
// (main on stop, its writer on a write failure) clears `current` and then
// waits for that count to reach zero, so no tap still holds the recording
// once it is drained for the last time.
#include "audio/recorder.h"

#include "audio/file_places.h"
#include "audio/sample_ring.h"
#include "core/state.h"
#include "output/device.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

// The ring holds at least 4 s of sound (rounded up to a power of two frames,
// 5.9 s at 44.1 kHz): the writer wakes every 100 ms, and 4 s covers a disk
// that stalls for seconds (a sync on a busy disk) before a frame is lost.
constexpr double kRingSeconds = 4;
constexpr auto kWriterPeriod = std::chrono::milliseconds(100);
// The header is brought up to date after every batch the writer writes; the
// file is synced to the disk at least this often, so a power cut loses at
// most about this much (a kill loses nothing the header counted).
constexpr int64_t kSyncNanos = 1000000000;
// A pause between two cycles longer than this is counted as time while no
// output ran: far above a device's scheduling jitter, far below the time a
// sound server takes to come back.
constexpr int64_t kGapNanos = 500000000;
constexpr int kMaxNameTries = 1000;
constexpr int64_t kNanosPerSecond = 1000000000;
constexpr const char* kNotStartedPrefix = "Recording not started";

struct Recording {
    std::string source;
    int rate = 0;                                  // frames per second
    SampleRing ring;
    // Device's thread writes; the writer reads at the end.
    std::atomic<uint64_t> lostFrames{0};
    std::atomic<int64_t> framesTaken{0};
    std::atomic<int64_t> lastCycleNanos{0};        // monotonic
    std::atomic<int64_t> gapNanos{0};
    // Main asks, the writer answers.
    std::mutex wakeLock;
    std::condition_variable wake;
    std::atomic<bool> stopAsked{false};
    std::atomic<bool> finished{false};
};

static std::atomic<Recording*> current{nullptr};
static std::atomic<int> tapsRunning{0};

// Main thread only: the recording the key last started.
static std::shared_ptr<Recording> lastStarted;

// Writers running, and what the last one left.
static std::mutex writersLock;
static std::condition_variable writersDone;
static int writersRunning = 0;
static RecordingOutcome lastOutcome;

static int64_t nanosNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * kNanosPerSecond + now.tv_nsec;
}

// ---- The device's thread.

// The cycle tap: copies the buffer into the ring, never waits. A cycle that
// does not fit is lost whole and counted.
static void takeCycle(const float* samples, uint32_t bytes)
{
    tapsRunning.fetch_add(1);
    if (Recording* recording = current.load()) {
        const uint64_t frames = bytes / kOutputFrameBytes;
        const int64_t now = nanosNow();
        const int64_t since = now - recording->lastCycleNanos.load(std::memory_order_relaxed);
        if (since > kGapNanos)
            recording->gapNanos.fetch_add(since - static_cast<int64_t>(frames * kNanosPerSecond / recording->rate));
        recording->lastCycleNanos.store(now, std::memory_order_relaxed);
        if (ringPush(&recording->ring, samples, frames)) {
            recordingFrames.store(recording->framesTaken.fetch_add(frames) + frames);
        } else {
            recording->lostFrames.fetch_add(frames);
        }
    }
    tapsRunning.fetch_sub(1);
}

// ---- Detaching, from main or the writer.

// Takes recording off the device's thread; true for the caller that did.
static bool detach(Recording* recording)
{
    Recording* expected = recording;
    const bool detached = current.compare_exchange_strong(expected, nullptr);
    if (detached)
        recordingRuns = false;
    while (tapsRunning.load() != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return detached;
}

// ---- Names.

std::string recordingPath(const std::string& folder, const std::string& source, time_t time, int attempt)
{
    tm local;
    localtime_r(&time, &local);
    char stamp[64];
    strftime(stamp, sizeof stamp, "-rec-%Y-%m-%d-%H%M%S", &local);
    std::string path = folder + "/" + stemOf(source) + stamp;
    if (attempt > 1) {
        path += '-';
        path += std::to_string(attempt);
    }
    return path + ".wav";
}

// Creates the recording's file in folder under the first free name, never
// over an existing one; -1 with errno when it cannot.
static int createRecordingFile(const std::string& folder, const std::string& source, time_t time,
                               std::string* path)
{
    for (int attempt = 1; attempt <= kMaxNameTries; attempt++) {
        *path = recordingPath(folder, source, time, attempt);
        int fd = open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// ---- The writer.

// frames at rate as m:ss.mmm, the minutes unbounded, milliseconds truncated.
static std::string lengthText(int64_t frames, int rate)
{
    const long long millis = frames * 1000 / rate;
    char text[64];
    snprintf(text, sizeof text, "%lld:%02lld.%03lld", millis / 60000, millis / 1000 % 60, millis % 1000);
    return text;
}

// Off the device already (or never on it): the ring can go.
static void finish(Recording* recording, RecordingOutcome outcome)
{
    recording->ring.samples.reset();
    printf("%s\n", outcome.line.c_str());
    fflush(stdout);
    recording->finished = true;
    std::lock_guard<std::mutex> hold(writersLock);
    lastOutcome = std::move(outcome);
    writersRunning--;
    writersDone.notify_all();
}

// Writes what the ring holds; false on a write failure.
static bool drain(Recording* recording, SNDFILE* file, int64_t* framesWritten)
{
    const float* from = nullptr;
    while (uint64_t ready = ringReadable(&recording->ring, &from)) {
        const sf_count_t written = sf_writef_float(file, from, static_cast<sf_count_t>(ready));
        *framesWritten += std::max<sf_count_t>(written, 0);
        if (written != static_cast<sf_count_t>(ready))
            return false;
        ringRelease(&recording->ring, ready);
    }
    return true;
}

static void writeRecording(std::shared_ptr<Recording> recording)
{
    RecordingOutcome outcome;
    const int rate = recording->rate;
    OutputFile output;
    std::string folder;
    const time_t startTime = time(nullptr);
    std::string failure = openBesideOrHere(
        recording->source, kNotStartedPrefix,
        [&](const std::string& in) { return createRecordingFile(in, recording->source, startTime, &outcome.path); },
        &output.fd, &folder);
    if (!failure.empty()) {
        outcome.path.clear();
        outcome.line = failure;
        outcome.failed = true;
        return finish(recording.get(), outcome);
    }
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = kOutputChannels;
    info.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
    SF_VIRTUAL_IO io = outputFileIo();
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &output);
    if (file == nullptr) {
        outcome.line = std::string(kNotStartedPrefix) + ": cannot write " + outcome.path + ": " +
                       (output.error != 0 ? strerror(output.error) : sf_strerror(nullptr));
        outcome.failed = true;
        close(output.fd);
        unlink(outcome.path.c_str());
        outcome.path.clear();
        return finish(recording.get(), outcome);
    }
    // A plain WAV while it fits one, RF64 past 4 GiB.
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    const off_t dataOffset = lseek(output.fd, 0, SEEK_END);

    // On the device from here on.
    const int64_t startNanos = nanosNow();
    recording->lastCycleNanos.store(startNanos);
    Recording* none = nullptr;
    // Never over a later recording that got there first (this one was stopped meanwhile).
    if (!recording->stopAsked && current.compare_exchange_strong(none, recording.get())) {
        recordingFrames = 0;
        recordingRate = rate;
        recordingRuns = true;
        deviceSetCycleTap(takeCycle);
        // Main may have asked to stop just before the exchange; it found nothing to detach.
        if (recording->stopAsked)
            detach(recording.get());
    }
    printf("Recording to %s\n", outcome.path.c_str());
    fflush(stdout);

    int64_t framesWritten = 0;
    int64_t lastSync = startNanos;
    bool writeFailed = false;
    for (;;) {
        const bool stopping = recording->stopAsked.load();
        if (stopping)
            detach(recording.get());   // already done by main; the ring now holds the very last cycle
        const int64_t before = framesWritten;
        writeFailed = !drain(recording.get(), file, &framesWritten);
        if (writeFailed || stopping)
            break;
        if (framesWritten != before)
            sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        if (nanosNow() - lastSync >= kSyncNanos) {
            fdatasync(output.fd);
            lastSync = nanosNow();
        }
        std::unique_lock<std::mutex> hold(recording->wakeLock);
        recording->wake.wait_for(hold, kWriterPeriod, [&] { return recording->stopAsked.load(); });
    }

    const int64_t endNanos = nanosNow();
    if (writeFailed) {
        detach(recording.get());
        // A write cut short leaves part of a frame: the file keeps the whole frames.
        const int error = output.error != 0 ? output.error : EIO;
        const int cut = ftruncate(output.fd, dataOffset + framesWritten * kOutputFrameBytes);
        (void)cut;   // shrinking needs no room; should it fail, the header still counts whole frames
        outcome.failed = true;
        outcome.line = "Recording stopped: cannot write " + outcome.path + ": " + strerror(error) + "; " +
                       lengthText(framesWritten, rate) + " (" + std::to_string(framesWritten) + " frames) kept";
    }
    // Time without output up to the stop, when none came back before it.
    const int64_t since = endNanos - recording->lastCycleNanos.load();
    if (since > kGapNanos)
        recording->gapNanos.fetch_add(since);
    sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    sf_close(file);
    fsync(output.fd);
    close(output.fd);

    outcome.frames = framesWritten;
    outcome.lostFrames = recording->lostFrames.load();
    outcome.gapSeconds = static_cast<double>(recording->gapNanos.load()) / kNanosPerSecond;
    if (!writeFailed) {
        char gap[96] = "";
        if (outcome.gapSeconds > 0)
            snprintf(gap, sizeof gap, ", %.1f s without sound output left out", outcome.gapSeconds);
        outcome.line = "Recording stopped: " + outcome.path + ": " + lengthText(framesWritten, rate) + " (" +
                       std::to_string(framesWritten) + " frames), " + std::to_string(outcome.lostFrames) +
                       " frames lost" + gap;
    }
    finish(recording.get(), outcome);
}

// ---- Main thread.

bool startRecording(const std::string& source, int rate)
{
    if (lastStarted && !lastStarted->stopAsked && !lastStarted->finished)
        return false;
    auto recording = std::make_shared<Recording>();
    recording->source = source;
    recording->rate = rate;
    {
        std::lock_guard<std::mutex> hold(writersLock);
        writersRunning++;
    }
    try {
        ringMake(&recording->ring, static_cast<uint64_t>(std::ceil(kRingSeconds * rate)));
        std::thread(writeRecording, recording).detach();
    } catch (const std::exception& error) {   // no memory for the ring, or no thread
        printf("%s: %s\n", kNotStartedPrefix, error.what());
        std::lock_guard<std::mutex> hold(writersLock);
        writersRunning--;
        writersDone.notify_all();
        return false;
    }
    lastStarted = recording;
    return true;
}

void stopRecording()
{
    if (!lastStarted || lastStarted->stopAsked)
        return;
    // Off the device first, so the last frame taken is the one before the key.
    lastStarted->stopAsked = true;
    detach(lastStarted.get());
    std::lock_guard<std::mutex> hold(lastStarted->wakeLock);
    lastStarted->wake.notify_all();
}

void toggleRecordingOfOutput()
{
    if (lastStarted && !lastStarted->stopAsked && !lastStarted->finished) {
        stopRecording();
        return;
    }
    const double deviceRate = deviceStreamRate();
    const int rate = deviceRate > 0 ? static_cast<int>(std::lround(deviceRate)) : fileSampleRate.load();
    if (filename == nullptr || rate <= 0) {
        printf("%s: the sound file is not open\n", kNotStartedPrefix);
        return;
    }
    startRecording(filename, rate);
}

void awaitRecordingWriters()
{
    std::unique_lock<std::mutex> hold(writersLock);
    writersDone.wait(hold, [] { return writersRunning == 0; });
}

RecordingOutcome lastRecordingOutcome()
{
    std::lock_guard<std::mutex> hold(writersLock);
    return lastOutcome;
}
