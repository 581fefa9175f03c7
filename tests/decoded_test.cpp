// SPDX-License-Identifier: GPL-3.0-or-later
// Compressed files decoded into memory: the output callback hears the same
// samples as from disk, too large a file keeps streaming, a long decode
// prints its progress, and a running callback switches handles safely.
#include "audio/decoded.h"
#include "output/device_stepped.h"
#include "audio/wake.h"
#include "audio_fixtures.h"

#include <chrono>
#include <cmath>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

constexpr int kRate = 22050;                  // the rate of every playback test's fixtures
constexpr int kFixtureFrames = 3 * kRate + 123;
constexpr int kBlockSamples = 1024;
constexpr int kBarFrames = 25000;
// A 24-bit FLAC holds frame index i exactly as i / 2^23 in channel 0 and
// -i / 2^23 in channel 1, so a test reads positions straight off the output.
constexpr double kIndexScale = 1.0 / (1 << 23);

// Tones and noise bursts, 2 channels, in the given format.
static void writeMusicalFixture(const std::string& path, int format, int frames)
{
    std::vector<float> samples(static_cast<size_t>(frames) * 2);
    uint32_t noise = 12345;
    for (int i = 0; i < frames; i++) {
        noise = noise * 1664525u + 1013904223u;
        float burst = (i / 2000) % 5 == 0 ? (static_cast<float>(noise >> 8) / (1 << 24) - 0.5f) * 0.4f : 0.0f;
        samples[2 * i] = 0.3f * std::sin(i * 0.0312f) + burst;
        samples[2 * i + 1] = 0.25f * std::sin(i * 0.0519f) - burst;
    }
    writeSoundFile(path, format, kRate, 2, samples);
}

static void writeFrameIndexFlac(const std::string& path, int frames)
{
    std::vector<int> samples(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; i++) {
        samples[2 * i] = i << 8;             // libsndfile's int samples are 32-bit: 24 bits at the top
        samples[2 * i + 1] = -(i << 8);
    }
    writeSoundFile(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, kRate, 2, samples);
}

static bool waitUntilReady(const DecodedSound* sound)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sound->ready && !sound->failed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return sound->ready;
}

class Decoded : public testing::Test {
protected:
    void SetUp() override
    {
        resetVoices(2);
        decodeLimitBytes = kDecodeLimitBytes;
        decodeQuietSeconds = kDecodeQuietSeconds;
    }
    void TearDown() override
    {
        decodeLimitBytes = kDecodeLimitBytes;
        decodeQuietSeconds = kDecodeQuietSeconds;
        resetVoices(2);
    }

    // One block of voice 0 at position, as the callback mixes it (solo, spacing 0).
    static std::vector<float> blockAt(play_context& play, int32_t position)
    {
        placeVoice(0, position, true);
        std::vector<float> out(kBlockSamples, 0.0f);
        OutputBufferList list = {1, {{2, kBlockSamples * 4, out.data()}}};
        EXPECT_EQ(macosx_audio_out_callback(1, nullptr, nullptr, nullptr, &list, nullptr, &play), 0);
        return out;
    }
    TempDir dir;
};

