// SPDX-License-Identifier: GPL-3.0-or-later
// The loop writer: what it saves, where and under which name, and every way
// it can fail without leaving a file behind.
#include "audio/loop_export.h"
#include "audio_fixtures.h"

#include <chrono>
#include <cmath>
#include <set>
#include <thread>
#include <unistd.h>

constexpr int kRate = 22050;
constexpr int kFrames = 100000;
constexpr int kFade = 220;        // 10 ms at kRate

static std::set<std::string> filesIn(const std::string& folder)
{
    std::set<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr)
        return names;
    while (dirent* entry = readdir(listing))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.insert(entry->d_name);
    closedir(listing);
    return names;
}

// A 16- or 24-bit file of a tone with noise, every sample a different value.
static void writePcmWav(const std::string& path, int format, int channels)
{
    std::vector<int> samples(static_cast<size_t>(kFrames) * channels);
    uint32_t noise = 12345;
    for (size_t s = 0; s < samples.size(); s++) {
        noise = noise * 1103515245u + 12345u;
        samples[s] = static_cast<int>(0.5 * INT32_MAX * std::sin(s * 0.01)) + static_cast<int>(noise >> 12);
    }
    writeSoundFile(path, SF_FORMAT_WAV | format, kRate, channels, samples);
}

class LoopExport : public testing::Test {
protected:
    void SetUp() override { work.enter(); }
    // The shared state a test sets is put back here, so that a failed
    // assertion does not carry it into the tests after.
    void TearDown() override
    {
        seamless = false;
        filename = nullptr;
        totalFrames = 0;
        resetVoices(1);
        work.leave();
    }
    TempDir dir;                      // the sound files
    WorkFolder work;                  // the current folder
};

// The saved samples are the loop's frames bit for bit, in the source's own
// sample format (32-bit float for float), rate and channel count; the file
// lies beside the source, named after it and the loop's times; saving again
// never overwrites it.
TEST_F(LoopExport, SavedFileHoldsExactlyTheLoopsFrames)
{
    struct Case {
        const char* name;
        int format;                   // subtype, 0: the float frame-index fixture
        int channels;
    };
    const Case cases[] = {
        {"index-stereo.wav", 0, 2},
        {"index-mono.wav", 0, 1},
        {"tone16.wav", SF_FORMAT_PCM_16, 2},
        {"tone24.wav", SF_FORMAT_PCM_24, 1},
    };
    const int32_t start = 25000, end = 75011;
    for (const Case& c : cases) {
        const std::string source = dir.file(c.name);
        if (c.format == 0)
            writeFrameIndexWav(source, kFrames, c.channels, kRate);
        else
            writePcmWav(source, c.format, c.channels);
        const std::string stem = std::string(c.name).substr(0, std::string(c.name).size() - 4);
        const std::string expectedPath = dir.path + "/" + stem + "-loop-1.134s-3.402s.wav";

        for (const char* suffix : {"", "-2"}) {
            const std::string path = expectedPath.substr(0, expectedPath.size() - 4) + suffix + ".wav";
            EXPECT_EQ(writeLoopFile(source, start, end, false), "Loop saved to " + path) << c.name;
            SF_INFO savedInfo, sourceInfo;
            if (c.format == 0) {
                std::vector<float> saved = samplesOf<float>(path, &savedInfo);
                std::vector<float> all = samplesOf<float>(source, &sourceInfo);
                EXPECT_EQ(savedInfo.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT) << c.name;
                ASSERT_EQ(saved, std::vector<float>(all.begin() + start * c.channels, all.begin() + end * c.channels))
                    << c.name;
            } else {
                std::vector<int> saved = samplesOf<int>(path, &savedInfo);
                std::vector<int> all = samplesOf<int>(source, &sourceInfo);
                EXPECT_EQ(savedInfo.format, SF_FORMAT_WAV | c.format) << c.name;
                ASSERT_EQ(saved, std::vector<int>(all.begin() + start * c.channels, all.begin() + end * c.channels))
                    << c.name;
            }
            EXPECT_EQ(savedInfo.samplerate, kRate) << c.name;
            EXPECT_EQ(savedInfo.channels, c.channels) << c.name;
            EXPECT_EQ(savedInfo.frames, end - start) << c.name;
        }
        EXPECT_TRUE(filesIn(work.path).empty()) << "nothing in the current folder when the source's is writable";
    }
}

