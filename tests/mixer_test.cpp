// SPDX-License-Identifier: GPL-3.0-or-later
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

// The output callback's view of a file: a play_context whose sound in memory
// is read through a handle over the file (the callback reads it alike).
struct OpenedFile {
    explicit OpenedFile(const std::string& path)
    {
        play.memoryFile = sf_open(path.c_str(), SFM_READ, &play.fileInfo);
        EXPECT_NE(play.memoryFile.load(), nullptr) << sf_strerror(nullptr);
    }
    ~OpenedFile() { sf_close(play.memoryFile); }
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
    std::vector<float> samples(2 * kBlockSamples, 0.25f);
    for (size_t s = 0; s < samples.size(); s += 7)
        samples[s] = bad[s % 3];
    writeSoundFile(dir.file("bad.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 2, samples);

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
    play.memoryFile = sf_open_virtual(&io, SFM_READ, &play.fileInfo, &hooked);
    ASSERT_NE(play.memoryFile.load(), nullptr) << sf_strerror(nullptr);

    solo = false;
    placeVoice(0, 1000, false);
    placeVoice(1, 8000, true);
    hooked.hook = switchOnMidCall;
    std::vector<float> out = call(play, kBlockSamples, 0.0f);
    sf_close(play.memoryFile);

    ASSERT_GT(appendedVoice, 1);
    for (int f = 0; f < kBlockSamples / 2; f++)
        ASSERT_EQ(out[2 * f], heard(8000 + f)) << "frame " << f << ": only voice 1 was read in this call";
    EXPECT_EQ(opuloidAt(0)->curPos, 1000);
    EXPECT_EQ(opuloidAt(1)->curPos, 8512);
    EXPECT_EQ(opuloidAt(appendedVoice)->curPos, 0);
}

// ---- Seamless looping.

class Seamless : public Mixer {
protected:
    void SetUp() override
    {
        Mixer::SetUp();
        seamless = true;
        totalFrames = kFixtureFrames;
    }
    void TearDown() override
    {
        seamless = false;
        totalFrames = 0;
        Mixer::TearDown();
    }
    // Voice 0 loops over the fractions, from the loop start, and plays.
    static void loopVoice(float start, float stop)
    {
        opuloid* voice = opuloidAt(0);
        voice->stPct = start;
        voice->stpPct = stop;
        voice->curPos = loopStartFrame(voice);
        voice->endPos = loopEndFrame(voice);
        voice->playing = true;
    }
    // calls device cycles of kBlockSamples, one after the other.
    std::vector<float> play(play_context& play, int calls)
    {
        std::vector<float> all;
        for (int i = 0; i < calls; i++) {
            std::vector<float> out = call(play, kBlockSamples, 0.0f);
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    }
};

constexpr int kFadeFrames = 220;         // 10 ms at kRate
constexpr int kBlockFrames = kBlockSamples / 2;

// The frame output frame n holds, or -1 when it is no single frame of the
// fixture (a crossfaded frame); silence reads as frame -1 only where asked.
static int64_t frameHeard(const std::vector<float>& out, size_t n, bool mono)
{
    const float left = out[2 * n], right = out[2 * n + 1];
    const int64_t frame = std::lround(left / 0.16);
    if (left == heard(static_cast<float>(frame)) && right == heard(frame + (mono ? 0 : kRightOffset)))
        return frame;
    return -1;
}

// At bufInc 512 a pass is the loop's frames in order, exactly as many as the
// loop holds, pass after pass: the last fade frames crossfaded, the very last
// one the frame before the start (silence before the file's start), and the
// next one the start again.
TEST_F(Seamless, EveryPassIsTheLoopsFramesExactly)
{
    struct Case {
        float start, stop;
        int passes;
    };
    const Case cases[] = {{0.25f, 0.75f, 3}, {0.5f, 0.503f, 40}, {0.0f, 0.1f, 3}, {0.375f, 0.625f, 3}};
    for (const char* name : {"stereo.wav", "mono.wav"}) {
        OpenedFile file(dir.file(name));
        const bool mono = file.play.fileInfo.channels == 1;
        for (const Case& c : cases) {
            loopVoice(c.start, c.stop);
            const int64_t start = loopStartFrame(opuloidAt(0)), end = loopEndFrame(opuloidAt(0));
            const int64_t length = end - start, fade = std::min<int64_t>(kFadeFrames, length / 2);
            std::vector<float> out = play(file.play, static_cast<int>(c.passes * length / kBlockFrames));
            int wraps = 0;
            for (size_t n = 0; n < out.size() / 2; n++) {
                const int64_t inPass = static_cast<int64_t>(n) % length;
                const int64_t frame = frameHeard(out, n, mono);
                if (inPass == length - 1) {
                    const bool silence = out[2 * n] == 0.0f && out[2 * n + 1] == 0.0f;
                    ASSERT_TRUE(start > 0 ? frame == start - 1 : silence)
                        << name << " " << start << ".." << end << ": the pass ends at output frame " << n;
                    wraps++;
                } else if (inPass < length - fade) {
                    ASSERT_EQ(frame, start + inPass) << name << " " << start << ".." << end << " output frame " << n;
                }
            }
            EXPECT_GE(wraps, c.passes - 1) << name;
        }
    }
}

// Whatever bufInc is: a block plays consecutive frames and goes on from the
// loop start when it reaches the loop end; the next block starts bufInc
// frames after the one before, or at the loop start when that lies at or past
// the end, and never before the start of a pass begun in the block before.
// No frame at or past the loop end is played; the fade's last frame is the
// one before the start.
TEST_F(Seamless, PassesFollowBufIncAndNeverPassTheLoopEnd)
{
    for (const char* name : {"stereo.wav", "mono.wav"}) {
        OpenedFile file(dir.file(name));
        const bool mono = file.play.fileInfo.channels == 1;
        for (int32_t step : {517, 700, 1000, 300}) {
            for (float stop : {0.75f, 0.2503f}) {
                bufInc = step;
                loopVoice(0.25f, stop);
                const int64_t start = loopStartFrame(opuloidAt(0)), end = loopEndFrame(opuloidAt(0));
                const int64_t fade = std::min<int64_t>(kFadeFrames, (end - start) / 2);
                const int blocks = static_cast<int>(3 * (end - start) / std::min(step, kBlockFrames) + 4);
                std::vector<float> out = play(file.play, blocks);
                const std::string where = std::string(name) + " bufInc " + std::to_string(step) + " loop " +
                                          std::to_string(start) + ".." + std::to_string(end);
                int wraps = 0;
                int64_t position = start;
                for (int block = 0; block < blocks; block++) {
                    bool wrapped = false;
                    for (int f = 0; f < kBlockFrames; f++, position++) {
                        if (position >= end) {
                            position = start;
                            wrapped = true;
                            wraps++;
                        }
                        const size_t n = static_cast<size_t>(block) * kBlockFrames + f;
                        if (position < end - fade) {
                            ASSERT_EQ(frameHeard(out, n, mono), position) << where << " output frame " << n;
                        } else if (position == end - 1) {
                            ASSERT_EQ(frameHeard(out, n, mono), start - 1) << where << " output frame " << n;
                        }
                    }
                    position += step - kBlockFrames;
                    if (wrapped)
                        position = std::max(position, start);
                }
                EXPECT_GE(wraps, 2) << where;
            }
        }
    }
}

// Bounds nudged while a pass plays take effect at the next wrap: the pass
// runs on to its old end and fades into the frames before the new start; past
// either end of the file they stop at the file's first and last frames.
TEST_F(Seamless, NudgedBoundsTakeEffectAtTheNextWrapAndStayInsideTheFile)
{
    struct Case {
        float start, stop;            // nudged to, in the middle of the first pass
        int64_t newStart, newEnd;     // frames
    };
    const Case cases[] = {{0.3f, 0.7f, 30000, 70000}, {0.2f, 0.8f, 20000, 80000}, {-0.01f, 1.02f, 0, kFixtureFrames}};
    for (const char* name : {"stereo.wav", "mono.wav"}) {
        OpenedFile file(dir.file(name));
        const bool mono = file.play.fileInfo.channels == 1;
        for (const Case& c : cases) {
            loopVoice(0.25f, 0.75f);
            std::vector<float> first = play(file.play, 10);
            opuloidAt(0)->stPct = c.start;
            opuloidAt(0)->stpPct = c.stop;
            const int64_t newLength = c.newEnd - c.newStart;
            const int64_t played = 10 * kBlockFrames, oldRest = 75000 - 25000 - played;
            std::vector<float> out = play(file.play, static_cast<int>((oldRest + 2 * newLength) / kBlockFrames));
            const std::string where = std::string(name) + " nudged to " + std::to_string(c.newStart) + ".." +
                                      std::to_string(c.newEnd);
            for (size_t n = 0; n < out.size() / 2; n++) {
                const int64_t frame = frameHeard(out, n, mono);
                const int64_t at = static_cast<int64_t>(n);
                if (at < oldRest - kFadeFrames) {
                    ASSERT_EQ(frame, 25000 + played + at) << where << " output frame " << n;
                } else if (at == oldRest - 1) {
                    if (c.newStart > 0) {
                        ASSERT_EQ(frame, c.newStart - 1) << where << ": the old pass fades into the new start";
                    }
                } else if (at >= oldRest) {
                    const int64_t inPass = (at - oldRest) % newLength;
                    if (inPass < newLength - kFadeFrames) {
                        ASSERT_EQ(frame, c.newStart + inPass) << where << " output frame " << n;
                    }
                }
            }
        }
    }
}

// The fade is equal power and 10 ms long, or half the loop when the loop is
// shorter than two fades: a fixture that holds 1 in the left channel inside
// the loop and in the right channel outside it shows the two weights.
TEST_F(Seamless, FadeIsEqualPowerOverTenMillisecondsOrHalfAShortLoop)
{
    const int32_t start = 25000;
    for (int32_t end : {75000, 25300}) {
        const std::string path = dir.file("inside" + std::to_string(end) + ".wav");
        std::vector<float> samples(2 * kFixtureFrames);
        for (int i = 0; i < kFixtureFrames; i++) {
            const bool inside = i >= start && i < end;
            samples[2 * i] = inside ? 1.0f : 0.0f;
            samples[2 * i + 1] = inside ? 0.0f : 1.0f;
        }
        writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 2, samples);

        OpenedFile file(path);
        loopVoice(static_cast<float>(start) / kFixtureFrames, static_cast<float>(end) / kFixtureFrames);
        ASSERT_EQ(loopEndFrame(opuloidAt(0)), end);
        const int length = end - start, fade = std::min(kFadeFrames, length / 2);
        std::vector<float> heardSamples = play(file.play, 3 * length / kBlockFrames + 1);
        double lastTail = 1.0;
        for (size_t n = 0; n < heardSamples.size() / 2; n++) {
            const double tail = heardSamples[2 * n] / 0.16, lead = heardSamples[2 * n + 1] / 0.16;
            const int inPass = static_cast<int>(n % length);
            if (inPass < length - fade) {
                ASSERT_EQ(heardSamples[2 * n], heard(1.0f)) << end << " output frame " << n;
                ASSERT_EQ(heardSamples[2 * n + 1], 0.0f) << end << " output frame " << n;
                lastTail = 1.0;
                continue;
            }
            ASSERT_NEAR(tail * tail + lead * lead, 1.0, 1e-5) << end << " output frame " << n;
            ASSERT_LT(tail, lastTail) << end << " output frame " << n;
            lastTail = tail;
            if (inPass == length - 1) {
                ASSERT_EQ(heardSamples[2 * n + 1], heard(1.0f)) << end << " output frame " << n;
            }
        }
    }
}
