// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers of the audio unit tests: generated sound files and their
// samples read back, a clean state for the opuloids the tests use, a test
// over the stepped device, a current folder of a test's own with tmpfs
// mounts, and a playback thread run to its end with its printed lines
// captured.
#pragma once

#include "output/device_stepped.h"
#include "audio/mixer.h"
#include "audio/play_source.h"
#include "audio/playback.h"
#include "audio/sound_file.h"
#include "core/beats.h"
#include "core/state.h"
#include "support/sound_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

constexpr float kRightOffset = 0.5f;   // right channel of frame i holds i + 0.5

// A directory of its own for the files one test writes, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/dovimar-audio-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// The current folder of one test: a folder of its own, entered in the
// fixture's SetUp and left in its TearDown, with tmpfs mounts (below it or
// anywhere) for the cases of a folder that cannot be written and a full
// disk, unmounted on leaving, the last made first.
class WorkFolder : public TempDir {
public:
    void enter()
    {
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        startFolder = here;
        ASSERT_EQ(chdir(path.c_str()), 0);
    }
    void leave()
    {
        EXPECT_EQ(chdir(startFolder.c_str()), 0);
        for (const std::string& mount : mounts)
            std::system(("umount '" + mount + "'").c_str());
        mounts.clear();
    }
    // A fresh tmpfs at folder with the options; false when mounting is not allowed here.
    bool mountTmpfs(const std::string& folder, const std::string& options)
    {
        std::system(("mkdir -p '" + folder + "'").c_str());
        if (std::system(("mount -t tmpfs -o " + options + " tmpfs '" + folder + "' 2>/dev/null").c_str()) != 0)
            return false;
        mounts.insert(mounts.begin(), folder);
        return true;
    }

private:
    std::string startFolder;
    std::vector<std::string> mounts;
};

// A new sound file of the given format (libsndfile's codes) holding samples,
// channels interleaved: floats, or ints at full scale 2^31 for exact PCM.
template <typename Sample>
inline void writeSoundFile(const std::string& path, int format, int rate, int channels,
                           const std::vector<Sample>& samples)
{
    std::string why;
    ASSERT_TRUE(writeSoundFileOf(path, format, rate, channels, samples, &why)) << path << ": " << why;
}

// A float WAV whose samples tell their own frame index: frame i holds i in
// channel 0, i + 0.5 in channel 1 and i + 1 in channel 2, as far as it has them.
inline void writeFrameIndexWav(const std::string& path, int frames, int channels, int rate)
{
    std::vector<float> samples(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            samples[static_cast<size_t>(i) * channels + c] = static_cast<float>(i) + c * kRightOffset;
    writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, channels, samples);
}

inline void initLockOnce()
{
    static bool ready = [] { return pthread_mutex_init(&curPosLock, nullptr) == 0; }();
    ASSERT_TRUE(ready);
}

// At least count opuloids, every one of them (those other tests made
// included) back to its creation values, and the globals the mixer reads at
// their start values.
inline void resetVoices(int count)
{
    initLockOnce();
    if (opuloidCount() == 0)
        createFirstOpuloid();
    while (opuloidCount() < count)
        createAddedOpuloid();
    for (int i = 0; i < opuloidCount(); i++) {
        opuloid* voice = opuloidAt(i);
        voice->playing = false;
        voice->endPos = 0;
        voice->curPos = 0;
        voice->stBar = -1;
        voice->stpBar = -1;
        voice->stPct = 0;
        voice->stpPct = 0;
        voice->spacing = 0;
    }
    solo = true;
    selectedOp = 0;
    bufInc = 512;
}

// A test of playback threads over the stepped device: two voices at their
// creation values and no file's facts yet, put back after the test.
class SteppedPlaybackTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(steppedDeviceSelect());
        steppedDeviceReset();
        resetVoices(2);
        totalFrames = 0;
        objs = 0;
    }
    void TearDown() override
    {
        steppedDeviceReset();
        resetVoices(2);
    }
    TempDir dir;
};

