// The output callback: what it reads, how far it moves each position, what it
// adds into the device's buffer and with which gain.
#include "audio_fixtures.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

constexpr int kFixtureFrames = 100000;
constexpr int kRate = 22050;
constexpr int kBlockSamples = 1024;
constexpr float kPoison = 99.0f;       // stale scratch content that must never be heard

// The output callback's view of a file: a play_context with the file open.
struct OpenedFile {
    explicit OpenedFile(const std::string& path)
    {
        play.file = sf_open(path.c_str(), SFM_READ, &play.fileInfo);
        EXPECT_NE(play.file, nullptr) << sf_strerror(nullptr);
    }
    ~OpenedFile() { sf_close(play.file); }
    play_context play;
};

class Mixer : public testing::Test {
protected:
    void SetUp() override
    {
        resetVoices(3);
        writeFrameIndexWav(dir.file("stereo.wav"), kFixtureFrames, 2, kRate);
        writeFrameIndexWav(dir.file("mono.wav"), kFixtureFrames, 1, kRate);
        for (int i = 0; i < opuloidCount(); i++)
            std::fill(opuloidScratch(i), opuloidScratch(i) + kScratchSamples, kPoison);
    }
    void TearDown() override { resetVoices(3); }

    // One call over an output of outputSamples that holds entry; a guard
    // after it must stay untouched.
    std::vector<float> call(play_context& play, int outputSamples, float entry)
    {
        std::vector<float> samples(outputSamples + kGuard, entry);
        std::fill(samples.begin() + outputSamples, samples.end(), kGuardValue);
        OutputBufferList list = {1, {{2, static_cast<uint32_t>(outputSamples * 4), samples.data()}}};
        EXPECT_EQ(macosx_audio_out_callback(1, nullptr, nullptr, nullptr, &list, nullptr, &play), 0);
        for (int s = outputSamples; s < outputSamples + kGuard; s++)
            EXPECT_EQ(samples[s], kGuardValue) << "written past the buffer at " << s;
        samples.resize(outputSamples);
        return samples;
    }

    static constexpr int kGuard = 64;
    static constexpr float kGuardValue = -12345.0f;
    TempDir dir;
};

// A frame-index sample as the mixer leaves it: solo gain with spacing 0.
static float heard(float sample)
{
    return static_cast<float>(static_cast<double>(sample) * 0.16 * 1.0f);
}

TEST_F(Mixer, NothingPlayingClearsTheBufferAndMovesNothing)
{
    OpenedFile stereo(dir.file("stereo.wav"));
    placeVoice(0, 3000, false);
    placeVoice(1, 4000, false);
    for (float sample : call(stereo.play, kBlockSamples, 7.0f))
        ASSERT_EQ(sample, 0.0f);
    EXPECT_EQ(opuloidAt(0)->curPos, 3000);
    EXPECT_EQ(opuloidAt(1)->curPos, 4000);
}

TEST_F(Mixer, GainsFollowSoloSelectionAndSpacing)
{
    struct Case {
        const char* name;
        bool solo;
        int selected;
        bool playing[2];
        float spacing[2];
        double gain[2];          // 0: not added
    };
    const Case cases[] = {
        {"solo mixes the selected one only", true, 1, {true, true}, {0.04f, 0.04f}, {0, 0.16 * 1.04}},
        {"all mix with eightfold spacing", false, 0, {true, true}, {0.04f, 0.5f}, {0.16 * 1.32, 0.16 * 5.0}},
        {"solo on an idle selection adds nothing", true, 0, {false, true}, {0, 0}, {0, 0}},
    };
    OpenedFile stereo(dir.file("stereo.wav"));
    const int32_t positions[2] = {1000, 20000};
    for (const Case& c : cases) {
        resetVoices(3);
        solo = c.solo;
        selectedOp = c.selected;
        for (int v = 0; v < 2; v++) {
            placeVoice(v, positions[v], c.playing[v]);
            opuloidAt(v)->spacing = c.spacing[v];
        }
        std::vector<float> out = call(stereo.play, kBlockSamples, 0.25f);
        for (int s = 0; s < kBlockSamples; s++) {
            double expected = 0.25;
            for (int v = 0; v < 2; v++)
                expected += (positions[v] + s / 2 + (s % 2) * kRightOffset) * c.gain[v];
            ASSERT_NEAR(out[s], expected, 1e-6 * std::abs(expected)) << c.name << ", sample " << s;
        }
        for (int v = 0; v < 2; v++)
            EXPECT_EQ(opuloidAt(v)->curPos, positions[v] + (c.playing[v] ? 512 : 0)) << c.name << ", voice " << v;
    }
}

