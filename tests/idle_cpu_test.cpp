// SPDX-License-Identifier: GPL-3.0-or-later
// Idle playback threads must not burn the machine: with five of them in their
// supervising loops over the recording device and nothing playing, the whole
// process (device thread included) stays well under 2% of one core.
//
// A binary of its own, so that no other test's threads are counted and the
// device can be chosen through DOVIMAR_AUDIO before its first use.
#include "output/device_wav.h"
#include "audio_fixtures.h"
#include "support/measure.h"

#include <chrono>
#include <thread>

constexpr int kPlaybackThreads = 5;
constexpr double kMeasureSeconds = 2.0;
constexpr double kBoundPercent = 2.0;   // of one core

TEST(IdleCpu, FivePlaybackThreadsWithNothingPlayingStayUnderTwoPercent)
{
    TempDir dir;
    const std::string recording = dir.file("idle.wav");
    setenv("DOVIMAR_AUDIO", ("wav:" + recording).c_str(), 1);
    const std::string path = dir.file("loop.wav");
    writeFrameIndexWav(path, 4 * 25000, 2, 44100);
    resetVoices(1);
    opuloidAt(0)->stBar = 1;
    opuloidAt(0)->stpBar = 3;
    objs = 4;

    testing::internal::CaptureStdout();
    for (int i = 0; i < kPlaybackThreads; i++) {
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, macosx_play, const_cast<char*>(path.c_str())), 0);
        pthread_detach(thread);
    }
    // Once every thread has printed its loop line and the device runs, give
    // the last of them a moment to reach its supervising loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (wavDeviceCycles() < 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string printed = testing::internal::GetCapturedStdout();
    size_t loopLines = 0;
    for (size_t at = printed.find("playing: start"); at != std::string::npos; at = printed.find("playing: start", at + 1))
        loopLines++;
    ASSERT_EQ(loopLines, static_cast<size_t>(kPlaybackThreads)) << printed;
    ASSERT_GE(wavDeviceCycles(), 20u) << "the recording device never ran";

    double cpuBefore = processCpuSeconds(), wallBefore = secondsNow();
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
    double percent = 100 * (processCpuSeconds() - cpuBefore) / (secondsNow() - wallBefore);

    printf("idle process CPU with %d playback threads: %.3f%% of one core (%llu device cycles, %llu late)\n",
           kPlaybackThreads, percent, static_cast<unsigned long long>(wavDeviceCycles()),
           static_cast<unsigned long long>(wavDeviceLateCycles()));
    EXPECT_LT(percent, kBoundPercent);
}
