// SPDX-License-Identifier: GPL-3.0-or-later
// Playback threads over the stepped device: the lines they print, the loop
// points they compute, every way they end early, and the supervising loop.
#include "output/device_stepped.h"
#include "audio/wake.h"
#include "audio_fixtures.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

constexpr int kRate = 22050;          // every fixture's rate, so no set-format meets a running stream at another
constexpr int kBarFrames = 25000;

using Playback = SteppedPlaybackTest;

// What a thread prints for every opuloid when all of them loop over bars 0..1 of 4.
static std::string loopLinesForEveryVoice()
{
    std::string lines;
    for (int i = 0; i < opuloidCount(); i++)
        lines += "objs: 4\n\nplaying: start at pct 0.000000... end at pct 0.250000\n";
    return lines;
}

static void giveEveryVoiceALoop()
{
    for (int i = 0; i < opuloidCount(); i++) {
        opuloidAt(i)->stBar = 0;
        opuloidAt(i)->stpBar = 1;
    }
    objs = 4;
}

TEST_F(Playback, StartUpThreadPrintsItsLinesSetsTotalFramesAndEnds)
{
    const std::string path = dir.file("start.wav");
    writeFrameIndexWav(path, 60000, 2, kRate);
    const int starts = steppedDeviceStarts();
    const int descriptors = openDescriptors();

    std::string printed = runPlaybackToItsEnd(path);

    EXPECT_EQ(printed, "Playing " + path + "\nframes: 60000\nopsize = " + std::to_string(opuloidCount()) + "\n");
    EXPECT_EQ(totalFrames, 60000);
    EXPECT_EQ(steppedDeviceStarts(), starts);
    EXPECT_EQ(openDescriptors(), descriptors) << "the file is closed when the thread ends early";
}

// Opuloid 0 gets the loop; opuloid 1 has no start bar and ends the thread.
TEST_F(Playback, LoopBarsBecomeFractionsAndFramePositions)
{
    struct Case {
        int stBar, stpBar, bars, frames;
        const char* printed;
        int32_t curPos, endPos;
    };
    const Case cases[] = {
        {10, 20, 52, 52 * kBarFrames, "objs: 52\n\nplaying: start at pct 0.192308... end at pct 0.384615\n",
         250000, 500000},
        {20, 52, 52, 52 * kBarFrames, "objs: 52\n\nplaying: start at pct 0.384615... end at pct 1.000000\n",
         500000, 1300000},
        // A longer file of 52 bars: the same fractions land later.
        {10, 20, 52, 52 * kBarFrames + 20000,
         "objs: 52\n\nplaying: start at pct 0.192308... end at pct 0.384615\n",
         static_cast<int32_t>(10.0f / 52.0f * static_cast<float>(52 * kBarFrames + 20000)),
         static_cast<int32_t>(20.0f / 52.0f * static_cast<float>(52 * kBarFrames + 20000))},
        // A stop bar of -1 gives a negative fraction; the end frame stays inside the file.
        {3, -1, 4, 4 * kBarFrames, "objs: 4\n\nplaying: start at pct 0.750000... end at pct -0.250000\n",
         75000, 0},
        // The background (bar 255) as the stop of a 40-bar file: the end is the file's end.
        {10, 255, 40, 40 * kBarFrames, "objs: 40\n\nplaying: start at pct 0.250000... end at pct 6.375000\n",
         250000, 40 * kBarFrames},
        // The background as the start (the stop not picked yet), and as both: no frames, said once.
        {255, -1, 40, 40 * kBarFrames,
         "objs: 40\n\nplaying: start at pct 6.375000... end at pct -0.025000\n"
         "opuloid 0: the loop starts past the end of the file and plays silence\n",
         40 * kBarFrames, 0},
        {255, 300, 40, 40 * kBarFrames,
         "objs: 40\n\nplaying: start at pct 6.375000... end at pct 7.500000\n"
         "opuloid 0: the loop starts past the end of the file and plays silence\n",
         40 * kBarFrames, 40 * kBarFrames},
        // Shorter than one bar: no bars, so no loop, and no division by zero.
        {0, 0, 0, 20000, "objs: 0\n\nplaying: start at pct 0.000000... end at pct 0.000000\n", 0, 0},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("bars" + std::to_string(c.frames) + ".wav");
        writeFrameIndexWav(path, c.frames, 1, kRate);
        resetVoices(2);
        opuloidAt(0)->stBar = c.stBar;
        opuloidAt(0)->stpBar = c.stpBar;
        opuloidAt(0)->curPos = 55;
        objs = c.bars;

        std::string printed = runPlaybackToItsEnd(path);

        std::string head = "Playing " + path + "\nframes: " + std::to_string(c.frames) + "\nopsize = " +
                           std::to_string(opuloidCount()) + "\n";
        EXPECT_EQ(printed, head + c.printed) << c.stBar << ".." << c.stpBar;
        EXPECT_EQ(opuloidAt(0)->stPct, c.bars ? static_cast<float>(c.stBar) / c.bars : 0.0f);
        EXPECT_EQ(opuloidAt(0)->stpPct, c.bars ? static_cast<float>(c.stpBar) / c.bars : 0.0f);
        EXPECT_EQ(opuloidAt(0)->curPos, c.curPos) << c.stBar << ".." << c.stpBar << " of " << c.frames;
        EXPECT_EQ(opuloidAt(0)->endPos, c.endPos) << c.stBar << ".." << c.stpBar << " of " << c.frames;
    }
    EXPECT_GT(static_cast<int32_t>(10.0f / 52.0f * static_cast<float>(52 * kBarFrames + 20000)), 250000);
}

