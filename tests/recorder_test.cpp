// SPDX-License-Identifier: GPL-3.0-or-later
// The recording of what is heard, over the stepped device: the file holds
// exactly the buffers the device was handed, a full ring loses whole cycles
// and counts them, time without output is counted and left out, and every
// failure stops with the system's own words and leaves a valid file; and the
// ring between the device and the writer on its own.
#include "audio/recorder.h"
#include "audio/sample_ring.h"
#include "audio_fixtures.h"
#include "core/state.h"

#include <chrono>
#include <glob.h>
#include <regex>
#include <set>
#include <thread>

constexpr int kRecordRate = 22050;     // the rate every test of this binary starts the stream at

// The registration these tests start: every sample it hands the device
// carries its own running index (exact in float up to 2^24).
static std::atomic<int64_t> nextSample{0};

static DeviceStatus countingOutput(AudioDeviceId, const void*, const OutputBufferList*, const void*,
                                   OutputBufferList* output, const void*, void*)
{
    auto* samples = static_cast<float*>(output->mBuffers[0].mData);
    for (uint32_t s = 0; s < output->mBuffers[0].mDataByteSize / sizeof(float); s++)
        samples[s] = static_cast<float>(nextSample++);
    return 0;
}

template <typename Condition>
static bool within(double seconds, Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class Recorder : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(steppedDeviceSelect());
        steppedDeviceReset();
        AudioDeviceId device = 0;
        ASSERT_EQ(deviceGetDefaultOutput(&device), 0);
        StreamFormat format;
        ASSERT_EQ(deviceGetStreamFormat(device, &format), 0);
        format.mSampleRate = kRecordRate;
        ASSERT_EQ(deviceSetStreamFormat(device, &format), 0);
        ASSERT_EQ(deviceAddIOProc(device, countingOutput, this), 0);
        ASSERT_EQ(deviceStart(device, countingOutput, this), 0);
        nextSample = 0;
        work.enter();
        setvbuf(stdout, nullptr, _IONBF, 0);
    }
    void TearDown() override
    {
        stopRecording();
        awaitRecordingWriters();
        work.leave();
    }
    // Starts a recording over source and waits until it takes the device's cycles.
    static void record(const std::string& source, int rate = kRecordRate)
    {
        ASSERT_TRUE(startRecording(source, rate));
        ASSERT_TRUE(within(10, [] { return recordingRuns.load(); })) << "the writer never took the device";
    }
    // Runs cycles of frames frames each; returns the samples handed to the device.
    static std::vector<float> cycles(int count, uint32_t frames)
    {
        std::vector<float> all, buffer(frames * kOutputChannels);
        for (int c = 0; c < count; c++) {
            steppedDeviceCycle(buffer.data(), frames * kOutputFrameBytes);
            all.insert(all.end(), buffer.begin(), buffer.end());
        }
        return all;
    }
    static RecordingOutcome stopAndWait()
    {
        stopRecording();
        awaitRecordingWriters();
        return lastRecordingOutcome();
    }
    TempDir dir;                      // beside the sound file
    WorkFolder work;                  // the current folder
};

