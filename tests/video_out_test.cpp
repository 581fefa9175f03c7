// SPDX-License-Identifier: GPL-3.0-or-later
// The video writer: its sound read back through the FFmpeg reader (exact in
// float PCM, the length kept through AAC), and its failures.
#include "audio/ffmpeg_audio.h"
#include "audio/ffmpeg_video.h"
#include "tests/audio_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>
#include <vector>

// 44100 divides evenly by both frame rates used here, giving 1470 sound frames per picture at 30
// fps and 1764 at 25 fps.
constexpr int kRate = 44100;

// seconds of pictures (each frame a grey of its own) and of frame-index
// sound, handed over in pieces of one picture's worth as the render does.
static bool writeVideo(VideoOut* out, const VideoOutSettings& settings, int seconds, int64_t* soundFrames)
{
    // Three bytes per pixel. The cast to size_t makes the product be computed in size_t rather
    // than int.
    std::vector<uint8_t> picture(static_cast<size_t>(settings.width) * settings.height * 3);
    std::vector<float> sound;
    *soundFrames = 0;
    const int pictures = seconds * settings.fps;
    for (int p = 0; p < pictures; p++) {
        // The grey level wraps modulo 256, and 7 shares no factor with 256, so the first 256
        // pictures all differ (60 are written at 2 s and 30 fps).
        std::fill(picture.begin(), picture.end(), static_cast<uint8_t>(p * 7));
        if (!videoOutPicture(out, picture.data()))
            return false;
        // The end is derived from p + 1 each time rather than by adding a chunk size, so rounding
        // cannot build up. For example, at 30 fps and 44100 Hz, picture 0 ends at frame 1470 and
        // picture 1 at 2940.
        const int64_t end = static_cast<int64_t>(p + 1) * settings.samplerate / settings.fps;
        sound.clear();
        // Each left sample holds its frame index and each right sample holds the index plus
        // kRightOffset, so the read-back can check both position and channel order.
        for (int64_t i = *soundFrames; i < end; i++) {
            sound.push_back(static_cast<float>(i));
            sound.push_back(static_cast<float>(i) + kRightOffset);
        }
        // The count is in stereo frames, which is half the number of floats in sound.
        if (!videoOutSound(out, sound.data(), static_cast<int>(end - *soundFrames)))
            return false;
        *soundFrames = end;
    }
    return true;
}

static std::vector<float> readSound(const std::string& path, FfmpegFacts* facts)
{
    FfmpegAudio* audio = nullptr;
    std::string why;
    std::vector<float> all;
    // ADD_FAILURE is used because a function that returns a value cannot use gtest's fatal ASSERT
    // macros. An empty vector then makes the caller's size check fail.
    if (ffmpegOpen(path.c_str(), &audio, facts, &why) != FfmpegOpening::opened) {
        ADD_FAILURE() << path << ": " << why;
        return all;
    }
    const float* frames;
    std::string stopped;
    // ffmpegDecode returns a frame count, so the number of floats appended is that count times the
    // channel count. The loop stops on zero or a negative count.
    for (int64_t count; (count = ffmpegDecode(audio, &frames, &stopped)) > 0;)
        all.insert(all.end(), frames, frames + count * facts->channels);
    ffmpegClose(audio);
    // The test expects decoding to end with nothing written to stopped.
    EXPECT_EQ(stopped, "");
    return all;
}

TEST(VideoOut, FloatPcmInMatroskaGivesEverySampleBack)
{
    TempDir dir;
    VideoOutSettings settings;
    settings.width = 64, settings.height = 48, settings.fps = 30, settings.samplerate = kRate;
    // Float PCM is lossless, and whole numbers up to 88200 are exact in float, so every sample
    // must compare equal.
    settings.sound = VideoSound::pcm;
    std::string why;
    const std::string path = dir.file("v.mkv");
    VideoOut* out = videoOutOpen(path, videoContainerFor(path), settings, &why);
    ASSERT_NE(out, nullptr) << why;
    int64_t written;
    ASSERT_TRUE(writeVideo(out, settings, 2, &written));
    ASSERT_TRUE(videoOutFinish(out, &why)) << why;

    FfmpegFacts facts;
    const std::vector<float> sound = readSound(path, &facts);
    EXPECT_EQ(facts.samplerate, kRate);
    // 2 seconds at 44100 Hz gives 88200 frames, which is 176400 floats.
    ASSERT_EQ(static_cast<int64_t>(sound.size()), written * 2);
    for (int64_t i = 0; i < written; i++) {
        ASSERT_EQ(sound[i * 2], static_cast<float>(i)) << "frame " << i;
        ASSERT_EQ(sound[i * 2 + 1], static_cast<float>(i) + kRightOffset) << "frame " << i;
    }
}