// Blocks at scattered positions, the loop-start kind of jump included, and
// at the end of the file where the read comes up short. A plain file is read
// in at once, with no descriptor left behind; a compressed one is decoded.
TEST_F(Decoded, PlaybackFromMemoryGivesTheSameSamplesAsTheFile)
{
    struct Case {
        const char* name;
        int format;
        // libsndfile's Vorbis and MP3 seeks land on samples that differ from
        // the file's (by a frame or two of decoder settling, or a wrong page),
        // so for those the file read in order is the reference.
        bool streamSeeksExactly;
        bool plain;
    };
    const Case cases[] = {
        {"song.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true, true},
        {"song.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, true, true},
        {"song.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true, false},
        {"song.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, false},
        {"song.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false, false},
    };
    const int32_t positions[] = {0, 40000, 1000, 25000, 777, 51234, kFixtureFrames - 100, kFixtureFrames + 10};
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        writeMusicalFixture(path, c.format, kFixtureFrames);
        SF_INFO info;
        const std::vector<float> inOrder = samplesOf(path, &info);
        const sf_count_t frames = static_cast<sf_count_t>(inOrder.size() / 2);

        play_context streaming;
        streaming.file = sf_open(path.c_str(), SFM_READ, &streaming.fileInfo);
        ASSERT_NE(streaming.file, nullptr);
        DecodedSound* sound = soundInMemory(path.c_str(), streaming.fileInfo);
        ASSERT_NE(sound, nullptr) << c.name;
        if (c.plain) {
            EXPECT_TRUE(sound->ready) << c.name;
            EXPECT_EQ(descriptorsOn(path), 1) << c.name << ": only the streaming handle";
        }
        ASSERT_TRUE(waitUntilReady(sound)) << c.name;
        EXPECT_EQ(sound->frames, frames) << c.name;

        play_context decoded;
        decoded.fileInfo = streaming.fileInfo;
        decoded.memoryFile = openDecoded(sound, &decoded.memoryReader, &decoded.memoryInfo);
        ASSERT_NE(decoded.memoryFile.load(), nullptr) << sf_strerror(nullptr);

        for (int32_t position : positions) {
            std::vector<float> fromMemory = blockAt(decoded, position);
            for (int s = 0; s < kBlockSamples; s++) {
                sf_count_t at = static_cast<sf_count_t>(position) * 2 + s;
                float expected = at < frames * 2 ? static_cast<float>(inOrder[at] * 0.16 * 1.0f) : 0.0f;
                ASSERT_EQ(fromMemory[s], expected) << c.name << " at " << position << ", sample " << s;
            }
            if (c.streamSeeksExactly) {
                EXPECT_EQ(blockAt(streaming, position), fromMemory) << c.name << " at " << position;
            }
        }
        sf_close(decoded.memoryFile);
        sf_close(streaming.file);
    }
}

TEST_F(Decoded, OnlyCompressedFilesWithinTheLimitAreDecoded)
{
    constexpr int flac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    constexpr int64_t limit = kDecodeLimitBytes;
    constexpr sf_count_t framesAtLimit = limit / (2 * 4);
    struct Case {
        int format;
        int channels;
        sf_count_t frames;
        bool decoded;
    };
    const Case cases[] = {
        {flac, 2, framesAtLimit, true},
        {flac, 2, framesAtLimit + 1, false},
        {flac, 1, 2 * framesAtLimit, true},
        {flac, 1, 2 * framesAtLimit + 1, false},
        {SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, true},
        {SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100, true},
        {SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 44100, true},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, false},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, false},
        {SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 44100, false},
        {flac, 3, 44100, false},
        {flac, 2, 0, false},
    };
    for (const Case& c : cases) {
        SF_INFO info = {};
        info.format = c.format;
        info.channels = c.channels;
        info.frames = c.frames;
        info.samplerate = 44100;
        EXPECT_EQ(worthDecoding(info, limit), c.decoded)
            << std::hex << c.format << std::dec << ", " << c.channels << " channels, " << c.frames << " frames";
    }
}

// The limit counts decoded samples for a compressed file and the file's own
// bytes for a plain one.
TEST_F(Decoded, FileLargerThanTheLimitKeepsStreaming)
{
    struct Case {
        const char* name;
        int format;
        bool plain;
    };
    const Case cases[] = {
        {"large.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
        {"large.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        writeMusicalFixture(path, c.format, kFixtureFrames);
        const SF_INFO info = infoOf(path);
        struct stat file;
        ASSERT_EQ(stat(path.c_str(), &file), 0);
        const int64_t held = c.plain ? file.st_size : decodedBytes(info);
        decodeLimitBytes = held - 1;
        decodeQuietSeconds = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(soundInMemory(path.c_str(), info), nullptr) << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name << ": nothing is decoded";
        EXPECT_EQ(descriptorsOn(path), 0) << c.name;

        decodeLimitBytes = held;
        decodeQuietSeconds = 60;
        DecodedSound* sound = soundInMemory(path.c_str(), info);
        ASSERT_NE(sound, nullptr) << c.name;
        EXPECT_TRUE(waitUntilReady(sound)) << c.name;
        EXPECT_EQ(soundInMemory(path.c_str(), info), sound) << c.name << ": one copy per file, shared";
    }
}

TEST_F(Decoded, ProgressLinesOnlyWhenDecodingTakesLong)
{
    struct Case {
        const char* name;
        double quietSeconds;
        const char* steps[6];
    };
    const Case cases[] = {
        {"slow.ogg", 0, {"20", "40", "60", "80", "100", nullptr}},
        {"quick.ogg", 60, {nullptr}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        writeMusicalFixture(path, SF_FORMAT_OGG | SF_FORMAT_VORBIS, kFixtureFrames);
        decodeQuietSeconds = c.quietSeconds;
        setvbuf(stdout, nullptr, _IONBF, 0);
        testing::internal::CaptureStdout();
        DecodedSound* sound = soundInMemory(path.c_str(), infoOf(path));
        ASSERT_NE(sound, nullptr);
        bool ready = waitUntilReady(sound);
        std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ready);
        std::string expected;
        for (const char* const* step = c.steps; *step != nullptr; step++)
            expected += "Decoding " + path + ": " + *step + "%\n";
        EXPECT_EQ(printed, expected) << c.name;
    }
}

// A callback that is already reading from disk when the decode completes:
// it keeps the disk handle until the playback thread has opened the memory
// one, takes that at its next call, and only then may the disk handle close.
TEST_F(Decoded, RunningCallbackSwitchesToMemoryBeforeTheDiskHandleCloses)
{
    const std::string path = dir.file("index.wav");
    writeFrameIndexWav(path, 100000, 2, kRate);
    // Decoded samples that differ from the disk's: the index negated.
    std::vector<float> negated(2 * 100000);
    for (size_t s = 0; s < negated.size(); s++)
        negated[s] = -static_cast<float>(s / 2) - (s % 2) * kRightOffset;
    DecodedSound sound;
    sound.path = path.c_str();
    sound.channels = 2;
    sound.samplerate = kRate;
    sound.samples = negated.data();
    sound.frames = 100000;

    play_context play;
    play.file = sf_open(path.c_str(), SFM_READ, &play.fileInfo);
    ASSERT_NE(play.file, nullptr);
    play.decoded = &sound;
    const float fromDisk = static_cast<float>(3000 * 0.16 * 1.0f);

    EXPECT_EQ(blockAt(play, 3000)[0], fromDisk);
    adoptDecodedSound(&play);
    EXPECT_EQ(play.memoryFile.load(), nullptr) << "not ready yet";

    sound.ready = true;
    adoptDecodedSound(&play);
    ASSERT_NE(play.memoryFile.load(), nullptr);
    EXPECT_NE(play.file, nullptr) << "no callback has let go of the disk handle yet";
    EXPECT_EQ(descriptorsOn(path), 1);

    EXPECT_EQ(blockAt(play, 3000)[0], -fromDisk);
    EXPECT_TRUE(play.fileRetired);
    adoptDecodedSound(&play);
    EXPECT_EQ(play.file, nullptr);
    EXPECT_EQ(descriptorsOn(path), 0);
    std::vector<float> after = blockAt(play, 5000);
    EXPECT_EQ(after[0], static_cast<float>(-5000 * 0.16 * 1.0f));
    EXPECT_EQ(after[1], static_cast<float>(-5000.5 * 0.16 * 1.0f));
    sf_close(play.memoryFile);
}

// An advance that stays inside the loop leaves the supervising loops asleep;
// one that reaches the loop end wakes them.
TEST_F(Decoded, AnAdvanceWakesTheSupervisingLoopsOnlyAtTheLoopEnd)
{
    const std::string path = dir.file("index.wav");
    writeFrameIndexWav(path, 100000, 2, kRate);
    play_context play;
    play.file = sf_open(path.c_str(), SFM_READ, &play.fileInfo);
    ASSERT_NE(play.file, nullptr);
    struct Case {
        int32_t position, endPos;
        bool wakes;
    };
    const Case cases[] = {{1000, 2000, false}, {1000, 1513, false}, {1000, 1512, true}, {1000, 1200, true},
                          {1000, -5, true}};
    for (const Case& c : cases) {
        opuloid* voice = opuloidAt(0);
        voice->playing = true;
        pthread_mutex_lock(&curPosLock);
        voice->curPos = c.position;
        voice->endPos = c.endPos;
        pthread_mutex_unlock(&curPosLock);
        const uint32_t before = supervisorWakes;
        std::vector<float> out(kBlockSamples);
        OutputBufferList list = {1, {{2, kBlockSamples * 4, out.data()}}};
        macosx_audio_out_callback(1, nullptr, nullptr, nullptr, &list, nullptr, &play);
        EXPECT_EQ(supervisorWakes != before, c.wakes) << c.position << " to " << c.endPos;
        voice->playing = false;
    }
    sf_close(play.file);
}

// End to end over the stepped device: the start-up thread starts the decode,
// a loop selection's thread plays the loop from memory with every block in
// its place, and its disk handle is closed once the callback has let go.
TEST_F(Decoded, LoopOfADecodedFilePlaysFromMemoryInOrder)
{
    ASSERT_TRUE(steppedDeviceSelect());
    steppedDeviceReset();
    const std::string path = dir.file("index.flac");
    writeFrameIndexFlac(path, 4 * kBarFrames);
    totalFrames = 0;
    objs = 0;
    std::string printed = runPlaybackToItsEnd(path);
    ASSERT_EQ(totalFrames, 4 * kBarFrames) << printed;
    DecodedSound* sound = soundInMemory(path.c_str(), infoOf(path));
    ASSERT_NE(sound, nullptr);
    ASSERT_TRUE(waitUntilReady(sound));

    objs = 4;
    for (int i = 0; i < opuloidCount(); i++) {
        opuloidAt(i)->stBar = 1;
        opuloidAt(i)->stpBar = 2;        // frames 25000 to 50000
    }
    const int starts = steppedDeviceStarts();
    printed = startSupervisingThread(path);
    ASSERT_GT(steppedDeviceStarts(), starts) << printed;

    opuloid* voice = opuloidAt(0);
    voice->playing = true;
    std::vector<float> samples(kBlockSamples);
    int32_t expectedStart = kBarFrames;
    for (int cycle = 0; cycle < 120; cycle++) {
        steppedDeviceCycle(samples.data(), kBlockSamples * 4);
        for (int f = 0; f < kBlockSamples / 2; f += 101) {
            ASSERT_EQ(samples[2 * f], static_cast<float>((expectedStart + f) * kIndexScale * 0.16 * 1.0f))
                << "cycle " << cycle << " frame " << f;
            ASSERT_EQ(samples[2 * f + 1], -samples[2 * f]);
        }
        expectedStart += 512;
        if (expectedStart >= 2 * kBarFrames) {
            expectedStart = kBarFrames;
            auto wrapDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (voice->curPos >= voice->endPos && std::chrono::steady_clock::now() < wrapDeadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    voice->playing = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (descriptorsOn(path) > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(descriptorsOn(path), 0) << "the disk handle is closed after the switch";
    steppedDeviceReset();
}