// Every sample handed to the device after the registration filled it, in
// cycles of any size, is in the file bit for bit, at the rate asked, two
// channels of 32-bit float; the file lies beside the sound file, named after
// it with the date and time; the lines say where and how long.
TEST_F(Recorder, FileHoldsExactlyTheSamplesHandedToTheDevice)
{
    const std::string source = dir.file("song.flac");
    testing::internal::CaptureStdout();
    record(source);
    std::vector<float> handed = cycles(40, 512);
    for (uint32_t frames : {256u, 1024u, 3u, 512u}) {
        std::vector<float> more = cycles(5, frames);
        handed.insert(handed.end(), more.begin(), more.end());
    }
    const RecordingOutcome outcome = stopAndWait();
    const std::string printed = testing::internal::GetCapturedStdout();

    const int64_t frames = static_cast<int64_t>(handed.size()) / kOutputChannels;
    EXPECT_TRUE(std::regex_match(outcome.path, std::regex(dir.path + "/song-rec-\\d{4}-\\d\\d-\\d\\d-\\d{6}\\.wav")))
        << outcome.path;
    char length[32];
    snprintf(length, sizeof length, "0:01.%03d", static_cast<int>(frames * 1000 / kRecordRate % 1000));
    EXPECT_EQ(printed, "Recording to " + outcome.path + "\nRecording stopped: " + outcome.path + ": " + length +
                           " (" + std::to_string(frames) + " frames), 0 frames lost\n");
    EXPECT_EQ(outcome.frames, frames);
    SF_INFO info;
    const std::vector<float> recorded = samplesOf(outcome.path, &info);
    EXPECT_EQ(info.samplerate, kRecordRate);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    ASSERT_EQ(recorded.size(), handed.size());
    for (size_t s = 0; s < handed.size(); s++)
        ASSERT_EQ(recorded[s], handed[s]) << "sample " << s;
    EXPECT_FALSE(recordingRuns);
}

// The file is a valid WAV all along: while the recording still runs, a reader
// finds in it the frames handed so far, bit for bit, as a recording killed
// then would leave it.
TEST_F(Recorder, TheFileReadsWhileItIsStillBeingWritten)
{
    testing::internal::CaptureStdout();
    record(dir.file("song.wav"));
    glob_t found = {};
    const bool made = glob(dir.file("song-rec-*.wav").c_str(), 0, nullptr, &found) == 0;
    const std::string path = made ? found.gl_pathv[0] : "";
    globfree(&found);
    std::vector<float> handed, recorded;
    bool running = true;
    for (int batch = 0; batch < 2 && made && recorded == handed && running; batch++) {
        const std::vector<float> more = cycles(20, 512);
        handed.insert(handed.end(), more.begin(), more.end());
        // The writer wakes every 100 ms; a reader may meet its header half
        // brought up to date, so it reads again.
        within(5, [&] {
            SF_INFO info = {};
            SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
            if (file == nullptr || info.channels != kOutputChannels) {
                sf_close(file);
                return false;
            }
            recorded.assign(static_cast<size_t>(info.frames) * info.channels, 0.0f);
            if (sf_readf_float(file, recorded.data(), info.frames) != info.frames)
                recorded.clear();
            sf_close(file);
            return recorded.size() == handed.size();
        });
        running = recordingRuns;
    }
    stopAndWait();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(made) << "no recording in " << dir.path;
    EXPECT_TRUE(running) << "the recording stopped by itself";
    ASSERT_EQ(recorded.size(), handed.size()) << "frames read while the recording runs";
    EXPECT_EQ(recorded, handed);
}

// A recording's file never replaces another: the next free name is taken.
TEST_F(Recorder, NeverOverwritesAFile)
{
    const std::string source = dir.file("song.wav");
    const time_t now = time(nullptr);
    std::set<std::string> existing;
    for (time_t t = now; t < now + 5; t++) {
        const std::string taken = recordingPath(dir.path, source, t, 1);
        std::system(("echo keep > '" + taken + "'").c_str());
        existing.insert(taken);
    }
    testing::internal::CaptureStdout();
    record(source);
    cycles(4, 512);
    const RecordingOutcome outcome = stopAndWait();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(existing.count(outcome.path.substr(0, outcome.path.size() - 6) + ".wav"), 1u) << outcome.path;
    EXPECT_EQ(outcome.path.substr(outcome.path.size() - 6), "-2.wav");
    for (const std::string& kept : existing) {
        SF_INFO info = {};
        EXPECT_EQ(sf_open(kept.c_str(), SFM_READ, &info), nullptr) << kept << " was overwritten";
    }
    EXPECT_EQ(infoOf(outcome.path).frames, 4 * 512);
}