// Puts a voice at position with no loop end in reach, so that no supervising
// loop left running by another test puts it back.
inline void placeVoice(int index, int32_t position, bool playing)
{
    opuloid* voice = opuloidAt(index);
    voice->endPos = INT32_MAX;
    voice->curPos = position;
    voice->playing = playing;
}

inline int openDescriptors()
{
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (readdir(fds) != nullptr)
        count++;
    closedir(fds);
    return count;
}

// Open descriptors that name path.
inline int descriptorsOn(const std::string& path)
{
    int count = 0;
    for (int fd = 0; fd < 1024; fd++) {
        char target[4096];
        ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, length) == path)
            count++;
    }
    return count;
}

// Which code opens a file a test reads back: libsndfile itself, or the
// program's own opening path (FFmpeg's formats too).
enum class OpenedBy { libsndfile, program };

// Every sample of a file, channels interleaved, as ints (PCM, full scale
// 2^31) or floats, with its information.
template <typename Sample = float>
inline std::vector<Sample> samplesOf(const std::string& path, SF_INFO* info, OpenedBy opener = OpenedBy::libsndfile)
{
    *info = {};
    const bool program = opener == OpenedBy::program;
    SNDFILE* file = program ? openSoundFile(path.c_str(), info) : sf_open(path.c_str(), SFM_READ, info);
    EXPECT_NE(file, nullptr) << path << ": " << (program ? soundFileError() : sf_strerror(nullptr));
    if (file == nullptr)
        return {};
    std::vector<Sample> samples(static_cast<size_t>(info->frames) * info->channels);
    if constexpr (std::is_same_v<Sample, int>)
        EXPECT_EQ(sf_readf_int(file, samples.data(), info->frames), info->frames) << path;
    else
        EXPECT_EQ(sf_readf_float(file, samples.data(), info->frames), info->frames) << path;
    if (program)
        closeSoundFile(file);
    else
        sf_close(file);
    return samples;
}

// What the file's header says of it.
inline SF_INFO infoOf(const std::string& path)
{
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_close(file);
    return info;
}

// A finished analysis of a steady tempo: a beat every 60 / bpm seconds from
// firstBeat to the end of frames, with full confidence.
inline BeatAnalysis steadyBeatAnalysis(int32_t rate, int64_t frames, double bpm, int64_t firstBeat)
{
    BeatAnalysis analysis;
    analysis.sampleRate = rate;
    analysis.frames = analysis.framesDone = frames;
    analysis.complete = analysis.steady = true;
    analysis.bpm = bpm;
    analysis.confidence = 1;
    const int64_t beatFrames = std::llround(60.0 * rate / bpm);
    for (int64_t beat = firstBeat; beat < frames; beat += beatFrames)
        analysis.beats.push_back(beat);
    return analysis;
}

// Starts macosx_play over path on a thread of its own, which never ends (the
// stepped device stands in for the output), and waits until it has started
// the device or 10 s have passed; returns what it printed.
inline std::string startSupervisingThread(const std::string& path)
{
    const int starts = steppedDeviceStarts();
    setvbuf(stdout, nullptr, _IONBF, 0);
    testing::internal::CaptureStdout();
    pthread_t thread;
    pthread_create(&thread, nullptr, macosx_play, const_cast<char*>(path.c_str()));
    pthread_detach(thread);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (steppedDeviceStarts() == starts && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return testing::internal::GetCapturedStdout();
}

// Runs macosx_play over path on a thread of its own until it ends; returns
// what it printed.
inline std::string runPlaybackToItsEnd(const std::string& path)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    testing::internal::CaptureStdout();
    pthread_t thread;
    pthread_create(&thread, nullptr, macosx_play, const_cast<char*>(path.c_str()));
    pthread_join(thread, nullptr);
    return testing::internal::GetCapturedStdout();
}
