// SPDX-License-Identifier: GPL-3.0-or-later
// Files libsndfile cannot open, read through FFmpeg by the one opening path:
// fixtures made by the ffmpeg command from a frame-index WAV and a click
// train. Lossless ones give every frame back exactly, through a playing loop
// too; lossy ones keep the source's length where the container records it
// and its clicks where they were; a video's soundtrack is found; more than
// two channels are mixed down; what holds no sound is refused with one line;
// a file past the in-memory limit streams through the reader's cache; and a
// corpus of damaged files goes through the opening path without harm (the
// unit tests are also built and run under AddressSanitizer).
#include "audio/decoded.h"
#include "audio/envelope_analysis.h"
#include "audio/loop_export.h"
#include "audio/sound_file.h"
#include "audio/stream_cache.h"
#include "core/envelope.h"
#include "audio_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <random>
#include <sys/stat.h>

constexpr int kRate = 48000;                       // Opus knows no other rate
constexpr int kPlaybackRate = 22050;               // where the stepped device runs in the other tests
constexpr int kFrames = 2 * 25000 + 12345;         // two bars and a bit
constexpr double kIndexScale = 1.0 / (1 << 23);    // 24-bit frame index: frame i holds i / 2^23, -i / 2^23
constexpr int kClickEvery = 9001;                  // frames between clicks
constexpr int kClickTolerance = 64;                // frames
constexpr int kBlockSamples = 1024;

static bool ffmpegMakes(const std::string& input, const std::string& arguments, const std::string& output)
{
    const std::string command = "ffmpeg -nostdin -v error -y " + input + " " + arguments + " '" + output + "'";
    return std::system(command.c_str()) == 0;
}

// Every frame of a file through the opening path, interleaved; info filled.
static std::vector<float> framesOf(const std::string& path, SF_INFO* info)
{
    return samplesOf(path, info, OpenedBy::program);
}

static int indexAt(float sample)
{
    return static_cast<int>(std::lround(sample / kIndexScale));
}

// A 24-bit WAV of kFrames frames whose samples tell their frame index.
static void writeIndexWav(const std::string& path, int rate)
{
    std::vector<float> index(2 * kFrames);
    for (int i = 0; i < kFrames; i++) {
        index[2 * i] = static_cast<float>(i * kIndexScale);
        index[2 * i + 1] = static_cast<float>(-i * kIndexScale);
    }
    writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, rate, 2, index);
}

class Ffmpeg : public SteppedPlaybackTest {
protected:
    void SetUp() override
    {
        SteppedPlaybackTest::SetUp();
        if (HasFatalFailure())
            return;
        decodeLimitBytes = kDecodeLimitBytes;
        indexWav = dir.file("index.wav");
        writeIndexWav(indexWav, kRate);
        clickWav = dir.file("clicks.wav");
        std::vector<float> clicks(2 * kFrames, 0.0f);
        for (int at = kClickEvery; at < kFrames; at += kClickEvery)
            clicks[2 * at] = clicks[2 * at + 1] = 0.9f;
        writeSoundFile(clickWav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, clicks);
    }
    void TearDown() override
    {
        decodeLimitBytes = kDecodeLimitBytes;
        SteppedPlaybackTest::TearDown();
    }

    // A fixture made by ffmpeg from source: a file, or input options of its own.
    std::string made(const std::string& source, const std::string& name, const std::string& arguments)
    {
        const std::string path = dir.file(name);
        const std::string input = source[0] == '-' ? source : "-i '" + source + "'";
        EXPECT_TRUE(ffmpegMakes(input, arguments, path)) << name;
        return path;
    }

    std::string indexWav, clickWav;
};

// Where each click of the source lies in samples: the loudest frame near it.
static void expectClicksInPlace(const std::vector<float>& samples, int channels, const std::string& name)
{
    const int frames = static_cast<int>(samples.size()) / channels;
    for (int at = kClickEvery; at < kFrames; at += kClickEvery) {
        int loudest = -1;
        float peak = 0;
        for (int f = std::max(0, at - 2000); f < std::min(frames, at + 2000); f++)
            if (std::fabs(samples[static_cast<size_t>(f) * channels]) > peak) {
                peak = std::fabs(samples[static_cast<size_t>(f) * channels]);
                loudest = f;
            }
        EXPECT_GT(peak, 0.2f) << name << ": click at " << at;
        EXPECT_LE(std::abs(loudest - at), kClickTolerance) << name << ": click at " << at << " heard at " << loudest;
    }
}