// A writer that cannot keep up never holds the device back: the cycles that
// do not fit the ring are left out whole and counted, and the file holds the
// others in order.
TEST_F(Recorder, FullRingLosesWholeCyclesAndCountsThem)
{
    constexpr int kTinyRate = 1000;            // a ring of 4096 frames
    constexpr int kCycles = 200;               // 102400 frames, pushed far faster than the writer wakes
    testing::internal::CaptureStdout();
    record(dir.file("song.wav"), kTinyRate);
    const auto before = std::chrono::steady_clock::now();
    cycles(kCycles, 512);
    const double pushSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    const RecordingOutcome outcome = stopAndWait();
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_GT(outcome.lostFrames, 0u);
    EXPECT_EQ(outcome.lostFrames % 512, 0u);
    EXPECT_EQ(outcome.frames + static_cast<int64_t>(outcome.lostFrames), kCycles * 512);
    EXPECT_NE(printed.find(", " + std::to_string(outcome.lostFrames) + " frames lost\n"), std::string::npos)
        << printed;
    EXPECT_LT(pushSeconds, 0.5) << "the device's thread was held back";
    SF_INFO info;
    const std::vector<float> recorded = samplesOf(outcome.path, &info);
    ASSERT_EQ(static_cast<int64_t>(recorded.size()), outcome.frames * 2);
    for (size_t cycle = 0; cycle < recorded.size() / 1024; cycle++) {
        const float first = recorded[cycle * 1024];
        ASSERT_EQ(static_cast<int64_t>(first) % 1024, 0) << "cycle " << cycle << " is not a whole one";
        for (size_t s = 1; s < 1024; s++)
            ASSERT_EQ(recorded[cycle * 1024 + s], first + s) << "cycle " << cycle;
        if (cycle > 0) {
            ASSERT_GT(first, recorded[cycle * 1024 - 1]) << "cycles out of order";
        }
    }
}

// The device stops calling (its output gone) and comes back: the time
// between is counted, not recorded.
TEST_F(Recorder, TimeWithoutOutputIsCountedAndLeftOut)
{
    testing::internal::CaptureStdout();
    record(dir.file("song.wav"));
    const std::vector<float> first = cycles(10, 512);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const std::vector<float> second = cycles(10, 512);
    const RecordingOutcome outcome = stopAndWait();
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_GT(outcome.gapSeconds, 1.0);
    EXPECT_LT(outcome.gapSeconds, 3.0);
    EXPECT_EQ(outcome.lostFrames, 0u);
    EXPECT_TRUE(std::regex_search(printed, std::regex(", 0 frames lost, \\d\\.\\d s without sound output left out\n")))
        << printed;
    SF_INFO info;
    const std::vector<float> recorded = samplesOf(outcome.path, &info);
    std::vector<float> handed = first;
    handed.insert(handed.end(), second.begin(), second.end());
    EXPECT_EQ(recorded, handed);
}

// A folder that cannot be written: the current folder instead, and when that
// one cannot be either, one line with both reasons and no file. A full disk
// stops the recording with the system's words; what was written stays valid.
TEST_F(Recorder, UnwritableFolderAndFullDiskSayWhyAndKeepWhatWasWritten)
{
    const std::string beside = dir.file("beside");
    if (!work.mountTmpfs(beside, "ro,size=1m"))
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string source = beside + "/song.wav";

    testing::internal::CaptureStdout();
    record(source);
    cycles(4, 512);
    RecordingOutcome outcome = stopAndWait();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome.path.rfind("./song-rec-", 0), 0u) << outcome.path;
    EXPECT_EQ(infoOf(outcome.path).frames, 4 * 512);

    ASSERT_TRUE(work.mountTmpfs(work.path + "/ro", "ro,size=1m"));
    ASSERT_EQ(chdir((work.path + "/ro").c_str()), 0);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(startRecording(source, kRecordRate));
    awaitRecordingWriters();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Recording not started: folder not writable: " + beside +
                                                          ": Read-only file system; .: Read-only file system\n");
    EXPECT_FALSE(recordingRuns);

    // 1 MB of disk: 131072 frames, about 6 s at this rate, all of which the ring holds.
    const std::string full = dir.file("full");
    ASSERT_TRUE(work.mountTmpfs(full, "size=1m"));
    testing::internal::CaptureStdout();
    record(full + "/song.wav");
    const std::vector<float> handed = cycles(300, 512);
    awaitRecordingWriters();
    const std::string printed = testing::internal::GetCapturedStdout();
    outcome = lastRecordingOutcome();
    EXPECT_TRUE(outcome.failed);
    EXPECT_FALSE(recordingRuns);
    EXPECT_TRUE(std::regex_match(printed, std::regex("Recording to (.*)\nRecording stopped: cannot write \\1: No space "
                                                     "left on device; 0:0\\d\\.\\d{3} \\(\\d+ frames\\) kept\n")))
        << printed;
    SF_INFO info;
    const std::vector<float> recorded = samplesOf(outcome.path, &info);
    EXPECT_EQ(static_cast<int64_t>(info.frames), outcome.frames);
    EXPECT_GT(info.frames, 100000);
    ASSERT_LE(recorded.size(), handed.size());
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), handed.begin())) << "the kept frames are not the first";
}