TEST_F(Mixer, QuarterPlusFullScaleSampleLeavesAsPointFourOne)
{
    OpenedFile stereo(dir.file("stereo.wav"));
    solo = false;
    placeVoice(0, 1, true);    // frame 1: its first sample is 1.0
    std::vector<float> out = call(stereo.play, kBlockSamples, 0.25f);
    EXPECT_EQ(out[0], 0.41f);
}

// Every voice, of either channel count, reads as many file frames as the
// output has frames and moves on by bufInc: at 517 it skips 5 frames per call.
TEST_F(Mixer, BlocksFollowBufIncAndBothChannelCountsKeepTheSamePace)
{
    bufInc = 517;
    for (const char* name : {"stereo.wav", "mono.wav"}) {
        OpenedFile file(dir.file(name));
        const bool mono = file.play.fileInfo.channels == 1;
        placeVoice(0, 1000, true);
        for (int32_t blockStart : {1000, 1517, 2034}) {
            std::vector<float> out = call(file.play, kBlockSamples, 0.0f);
            for (int f = 0; f < kBlockSamples / 2; f++) {
                ASSERT_EQ(out[2 * f], heard(blockStart + f)) << name << " block " << blockStart << " frame " << f;
                ASSERT_EQ(out[2 * f + 1], heard(blockStart + f + (mono ? 0 : kRightOffset))) << name;
            }
        }
        EXPECT_EQ(opuloidAt(0)->curPos, 1000 + 3 * 517) << name;
    }
}

TEST_F(Mixer, ReadsFollowTheBufferSizeAndStopAtTheScratchSize)
{
    OpenedFile stereo(dir.file("stereo.wav"));
    for (int outputSamples : {256, 1024, 4096, kScratchSamples, 2 * kScratchSamples}) {
        placeVoice(0, 5000, true);
        std::vector<float> out = call(stereo.play, outputSamples, 0.0f);
        const int mixed = std::min(outputSamples, kScratchSamples);
        for (int s = 0; s < outputSamples; s++) {
            float expected = s < mixed ? heard(5000 + s / 2 + (s % 2) * kRightOffset) : 0.0f;
            ASSERT_EQ(out[s], expected) << outputSamples << " samples, at " << s;
        }
        EXPECT_EQ(opuloidAt(0)->curPos, 5512);
    }
}

// What the file cannot give is silence, never what the scratch held before.
TEST_F(Mixer, ShortReadsLeaveSilence)
{
    struct Case {
        const char* file;
        int32_t position;
        int framesFromFile;
    };
    const Case cases[] = {
        {"stereo.wav", kFixtureFrames - 100, 100},
        {"mono.wav", kFixtureFrames - 37, 37},
        {"stereo.wav", kFixtureFrames, 0},
        {"stereo.wav", kFixtureFrames + 5000, 0},
        {"stereo.wav", -300, 0},
        {"mono.wav", -1, 0},
    };
    for (const Case& c : cases) {
        OpenedFile file(dir.file(c.file));
        const bool mono = file.play.fileInfo.channels == 1;
        std::fill(opuloidScratch(0), opuloidScratch(0) + kScratchSamples, kPoison);
        placeVoice(0, c.position, true);
        std::vector<float> out = call(file.play, kBlockSamples, 0.0f);
        for (int f = 0; f < kBlockSamples / 2; f++) {
            bool fromFile = f < c.framesFromFile;
            ASSERT_EQ(out[2 * f], fromFile ? heard(c.position + f) : 0.0f) << c.file << " at " << c.position;
            ASSERT_EQ(out[2 * f + 1], fromFile ? heard(c.position + f + (mono ? 0 : kRightOffset)) : 0.0f);
        }
        EXPECT_EQ(opuloidAt(0)->curPos, c.position + 512);
    }
}

