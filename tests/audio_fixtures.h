// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers of the audio unit tests: generated sound files, a clean
// state for the opuloids the tests use, and a playback thread run to its end
// with its printed lines captured.
#pragma once

#include "output/device_stepped.h"
#include "audio/mixer.h"
#include "audio/play_source.h"
#include "audio/playback.h"
#include "core/state.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <thread>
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

// A new sound file of the given format (libsndfile's codes) holding samples,
// channels interleaved.
inline void writeSoundFile(const std::string& path, int format, int rate, int channels,
                           const std::vector<float>& samples)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    ASSERT_EQ(sf_writef_float(file, samples.data(), frames), frames);
    sf_close(file);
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

// What the file's header says of it.
inline SF_INFO infoOf(const std::string& path)
{
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_close(file);
    return info;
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