TEST_F(Ffmpeg, LosslessFilesGiveEveryFrameBackThroughEveryReader)
{
    for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::string>>{
             {"index-alac.m4a", "-c:a alac"}, {"index-flac.mkv", "-c:a flac"}}) {
        const std::string path = made(indexWav, name, arguments);
        SF_INFO info;
        const std::vector<float> samples = framesOf(path, &info);
        ASSERT_EQ(info.frames, kFrames) << name;
        EXPECT_EQ(info.samplerate, kRate);
        ASSERT_EQ(info.channels, 2);
        int wrong = 0;
        for (int i = 0; i < kFrames; i++)
            wrong += samples[2 * i] != static_cast<float>(i * kIndexScale) ||
                     samples[2 * i + 1] != static_cast<float>(-i * kIndexScale);
        EXPECT_EQ(wrong, 0) << name << ": frames that are not the source's";
        EXPECT_STREQ(soundFileFacts(path.c_str()).reader, kFfmpegName);

        // The envelope and a saved loop read the same frames.
        envelopeForget();
        EXPECT_TRUE(analyseEnvelope(path.c_str()));
        EXPECT_EQ(envelopeFrames(), kFrames) << name;
        EXPECT_TRUE(envelopeComplete()) << name;
        const std::string line = writeLoopFile(path, 30000, 31000, false);
        ASSERT_EQ(line.rfind("Loop saved to ", 0), 0u) << line;
        SF_INFO savedInfo;
        const std::vector<float> saved = framesOf(line.substr(strlen("Loop saved to ")), &savedInfo);
        ASSERT_EQ(savedInfo.frames, 1000);
        EXPECT_EQ(indexAt(saved[0]), 30000);
        EXPECT_EQ(indexAt(saved[2 * 999]), 30999);
        EXPECT_EQ(descriptorsOn(path), 0) << name << ": left open";
    }
}

// A loop over bars 1 to 2 played through the stepped device: every block is
// consecutive frames of the source, from inside the loop, the loop start heard.
TEST_F(Ffmpeg, LosslessLoopPlaysTheSourcesFrames)
{
    // At the rate of the other playback tests: a running stream keeps its rate.
    const std::string source = dir.file("index-22050.wav");
    writeIndexWav(source, kPlaybackRate);
    const std::string path = made(source, "loop.m4a", "-c:a alac");
    for (int i = 0; i < opuloidCount(); i++) {
        opuloidAt(i)->stBar = 1;
        opuloidAt(i)->stpBar = 2;
    }
    objs = 2;
    const int starts = steppedDeviceStarts();
    const std::string printed = startSupervisingThread(path);
    ASSERT_NE(printed.find("frames: " + std::to_string(kFrames) + "\n"), std::string::npos) << printed;
    ASSERT_EQ(steppedDeviceStarts(), starts + 1) << printed;
    EXPECT_STREQ(fileReaderName.load(), kFfmpegName);
    const int32_t start = loopStartFrame(opuloidAt(0)), end = loopEndFrame(opuloidAt(0));
    opuloidAt(0)->playing = true;
    int startsHeard = 0;
    for (int cycle = 0; cycle < 100; cycle++) {
        std::vector<float> out(kBlockSamples, 0.0f);
        // About a device's pace (10.7 ms a block), so the wrap can come in time.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        steppedDeviceCycle(out.data(), kBlockSamples * sizeof(float));
        // The supervising loop's wrap may come a cycle late: a block past
        // the file's end is silence.
        if (std::all_of(out.begin(), out.end(), [](float sample) { return sample == 0.0f; }))
            continue;
        const int first = indexAt(static_cast<float>(out[0] / 0.16));
        startsHeard += first == start;
        ASSERT_GE(first, start) << "cycle " << cycle;
        ASSERT_LT(first, end) << "cycle " << cycle;
        // The last block of a pass may reach past the file's end: silence there.
        for (int f = 0; f < kBlockSamples / 2; f++)
            ASSERT_EQ(indexAt(static_cast<float>(out[2 * f] / 0.16)), first + f < kFrames ? first + f : 0)
                << "cycle " << cycle;
    }
    EXPECT_GE(startsHeard, 2) << "the loop start, and again after a wrap";
}