// A float file can hold NaN and infinities; the device never gets them, and
// the voices mixed with such a sample keep their sound.
TEST_F(Mixer, NotANumberAndInfinityInTheFileAreHeardAsSilence)
{
    const float bad[] = {std::nanf(""), INFINITY, -INFINITY};
    SF_INFO info = {};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(dir.file("bad.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    std::vector<float> samples(2 * kBlockSamples, 0.25f);
    for (size_t s = 0; s < samples.size(); s += 7)
        samples[s] = bad[s % 3];
    sf_write_float(out, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(out);

    OpenedFile file(dir.file("bad.wav"));
    solo = false;
    placeVoice(0, 0, true);
    placeVoice(1, 0, true);
    std::vector<float> mixed = call(file.play, kBlockSamples, 0.5f);
    const float one = static_cast<float>(0.25 * 0.16 * 1.0f);
    for (int s = 0; s < kBlockSamples; s++) {
        const float expected = s % 7 == 0 ? 0.5f : static_cast<float>(static_cast<float>(0.5 + one) + one * 1.0);
        ASSERT_TRUE(std::isfinite(mixed[s])) << "sample " << s;
        ASSERT_FLOAT_EQ(mixed[s], expected) << "sample " << s;
    }
}

// A file read through libsndfile's virtual I/O, so a test can act in the
// middle of the read pass: the first read after arming runs the hook.
struct HookedFile {
    std::vector<char> bytes;
    sf_count_t at = 0;
    void (*hook)() = nullptr;

    static sf_count_t length(void* self) { return static_cast<HookedFile*>(self)->bytes.size(); }
    static sf_count_t tell(void* self) { return static_cast<HookedFile*>(self)->at; }
    static sf_count_t seek(sf_count_t offset, int whence, void* self)
    {
        auto* file = static_cast<HookedFile*>(self);
        file->at = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->at : file->bytes.size()) + offset;
        return file->at;
    }
    static sf_count_t read(void* into, sf_count_t count, void* self)
    {
        auto* file = static_cast<HookedFile*>(self);
        if (file->hook) {
            file->hook();
            file->hook = nullptr;
        }
        count = std::max<sf_count_t>(0, std::min<sf_count_t>(count, file->bytes.size() - file->at));
        memcpy(into, file->bytes.data() + file->at, count);
        file->at += count;
        return count;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
};

static int appendedVoice = -1;

// Runs inside the read of voice 1: voice 0 has been passed already, and an
// opuloid appended now lies past the count the call noted.
static void switchOnMidCall()
{
    opuloidAt(0)->playing = true;
    createAddedOpuloid();
    appendedVoice = opuloidCount() - 1;
    std::fill(opuloidScratch(appendedVoice), opuloidScratch(appendedVoice) + kScratchSamples, kPoison);
    placeVoice(appendedVoice, 0, true);
}

TEST_F(Mixer, VoicesSwitchedOnOrAddedDuringACallWaitForTheNext)
{
    HookedFile hooked;
    std::ifstream source(dir.file("stereo.wav"), std::ios::binary);
    hooked.bytes.assign(std::istreambuf_iterator<char>(source), {});
    SF_VIRTUAL_IO io = {HookedFile::length, HookedFile::seek, HookedFile::read, HookedFile::write, HookedFile::tell};
    play_context play;
    play.file = sf_open_virtual(&io, SFM_READ, &play.fileInfo, &hooked);
    ASSERT_NE(play.file, nullptr) << sf_strerror(nullptr);

    solo = false;
    placeVoice(0, 1000, false);
    placeVoice(1, 8000, true);
    hooked.hook = switchOnMidCall;
    std::vector<float> out = call(play, kBlockSamples, 0.0f);
    sf_close(play.file);

    ASSERT_GT(appendedVoice, 1);
    for (int f = 0; f < kBlockSamples / 2; f++)
        ASSERT_EQ(out[2 * f], heard(8000 + f)) << "frame " << f << ": only voice 1 was read in this call";
    EXPECT_EQ(opuloidAt(0)->curPos, 1000);
    EXPECT_EQ(opuloidAt(1)->curPos, 8512);
    EXPECT_EQ(opuloidAt(appendedVoice)->curPos, 0);
}