// Every way a thread ends before its supervising loop: what it prints, that
// it ends at all, that it leaves no file open and starts nothing.
TEST_F(Playback, EarlyEndsPrintTheirLineAndCloseTheFile)
{
    enum class Setup { failing, unopenable, threeChannels, notLinearPcm };
    struct Case {
        const char* name;
        Setup setup;
        DeviceOperation failing;
        bool opensFile;
        const char* last;            // the line after the loop lines (or the whole output)
        const char* first = "";      // the line before "Playing"
    };
    // With no output at all the file is still measured and the loops
    // computed; the stepped device has no output that could appear later.
    const Case cases[] = {
        {"default output", Setup::failing, DeviceOperation::defaultOutput, true, "",
         "AudioHardwareGetProperty (kAudioDevicePropertyDefaultOutputDevice) failed.\n"},
        {"buffer size", Setup::failing, DeviceOperation::bufferSize, false,
         "AudioDeviceGetProperty (kAudioDevicePropertyBufferSize) failed.\n"},
        {"stream format", Setup::failing, DeviceOperation::streamFormat, false,
         "AudioDeviceGetProperty (kAudioDevicePropertyStreamFormat) failed.\n"},
        {"unopenable path", Setup::unopenable, DeviceOperation::start, false, nullptr},
        {"three channels", Setup::threeChannels, DeviceOperation::start, true, "Error : channels = 3.\n"},
        {"set format", Setup::failing, DeviceOperation::setStreamFormat, true,
         "AudioDeviceSetProperty (kAudioDevicePropertyStreamFormat) failed.\n"},
        {"not linear PCM", Setup::notLinearPcm, DeviceOperation::start, true, ""},
        {"add proc", Setup::failing, DeviceOperation::addIOProc, true, "AudioDeviceAddIOProc failed.\n"},
        {"start", Setup::failing, DeviceOperation::start, true, ""},
    };
    const std::string stereo = dir.file("stereo.wav");
    const std::string threeChannels = dir.file("three.wav");
    const std::string missing = dir.file("no/such/file.wav");
    writeFrameIndexWav(stereo, 4 * kBarFrames, 2, kRate);
    writeFrameIndexWav(threeChannels, 4 * kBarFrames, 3, kRate);
    SF_INFO probe = {};
    EXPECT_EQ(sf_open(missing.c_str(), SFM_READ, &probe), nullptr);
    const std::string openError = sf_strerror(nullptr);

    for (const Case& c : cases) {
        steppedDeviceReset();
        resetVoices(2);
        giveEveryVoiceALoop();
        totalFrames = -7;
        std::string path = c.setup == Setup::threeChannels ? threeChannels
                           : c.setup == Setup::unopenable  ? missing
                                                           : stereo;
        if (c.setup == Setup::failing)
            steppedDeviceFail(c.failing);
        if (c.setup == Setup::notLinearPcm)
            steppedDeviceReportFormatId(0x61626364);
        const int starts = steppedDeviceStarts();
        const int descriptors = openDescriptors();

        std::string printed = runPlaybackToItsEnd(path);

        std::string expected;
        if (c.setup == Setup::unopenable)
            expected = "Playing " + path + "\n" + openError + "\n";
        else if (!c.opensFile)
            expected = c.last;
        else
            expected = c.first + ("Playing " + path + "\nframes: 100000\nopsize = ") +
                       std::to_string(opuloidCount()) + "\n" + loopLinesForEveryVoice() + c.last;
        EXPECT_EQ(printed, expected) << c.name;
        EXPECT_EQ(totalFrames, c.opensFile ? 100000 : -7) << c.name;
        EXPECT_EQ(openDescriptors(), descriptors) << c.name << ": file left open";
        EXPECT_EQ(steppedDeviceStarts(), starts) << c.name;
    }
}