TEST_F(Ffmpeg, LossyFilesKeepTheirLengthAndTheirClicks)
{
    struct Case {
        const char* name;
        const char* arguments;
        bool lengthRecorded;
    };
    const Case cases[] = {
        // An MP4 records its length in its movie time scale: at the rate, exactly.
        {"clicks-aac.m4a", "-c:a aac -movie_timescale 48000", true},
        {"clicks-opus.webm", "-c:a libopus", true},
        {"clicks-ac3.mkv", "-c:a ac3", false},
        // A video stream first, the sound second.
        {"clicks-video.mp4", "-map 1:v -map 0:a -c:v mpeg4 -c:a aac -movie_timescale 48000 -shortest", true},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        const bool video = strstr(c.arguments, "-map 1:v") != nullptr;
        // The picture runs as long as the sound (testsrc alone never ends).
        const std::string input = "-i '" + clickWav + "'" + (video ? " -f lavfi -t 2 -i testsrc=size=64x48:rate=10" : "");
        ASSERT_TRUE(ffmpegMakes(input, c.arguments, path)) << c.name;
        SF_INFO info;
        const std::vector<float> samples = framesOf(path, &info);
        ASSERT_EQ(info.channels, 2) << c.name;
        EXPECT_EQ(info.samplerate, kRate) << c.name;
        if (c.lengthRecorded)
            EXPECT_EQ(info.frames, kFrames) << c.name;
        else
            EXPECT_GE(info.frames, kFrames) << c.name;
        expectClicksInPlace(samples, 2, c.name);
    }
}

TEST_F(Ffmpeg, MoreThanTwoChannelsAreMixedDownAndTheOverlaySaysSo)
{
    // Clicks in the front left channel of six, the others silent.
    const std::string path = made(clickWav, "six.mkv",
                                  "-af 'pan=5.1|FL=c0' -c:a flac");
    const std::string printed = runPlaybackToItsEnd(path);
    EXPECT_EQ(printed, "Playing " + path + "\nframes: " + std::to_string(kFrames) + "\nopsize = " +
                           std::to_string(opuloidCount()) + "\n");
    EXPECT_EQ(fileChannels.load(), 2);
    EXPECT_EQ(fileSourceChannels.load(), 6);
    EXPECT_STREQ(fileReaderName.load(), kFfmpegName);
    SF_INFO info;
    const std::vector<float> samples = framesOf(path, &info);
    expectClicksInPlace(samples, 2, "left of 5.1");
    for (int at = kClickEvery; at < kFrames; at += kClickEvery)
        EXPECT_EQ(samples[2 * static_cast<size_t>(at) + 1], 0.0f) << "right at a left click";
}

// A file libsndfile reads is still read by it alone, with its own lines.
TEST_F(Ffmpeg, FilesLibsndfileReadsStayWithIt)
{
    const std::string printed = runPlaybackToItsEnd(indexWav);
    EXPECT_EQ(printed, "Playing " + indexWav + "\nframes: " + std::to_string(kFrames) + "\nopsize = " +
                           std::to_string(opuloidCount()) + "\n");
    EXPECT_STREQ(fileReaderName.load(), kSndfileName);
    EXPECT_EQ(fileSourceChannels.load(), 0);
    // Neither reads these: libsndfile's own line, as ever (FFmpeg would take
    // a text file for a picture).
    const std::string missing = dir.file("missing.m4a");
    EXPECT_EQ(runPlaybackToItsEnd(missing), "Playing " + missing + "\nSystem error : No such file or directory.\n");
    const std::string text = dir.file("notes.txt");
    std::ofstream(text) << "These are not the sounds you are looking for.\n";
    SF_INFO info = {};
    EXPECT_EQ(sf_open(text.c_str(), SFM_READ, &info), nullptr);
    const std::string sndfileLine = sf_strerror(nullptr);
    EXPECT_EQ(runPlaybackToItsEnd(text), "Playing " + text + "\n" + sndfileLine + "\n");
}

TEST_F(Ffmpeg, WhatHoldsNoSoundIsRefusedWithOneLine)
{
    const std::string song = made(clickWav, "song.m4a", "-c:a aac");
    const std::string playlist = dir.file("list.m3u8");
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nsong.m4a\n#EXT-X-ENDLIST\n";
    const std::string concat = dir.file("list.ffconcat");
    std::ofstream(concat) << "ffconcat version 1.0\nfile song.m4a\n";
    struct Case {
        std::string path;
        const char* why;
    };
    const Case cases[] = {
        {made("-f lavfi -t 1 -i testsrc=size=64x48:rate=10", "silent-film.mp4", "-c:v mpeg4"),
         "no sound in it (QuickTime / MOV)"},
        {made("-f lavfi -t 1 -i testsrc=size=64x48", "picture.png", "-frames:v 1"), "no sound in it"},
        {playlist, "a playlist (Apple HTTP Live Streaming), not a sound file: open one of the files it lists"},
        {concat, "a playlist (Virtual concatenation script), not a sound file: open one of the files it lists"},
    };
    for (const Case& c : cases) {
        const std::string printed = runPlaybackToItsEnd(c.path);
        const std::string refusal = "Dovimar: cannot play " + c.path + ": " + c.why;
        EXPECT_EQ(printed.rfind("Playing " + c.path + "\n" + refusal, 0), 0u) << printed;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2) << printed;
    }
}