// With the crossfade, the saved file is one pass exactly as the output
// callback plays it with seamless looping on, and played from its end into
// its start it steps by one frame, as the fixture itself does.
TEST_F(LoopExport, CrossfadedFileIsOnePassAsHeard)
{
    const std::string source = dir.file("index.wav");
    writeFrameIndexWav(source, kFrames, 2, kRate);
    const int32_t start = 25000, end = 75000;
    const std::string line = writeLoopFile(source, start, end, true);
    ASSERT_EQ(line.rfind("Loop saved to ", 0), 0u) << line;
    SF_INFO info;
    std::vector<float> saved = samplesOf<float>(line.substr(14), &info);
    ASSERT_EQ(info.frames, end - start);

    EXPECT_EQ(saved[0], static_cast<float>(start));
    EXPECT_EQ(saved[saved.size() - 2], static_cast<float>(start - 1)) << "the last frame leads into the first";
    EXPECT_EQ(saved[0] - saved[saved.size() - 2], 1.0f);

    resetVoices(1);
    totalFrames = kFrames;
    seamless = true;
    opuloid* voice = opuloidAt(0);
    voice->stPct = static_cast<float>(start) / kFrames;
    voice->stpPct = static_cast<float>(end) / kFrames;
    voice->curPos = start;
    voice->endPos = end;
    voice->playing = true;
    play_context play;
    play.file = sf_open(source.c_str(), SFM_READ, &play.fileInfo);
    ASSERT_NE(play.file, nullptr);
    std::vector<float> block(1024);
    for (int32_t frame = 0; frame < end - start; frame += 512) {
        std::fill(block.begin(), block.end(), 0.0f);
        OutputBufferList list = {1, {{2, 4096, block.data()}}};
        macosx_audio_out_callback(1, nullptr, nullptr, nullptr, &list, nullptr, &play);
        for (int s = 0; s < 1024 && frame * 2 + s < static_cast<int>(saved.size()); s++)
            ASSERT_EQ(block[s], static_cast<float>(static_cast<double>(saved[frame * 2 + s]) * 0.16 * 1.0f))
                << "frame " << frame + s / 2 << " of the pass";
    }
    sf_close(play.file);
}

// No loop, a folder that cannot be written (beside the source, and the
// current folder too) and a full disk each give their line, and no file is
// left behind, under the final name or any other.
TEST_F(LoopExport, FailuresSayWhyAndLeaveNoFile)
{
    const std::string beside = dir.file("beside"), here = work.path;
    if (!work.mountTmpfs(beside, "size=4m"))
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string source = beside + "/index.wav";
    writeFrameIndexWav(source, kFrames, 2, kRate);

    EXPECT_EQ(writeLoopFile(source, 5000, 5000, false), "Loop not saved: no loop selected");
    EXPECT_EQ(writeLoopFile(source, kFrames + 10, kFrames + 50, false), "Loop not saved: no loop selected");
    EXPECT_EQ(filesIn(beside), std::set<std::string>{"index.wav"});

    // Beside the source read-only: into the current folder.
    ASSERT_EQ(std::system(("mount -o remount,ro '" + beside + "'").c_str()), 0);
    EXPECT_EQ(writeLoopFile(source, 0, 1000, false), "Loop saved to ./index-loop-0.000s-0.045s.wav");
    EXPECT_EQ(filesIn(here), std::set<std::string>{"index-loop-0.000s-0.045s.wav"});
    EXPECT_EQ(filesIn(beside), std::set<std::string>{"index.wav"});

    // And the current folder read-only too.
    ASSERT_TRUE(work.mountTmpfs(here + "/ro", "ro,size=1m"));
    ASSERT_EQ(chdir((here + "/ro").c_str()), 0);
    EXPECT_EQ(writeLoopFile(source, 0, 1000, false),
              "Loop not saved: folder not writable: " + beside + ": Read-only file system; .: Read-only file system");
    EXPECT_TRUE(filesIn(here + "/ro").empty());

    // A disk with room for the source but not for the loop.
    const std::string full = dir.file("full");
    ASSERT_TRUE(work.mountTmpfs(full, "size=1m"));
    const std::string big = full + "/big.wav";
    writeFrameIndexWav(big, 80000, 2, kRate);      // 640 kB of the 1 MB
    EXPECT_EQ(writeLoopFile(big, 0, 80000, false),
              "Loop not saved: disk full: " + full + ": No space left on device");
    EXPECT_EQ(filesIn(full), std::set<std::string>{"big.wav"});
}

// The key's way in: a thread of its own, which prints the path once written.
TEST_F(LoopExport, SavingTheSelectedLoopRunsOnAThreadAndPrintsOneLine)
{
    const std::string source = dir.file("song.wav");
    writeFrameIndexWav(source, kFrames, 2, kRate);
    resetVoices(1);
    filename = source.c_str();
    totalFrames = kFrames;
    setvbuf(stdout, nullptr, _IONBF, 0);

    testing::internal::CaptureStdout();
    saveLoopToFile(0);          // stPct = stpPct = 0: no loop yet
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Loop not saved: no loop selected\n");

    opuloidAt(0)->stPct = 0.5f;
    opuloidAt(0)->stpPct = 0.75f;
    testing::internal::CaptureStdout();
    saveLoopToFile(0);
    const std::string path = dir.path + "/song-loop-2.268s-3.401s.wav";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Loop saved to " + path + "\n");
}