// The whole way through: the thread registers, starts the device at the
// file's rate and supervises; each stepped cycle plays the next 512 frames of
// the loop, and a block that began at or past the loop end is followed by
// one at the loop start.
TEST_F(Playback, SupervisingLoopPutsTheLoopBackBeforeTheNextCycle)
{
    const std::string path = dir.file("index.wav");
    writeFrameIndexWav(path, 4 * kBarFrames, 2, kRate);
    resetVoices(2);
    giveEveryVoiceALoop();
    opuloidAt(0)->stBar = 1;
    opuloidAt(0)->stpBar = 2;          // frames 25000 to 50000
    const int starts = steppedDeviceStarts();

    std::string printed = startSupervisingThread(path);
    ASSERT_GT(steppedDeviceStarts(), starts) << printed;
    EXPECT_EQ(steppedDeviceStartedRate(), kRate);

    opuloid* voice = opuloidAt(0);
    voice->playing = true;
    std::vector<float> samples(1024);
    int32_t expectedStart = kBarFrames;
    int wraps = 0;
    for (int cycle = 0; cycle < 120; cycle++) {
        steppedDeviceCycle(samples.data(), 4096);
        int32_t blockStart = static_cast<int32_t>(std::lround(samples[0] / 0.16));
        ASSERT_EQ(blockStart, expectedStart) << "cycle " << cycle;
        expectedStart += 512;
        if (expectedStart >= 2 * kBarFrames) {
            expectedStart = kBarFrames;
            wraps++;
            // The next output call must find the position put back.
            auto wrapDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (voice->curPos >= voice->endPos && std::chrono::steady_clock::now() < wrapDeadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_EQ(wraps, 2);
    voice->playing = false;
}

// Loop bounds anywhere, played through the supervising loop with seamless
// looping off and on: only frames of the file are heard; a loop that ends on
// the background (bar 255) wraps at the file's last frame with no silence
// longer than one block; one that starts there is silent and says so once.
TEST_F(Playback, LoopFramesStayInsideTheFile)
{
    constexpr int kFrames = 4 * kBarFrames;
    constexpr int kCycles = 450;       // more than two passes of the whole file
    struct Case {
        const char* name;
        int stBar, stpBar;
        float nudgedStart, nudgedStop;  // set once the thread has computed the loop, NAN: not nudged
        bool silent;
        int lastFrame;                  // heard just before each wrap
    };
    const Case cases[] = {
        {"bars inside", 1, 2, NAN, NAN, false, 2 * kBarFrames - 1},
        {"background as stop", 1, 255, NAN, NAN, false, kFrames - 1},
        {"background as start", 255, -1, NAN, NAN, true, -1},
        {"start and stop past the end", 255, 300, NAN, NAN, true, -1},
        {"nudged past either end", 1, 2, -0.01f, 1.02f, false, kFrames - 1},
    };
    const std::string path = dir.file("index.wav");
    writeFrameIndexWav(path, kFrames, 2, kRate);
    for (bool seamlessOn : {false, true}) {
        for (const Case& c : cases) {
            const std::string where = std::string(c.name) + (seamlessOn ? ", seamless" : "");
            resetVoices(2);
            giveEveryVoiceALoop();
            opuloid* voice = opuloidAt(0);
            voice->stBar = c.stBar;
            voice->stpBar = c.stpBar;
            const std::string printed = startSupervisingThread(path);
            const std::string line = "opuloid 0: the loop starts past the end of the file and plays silence\n";
            size_t said = 0;
            for (size_t at = printed.find(line); at != std::string::npos; at = printed.find(line, at + 1))
                said++;
            EXPECT_EQ(said, c.silent ? 1u : 0u) << where << ":\n" << printed;
            if (!std::isnan(c.nudgedStart)) {
                voice->stPct = c.nudgedStart;
                voice->stpPct = c.nudgedStop;
                // Takes effect at the next wrap: have the supervising loop make it now.
                pthread_mutex_lock(&curPosLock);
                voice->curPos = voice->endPos.load();
                pthread_mutex_unlock(&curPosLock);
                wakeSupervisors();
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (voice->endPos != kFrames && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_EQ(voice->curPos, 0) << where;
            }
            seamless = seamlessOn;
            voice->playing = true;

            std::vector<float> samples(1024);
            int silentRun = 0, longestSilence = 0, wraps = 0, loudFrames = 0;
            int previous = -2;
            for (int cycle = 0; cycle < kCycles; cycle++) {
                steppedDeviceCycle(samples.data(), 4096);
                for (int f = 0; f < 512; f++) {
                    const float left = samples[2 * f], right = samples[2 * f + 1];
                    if (left == 0.0f && right == 0.0f) {
                        longestSilence = std::max(longestSilence, ++silentRun);
                        continue;
                    }
                    silentRun = 0;
                    loudFrames++;
                    const int frame = static_cast<int>(std::lround(left / 0.16));
                    const bool exact = left == static_cast<float>(frame * 0.16) &&
                                       right == static_cast<float>((frame + kRightOffset) * 0.16);
                    ASSERT_TRUE(exact || seamlessOn) << where << ": not a frame of the file, cycle " << cycle;
                    // A crossfaded frame weighs two frames of the file, together at most sqrt(2).
                    ASSERT_GE(frame, 0) << where;
                    ASSERT_LT(frame, exact ? kFrames : std::sqrt(2.0) * kFrames) << where;
                    if (exact && previous >= 0 && frame < previous) {
                        wraps++;
                        // Off, whole blocks: the last may pass the loop end, never the file's.
                        if (!seamlessOn) {
                            ASSERT_TRUE(previous >= c.lastFrame && previous < c.lastFrame + 512)
                                << where << ": wrapped after frame " << previous;
                        }
                    }
                    previous = exact ? frame : previous;
                }
                // Off, the supervising loop must put the position back before the next cycle.
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (!seamlessOn && voice->curPos >= voice->endPos && voice->curPos != loopStartFrame(voice) &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            voice->playing = false;
            seamless = false;
            if (c.silent) {
                EXPECT_EQ(loudFrames, 0) << where;
                continue;
            }
            EXPECT_GE(wraps, 2) << where;
            // On, only the fade's last frame before a start at frame 0 (the frame before it is none).
            EXPECT_LE(longestSilence, seamlessOn ? 1 : 512) << where;
        }
    }
}