// Past the in-memory limit the decoded frames go to a temporary file, and
// the reader's cache streams them as from any file on disk.
TEST_F(Ffmpeg, AFilePastTheMemoryLimitStreamsThroughTheReadersCache)
{
    decodeLimitBytes = 64 * 1024;
    const std::string path = made(indexWav, "long.mkv", "-c:a flac");
    SF_INFO info = {};
    SNDFILE* file = openSoundFile(path.c_str(), &info);
    ASSERT_NE(file, nullptr) << soundFileError();
    ASSERT_EQ(info.frames, kFrames);
    EXPECT_EQ(soundInMemory(path.c_str(), info), nullptr);
    StreamCache* cache = streamCacheFor(path.c_str(), info, nullptr);
    ASSERT_NE(cache, nullptr);
    for (int32_t position : {0, 40000, 777, kFrames - 300}) {
        placeVoice(0, position, true);
        ASSERT_TRUE(streamCacheSettle(cache, 20));
        std::vector<float> scratch(kBlockSamples);
        EXPECT_EQ(readCachedFrames(cache, position, scratch.data(), kBlockSamples / 2), 0);
        for (int f = 0; f < kBlockSamples / 2 && position + f < kFrames; f++)
            ASSERT_EQ(indexAt(scratch[2 * f]), position + f) << "at " << position;
    }
    placeVoice(0, 0, false);
    streamCacheRelease(cache);
    closeSoundFile(file);
}

// Cut at 20 points and with bytes flipped, in several containers: each opens
// with what decodes (saying where it stopped) or is refused with a line, and
// nothing is read out of bounds (the sanitizer build checks that).
TEST_F(Ffmpeg, DamagedFilesPlayWhatDecodesOrAreRefused)
{
    const std::vector<std::string> sources = {
        made(clickWav, "whole-aac.m4a", "-c:a aac -movflags +faststart -t 0.5"),
        made(clickWav, "whole-opus.webm", "-c:a libopus -t 0.5"),
        made(indexWav, "whole-alac.m4a", "-c:a alac -movflags +faststart -t 0.5"),
        made(clickWav, "whole-ac3.mkv", "-c:a ac3 -t 0.5"),
    };
    std::mt19937 random(2024);
    for (const std::string& source : sources) {
        std::ifstream in(source, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SF_INFO wholeInfo;
        setvbuf(stdout, nullptr, _IONBF, 0);
        testing::internal::CaptureStdout();
        const sf_count_t wholeFrames = framesOf(source, &wholeInfo).size() / 2;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << source << ": whole, and no word of damage";
        int playedShort = 0;
        for (int variant = 0; variant < 40; variant++) {
            std::string damaged = bytes;
            if (variant < 20) {
                damaged.resize(bytes.size() * (variant + 1) / 21);
            } else {
                for (int flip = 0; flip < 8; flip++)
                    damaged[random() % damaged.size()] ^= static_cast<char>(1 + random() % 255);
            }
            const std::string path = source + "." + std::to_string(variant) + source.substr(source.rfind('.'));
            std::ofstream(path, std::ios::binary) << damaged;
            setvbuf(stdout, nullptr, _IONBF, 0);
            testing::internal::CaptureStdout();
            SF_INFO info = {};
            SNDFILE* file = openSoundFile(path.c_str(), &info);
            std::vector<float> samples(static_cast<size_t>(std::max<sf_count_t>(info.frames, 0)) * 2 + 2);
            if (file != nullptr) {
                EXPECT_EQ(sf_readf_float(file, samples.data(), info.frames), info.frames);
                closeSoundFile(file);
            }
            const std::string printed = testing::internal::GetCapturedStdout();
            if (file == nullptr) {
                EXPECT_STRNE(soundFileError(), "") << path;
                continue;
            }
            EXPECT_GT(info.frames, 0) << path;
            if (variant < 20 && info.frames < wholeFrames) {
                playedShort++;
                EXPECT_NE(printed.find("Dovimar: " + path + " is damaged: it plays up to "), std::string::npos)
                    << path << " (" << info.frames << " of " << wholeFrames << " frames): " << printed;
            }
        }
        EXPECT_GT(playedShort, 5) << source << ": cut files that still play what decodes";
    }
}