// ---- The ring between the device and the writer, alone. Small capacities,
// each started at every place round the ring so that pushes wrap, filled to
// every level, then offered pushes of every size around the room left: one
// that fits is taken whole and comes out in order, one that does not is
// refused with nothing pushed. Each frame carries its own index, the right
// channel half a frame apart, so a lost, doubled or swapped sample shows.

static void pushCounted(SampleRing* ring, uint64_t frames, uint64_t* next, bool* taken)
{
    // Never empty: even a push of no frames hands the ring a real address.
    std::vector<float> samples(kOutputChannels * std::max<uint64_t>(frames, 1));
    for (uint64_t f = 0; f < frames; f++) {
        samples[f * kOutputChannels] = static_cast<float>(*next + f);
        samples[f * kOutputChannels + 1] = static_cast<float>(*next + f) + 0.5f;
    }
    *taken = ringPush(ring, samples.data(), frames);
    if (*taken)
        *next += frames;
}

// Everything ready, taken piece by piece as the writer takes it.
static std::vector<float> takeAll(SampleRing* ring)
{
    std::vector<float> all;
    const float* from;
    while (const uint64_t frames = ringReadable(ring, &from)) {
        all.insert(all.end(), from, from + frames * kOutputChannels);
        ringRelease(ring, frames);
    }
    return all;
}

TEST(SampleRing, TakesAPushExactlyWhenItFits)
{
    for (const uint64_t asked : {1, 2, 3, 8}) {
        SampleRing ring;
        ringMake(&ring, asked);
        const uint64_t capacity = ring.capacity;
        ASSERT_GE(capacity, asked);
        for (uint64_t start = 0; start < capacity; start++)
            for (uint64_t fill = 0; fill <= capacity; fill++)
                for (uint64_t size = 0; size <= capacity - fill + 2; size++) {
                    const std::string where = "capacity " + std::to_string(capacity) + ", start " +
                                              std::to_string(start) + ", fill " + std::to_string(fill) +
                                              ", push " + std::to_string(size);
                    ringMake(&ring, asked);
                    uint64_t next = 0;
                    bool taken;
                    pushCounted(&ring, start, &next, &taken);
                    ringRelease(&ring, start);
                    const uint64_t first = next;
                    pushCounted(&ring, fill, &next, &taken);
                    ASSERT_TRUE(taken) << where;
                    pushCounted(&ring, size, &next, &taken);
                    EXPECT_EQ(taken, size <= capacity - fill) << where;
                    const std::vector<float> out = takeAll(&ring);
                    ASSERT_EQ(out.size(), (next - first) * kOutputChannels) << where;
                    for (uint64_t f = 0; f < next - first; f++) {
                        ASSERT_EQ(out[f * kOutputChannels], static_cast<float>(first + f)) << where;
                        ASSERT_EQ(out[f * kOutputChannels + 1], static_cast<float>(first + f) + 0.5f) << where;
                    }
                }
    }
}