TEST(VideoOut, AacInMp4KeepsTheLengthAndTheTone)
{
    TempDir dir;
    VideoOutSettings settings;
    settings.width = 64, settings.height = 48, settings.fps = 25, settings.samplerate = kRate;
    std::string why;
    const std::string path = dir.file("v.mp4");
    VideoOut* out = videoOutOpen(path, videoContainerFor(path), settings, &why);
    ASSERT_NE(out, nullptr) << why;
    // A 441 Hz tone, a whole number of periods in every 100 frames.
    const int frames = 3 * kRate;
    std::vector<float> tone(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; i++)
        tone[i * 2] = tone[i * 2 + 1] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 441 * i / kRate));
    std::vector<uint8_t> picture(64 * 48 * 3, 128);
    for (int p = 0; p < 3 * settings.fps; p++) {
        ASSERT_TRUE(videoOutPicture(out, picture.data()));
        // At 25 fps each picture carries 1764 frames, so the 75 pictures cover all 132300 tone
        // frames.
        const int from = p * kRate / settings.fps, to = (p + 1) * kRate / settings.fps;
        ASSERT_TRUE(videoOutSound(out, tone.data() + static_cast<size_t>(from) * 2, to - from));
    }
    ASSERT_TRUE(videoOutFinish(out, &why)) << why;

    FfmpegFacts facts;
    const std::vector<float> sound = readSound(path, &facts);
    EXPECT_EQ(facts.codec.substr(0, 3), "aac");
    // The encoder's priming is trimmed by the reader as the container records
    // it; the end is exact to one AAC frame.
    const int64_t decoded = static_cast<int64_t>(sound.size()) / 2;
    // The allowed gap of 1024 frames is one AAC frame.
    EXPECT_LE(std::llabs(decoded - frames), 1024) << decoded;
    // Aligned: the decoded tone against the source, away from the ends.
    double error = 0, power = 0;
    // Half a second is skipped at each end, and only the left channel is compared.
    for (int i = kRate / 2; i < std::min<int64_t>(decoded, frames) - kRate / 2; i++) {
        error += std::pow(sound[i * 2] - tone[i * 2], 2);
        power += std::pow(tone[i * 2], 2);
    }
    // The ratio is in decibels. Passing above 30 means the error energy is below one thousandth of
    // the tone's energy.
    EXPECT_GT(10 * std::log10(power / error), 30.0) << "the sound is shifted or damaged";
}

TEST(VideoOut, FailuresSayWhyAndLeaveNoFile)
{
    VideoOutSettings settings;
    settings.width = 64, settings.height = 48;
    std::string why;
    EXPECT_EQ(videoOutOpen("/nonexistent-folder/v.mp4", "mp4", settings, &why), nullptr);
    EXPECT_NE(why, "");
    struct stat st;
    // A non-zero return from stat means no file was left at that path.
    EXPECT_NE(stat("/nonexistent-folder/v.mp4", &st), 0);

    settings.width = 63;   // yuv420p needs even sizes
    why.clear();
    TempDir dir;
    EXPECT_EQ(videoOutOpen(dir.file("odd.mp4"), "mp4", settings, &why), nullptr);
    EXPECT_NE(why, "");

    // A full disk: every write fails, and finishing says so.
    settings.width = 64;
    why.clear();
    // /dev/full accepts opening but fails writes with "no space left on device".
    VideoOut* out = videoOutOpen("/dev/full", "matroska", settings, &why);
    // Opening may already fail here. In either branch, why must end up non-empty.
    if (out != nullptr) {
        int64_t written;
        // The result is ignored because the failure is expected to be reported by videoOutFinish.
        writeVideo(out, settings, 1, &written);
        EXPECT_FALSE(videoOutFinish(out, &why));
    }
    EXPECT_NE(why, "");
}

TEST(VideoOut, ContainersByName)
{
    const struct {
        const char* name;
        const char* container;
    } cases[] = {{"a.mp4", "mp4"}, {"A.MP4", "mp4"}, {"dir.mkv/a.mkv", "matroska"}, {"a.webm", nullptr},
                 {"a.wav", nullptr}, {"mp4", nullptr}, {"", nullptr}};
    // The cases cover matching that ignores case, use of only the final path component,
    // unsupported extensions, and a bare or empty name, which give null.
    for (const auto& c : cases) {
        const char* got = videoContainerFor(c.name);
        // EXPECT_STREQ treats two null pointers as equal, so the null cases compare correctly.
        EXPECT_STREQ(got, c.container) << c.name;
    }
}
