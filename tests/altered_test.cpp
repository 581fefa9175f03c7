// SPDX-License-Identifier: GPL-3.0-or-later
// Voices at their own speed, tempo and pitch: what the renderer makes of
// generated sound (frequencies, pass lengths, clicks, seams, drift between
// two voices), and how the output callback plays an altered voice from its
// ring (the frame heard, a dry ring, a restart, a key press's delay, the
// voices beside it untouched).
#include "audio/altered.h"
#include "audio_fixtures.h"
#include "core/seam.h"
#include "core/voice_settings.h"

#include <cmath>
#include <vector>

constexpr int kRate = 44100;

// A sound in memory as a renderer's source: stereo frames, silence outside.
struct MemorySound {
    std::vector<float> frames;   // interleaved stereo
    int32_t count() const { return static_cast<int32_t>(frames.size() / 2); }
    static void read(void* user, int32_t position, float* out, int count)
    {
        const auto* sound = static_cast<const MemorySound*>(user);
        for (int f = 0; f < count; f++) {
            const int64_t at = int64_t{position} + f;
            const bool inside = at >= 0 && at < sound->count();
            out[2 * f] = inside ? sound->frames[2 * at] : 0.0f;
            out[2 * f + 1] = inside ? sound->frames[2 * at + 1] : 0.0f;
        }
    }
    FrameSource source() { return {read, this}; }
};

// Left: a sine of frequency; right: what right(frame) gives.
template <typename Right>
static MemorySound makeSound(int frames, double frequency, Right right)
{
    MemorySound sound;
    sound.frames.resize(2 * static_cast<size_t>(frames));
    for (int f = 0; f < frames; f++) {
        sound.frames[2 * f] = static_cast<float>(0.5 * std::sin(2 * M_PI * frequency * f / kRate));
        sound.frames[2 * f + 1] = right(f);
    }
    return sound;
}

// A click every second: a short burst at the start of each.
static float clickEverySecond(int frame)
{
    const int into = frame % kRate;
    return into < 64 ? static_cast<float>(std::sin(2 * M_PI * into / 16.0)) : 0.0f;
}

struct Rendered {
    std::vector<float> left, right;
    std::vector<int32_t> heard;
};

// frames output frames of a voice with the given settings over the loop
// [start, end) from its start.
static Rendered render(MemorySound& sound, int32_t start, int32_t end, float speed, float tempo, float pitch,
                       int frames, StretchEngine engine = stretchEngine.load())
{
    opuloid voice;
    voice.speed = speed;
    voice.tempo = tempo;
    voice.pitch = pitch;
    VoiceRenderer renderer(kRate, engine);
    renderer.restart(start, start, end);
    Rendered out;
    std::vector<float> block(2 * kAlteredChunkFrames);
    std::vector<int32_t> heard(kAlteredChunkFrames);
    const FrameSource source = sound.source();
    for (int done = 0; done < frames; done += kAlteredChunkFrames) {
        renderer.render(voice, source, block.data(), heard.data(), kAlteredChunkFrames);
        for (int f = 0; f < kAlteredChunkFrames; f++) {
            out.left.push_back(block[2 * f]);
            out.right.push_back(block[2 * f + 1]);
            out.heard.push_back(heard[f]);
        }
    }
    out.left.resize(frames), out.right.resize(frames), out.heard.resize(frames);
    return out;
}

// Frequency from the upward zero crossings of signal[from, to), each found
// between two samples by a straight line.
static double frequencyOf(const std::vector<float>& signal, size_t from, size_t to)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t n = from + 1; n < to; n++)
        if (signal[n - 1] < 0 && signal[n] >= 0) {
            const double at = (n - 1) + signal[n - 1] / (signal[n - 1] - signal[n]);
            if (first < 0)
                first = at;
            last = at;
            crossings++;
        }
    return crossings < 2 ? 0 : (crossings - 1) * kRate / (last - first);
}

// Output frames where the right channel's clicks begin: the first frame of
// each run of loud samples, runs at least a quarter second apart.
static std::vector<double> clickTimes(const std::vector<float>& signal)
{
    double peak = 0;
    for (float sample : signal)
        peak = std::max(peak, static_cast<double>(std::abs(sample)));
    std::vector<double> times;
    for (size_t n = 0; n < signal.size(); n++)
        if (std::abs(signal[n]) > 0.3 * peak && (times.empty() || n - times.back() > kRate / 4))
            times.push_back(static_cast<double>(n));
    return times;
}

// Output frames at which the right channel (the frame index) passes the
// middle of the loop upward: one per pass, between two frames by a line.
static std::vector<double> passMarks(const std::vector<float>& index, double middle)
{
    std::vector<double> marks;
    for (size_t n = 1; n < index.size(); n++)
        if (index[n - 1] < middle && index[n] >= middle)
            marks.push_back((n - 1) + (middle - index[n - 1]) / (index[n] - index[n - 1]));
    return marks;
}

static float frameIndex(int frame)
{
    return static_cast<float>(frame);
}

TEST(AlteredSound, FrameIndexAdvancesBySpeedAndEveryPassIsExact)
{
    const int32_t start = 30000, end = 50000, length = end - start;
    MemorySound sound = makeSound(80000, 440, frameIndex);
    const int fade = seamFadeFrames(length, kRate);
    for (int cents : {-2400, -1200, -182, -1, 1, 700, 1200, 2400}) {
        const float speed = steppedSpeed(1.0f, cents);
        const int frames = static_cast<int>(3.5 * length / speed);
        Rendered out = render(sound, start, end, speed, 1.0f, 0.0f, frames);
        for (int n = 0; n < frames; n++) {
            const double exact = std::fmod(n * static_cast<double>(speed), length);
            ASSERT_EQ(out.heard[n], start + static_cast<int32_t>(std::floor(exact))) << cents << " c, frame " << n;
            // Away from the seam (its fade and the interpolator's reach past it),
            // the sample is the position itself.
            if (exact < 2 || exact > length - fade - 3)
                continue;
            ASSERT_NEAR(out.right[n], start + exact, 0.02) << cents << " c, frame " << n;
        }
        const std::vector<double> marks = passMarks(out.right, start + length / 2.0);
        ASSERT_GE(marks.size(), 3u) << cents << " c";
        for (size_t k = 1; k < marks.size(); k++)
            EXPECT_NEAR(marks[k] - marks[k - 1], length / speed, 1.0) << cents << " c, pass " << k;
    }
}

TEST(AlteredSound, TwelveSemitonesOfSpeedDoubleTheSineAndHalveThePass)
{
    const int32_t start = 10000, end = 10000 + 3 * kRate;
    MemorySound sound = makeSound(end + kRate, 440, frameIndex);
    const float speed = steppedSpeed(1.0f, 12 * kSemitoneCents);
    Rendered out = render(sound, start, end, speed, 1.0f, 0.0f, 4 * kRate);
    EXPECT_NEAR(frequencyOf(out.left, kRate / 10, kRate), 880.0, 0.5);
    const std::vector<double> marks = passMarks(out.right, start + (end - start) / 2.0);
    ASSERT_GE(marks.size(), 2u);
    EXPECT_NEAR(marks[1] - marks[0], (end - start) / 2.0, 1.0);
}

// The stretcher's figures, on a 440 Hz sine with a click every second in a
// four-second loop.
TEST(AlteredSound, PitchAndTempoThroughTheStretcher)
{
    struct Case {
        const char* name;
        float tempo, pitch;
        double frequency, frequencyTolerance;
        double clickSeconds, clickTolerance;   // between neighbouring clicks, seconds
    };
    const Case cases[] = {
        {"pitch -12 st", 1.0f, -12.0f, 220.0, 1.0, 1.0, 0.01},
        {"tempo 50 %", 0.5f, 0.0f, 440.0, 1.0, 2.0, 0.010},
    };
    const int32_t start = kRate, end = 5 * kRate;
    MemorySound sound = makeSound(6 * kRate, 440, clickEverySecond);
    for (const Case& c : cases) {
        const int frames = static_cast<int>(9.5 * kRate / c.tempo);
        Rendered out = render(sound, start, end, 1.0f, c.tempo, c.pitch, frames);
        EXPECT_NEAR(frequencyOf(out.left, kRate / 2, frames - kRate / 2), c.frequency, c.frequencyTolerance) << c.name;
        const std::vector<double> clicks = clickTimes(out.right);
        ASSERT_GE(clicks.size(), 6u) << c.name;
        for (size_t k = 1; k < clicks.size(); k++)
            EXPECT_NEAR((clicks[k] - clicks[k - 1]) / kRate, c.clickSeconds, c.clickTolerance) << c.name << ", click " << k;
        // A pass is four clicks: the loop's frames over the tempo.
        const double pass = clicks[4] - clicks[0];
        EXPECT_NEAR(pass / (end - start), 1.0 / c.tempo, 0.01 / c.tempo) << c.name;
    }
}

// The stretcher's own delay is dropped whenever it starts afresh, so the
// first click comes out where its frame is: output frame n holds loop frame
// n * tempo. From a new renderer, and after restarts that find the stretcher
// in the middle of its work.
TEST(AlteredSound, TheFirstClickComesOutOnTimeAfterEveryRestart)
{
    struct Case {
        const char* name;
        float tempo, pitch;
    };
    // Far from a pitch of 1 the library itself moves a click by up to 20 ms.
    const Case cases[] = {{"pitch -3 st", 1.0f, -3.0f}, {"pitch +3 st", 1.0f, 3.0f}, {"tempo 80 %", 0.8f, 0.0f}};
    constexpr double kToleranceSeconds = 0.005;
    const int32_t start = kRate / 2, end = 5 * kRate;
    // Each a little before a click (every whole second).
    const int32_t positions[] = {kRate * 3 / 4, 2 * kRate + kRate * 7 / 10, 3 * kRate + kRate * 2 / 3};
    MemorySound sound = makeSound(6 * kRate, 440, clickEverySecond);
    for (const Case& c : cases) {
        opuloid voice;
        voice.tempo = c.tempo;
        voice.pitch = c.pitch;
        VoiceRenderer renderer(kRate, stretchEngine.load());
        for (const int32_t position : positions) {
            renderer.restart(position, start, end);
            std::vector<float> block(2 * kAlteredChunkFrames), right;
            std::vector<int32_t> heard(kAlteredChunkFrames);
            while (right.size() < kRate / 2) {
                renderer.render(voice, sound.source(), block.data(), heard.data(), kAlteredChunkFrames);
                for (int f = 0; f < kAlteredChunkFrames; f++)
                    right.push_back(block[2 * f + 1]);
            }
            const double expected = ((position / kRate + 1) * kRate - position) / c.tempo;
            const std::vector<double> clicks = clickTimes(right);
            ASSERT_FALSE(clicks.empty()) << c.name << ", from " << position;
            EXPECT_NEAR((clicks[0] - expected) / kRate, 0.0, kToleranceSeconds)
                << c.name << ", from " << position << ": the first click is late or early, seconds";
        }
    }
}

TEST(AlteredSound, AStretchedLoopHasNoGapAndNoStepAtItsSeam)
{
    // 440 Hz over a loop of no whole number of its periods, so the seam has
    // to be crossfaded.
    const double frequency = 440;
    const int32_t start = 20000, end = start + 30011;
    MemorySound sound = makeSound(80000, frequency, [](int) { return 0.0f; });
    const double ownStep = 0.5 * 2 * std::sin(M_PI * frequency / kRate);
    for (float tempo : {0.7f, 1.35f}) {
        Rendered out = render(sound, start, end, 1.0f, tempo, 0.0f, static_cast<int>(3.2 * (end - start) / tempo));
        int quietRun = 0, longestQuiet = 0;
        double largestStep = 0;
        for (size_t n = kRate / 10; n < out.left.size(); n++) {
            quietRun = std::abs(out.left[n]) < 1e-3 ? quietRun + 1 : 0;
            longestQuiet = std::max(longestQuiet, quietRun);
            largestStep = std::max(largestStep, static_cast<double>(std::abs(out.left[n] - out.left[n - 1])));
        }
        EXPECT_LE(longestQuiet, kRate / 1000) << "tempo " << tempo;
        EXPECT_LE(largestStep, 1.5 * ownStep) << "tempo " << tempo;
    }
}

TEST(AlteredSound, TwoVoicesOneCentApartDriftAsTheRatioSays)
{
    constexpr int kMinute = 60 * kRate;
    const int32_t start = 1000, end = start + kMinute + kRate;
    MemorySound sound = makeSound(end + 1000, 440, frameIndex);
    Rendered plain = render(sound, start, end, 1.0f, 1.0f, 0.0f, kMinute + 1);
    Rendered faster = render(sound, start, end, steppedSpeed(1.0f, 1), 1.0f, 0.0f, kMinute + 1);
    const double drift = faster.right[kMinute] - plain.right[kMinute];
    const double expected = kMinute * (std::exp2(1.0 / 1200) - 1);
    EXPECT_NEAR(drift, expected, 0.01 * expected);
    // A voice at speed 1 through the renderer is the file itself.
    EXPECT_EQ(plain.right[kMinute], static_cast<float>(start + kMinute));
}

// A locked voice's tempo factor moves a little at every chunk, as its phase
// keeping moves it, and the stretcher rounds every new factor its own way:
// the frame the renderer says is heard must still be the one heard, at each
// click of 40 s of output (the stretcher's own hops place a click within
// about 3 ms), or the phase keeping steers by a count that drifts (by 16 ms
// over those 40 s with the stretcher's rounding left out). A factor a hair
// apart from the one before, and swings of 0.1 %.
TEST(AlteredSound, ALockedVoiceWhoseTempoMovesAtEveryChunkSaysWhereItIsHeard)
{
    struct Case {
        const char* name;
        double tempo, swing;   // the factor at chunk k: tempo * (1 + swing * (k odd ? 1 : -1) / 2)
    };
    const Case cases[] = {{"0.833, a hair apart", 100.0 / 120.0, 1e-12}, {"1.2, 0.1 % apart", 1.2, 1e-3}};
    constexpr double kToleranceSeconds = 0.004;
    const int32_t start = kRate, end = 5 * kRate;
    MemorySound sound = makeSound(6 * kRate, 440, clickEverySecond);
    for (const Case& c : cases) {
        opuloid voice;
        voice.lockBpm = 120;
        VoiceRenderer renderer(kRate, stretchEngine.load());
        renderer.restart(start, start, end);
        std::vector<float> block(2 * kAlteredChunkFrames), right;
        std::vector<int32_t> chunkHeard(kAlteredChunkFrames), heard;
        for (int k = 0; right.size() < static_cast<size_t>(40 * kRate); k++) {
            renderer.setLockedTempo(c.tempo * (1 + c.swing * (k % 2 ? 0.5 : -0.5)));
            renderer.render(voice, sound.source(), block.data(), chunkHeard.data(), kAlteredChunkFrames);
            for (int f = 0; f < kAlteredChunkFrames; f++) {
                right.push_back(block[2 * f + 1]);
                heard.push_back(chunkHeard[f]);
            }
        }
        const std::vector<double> clicks = clickTimes(right);
        ASSERT_GE(clicks.size(), static_cast<size_t>(40 * c.tempo) - 1) << c.name;
        double worst = 0;
        for (const double click : clicks) {
            // The clicks lie on whole seconds of the file, the loop's ends included.
            const int32_t at = heard[static_cast<size_t>(click)];
            const double off = at - std::round(static_cast<double>(at) / kRate) * kRate;
            worst = std::max(worst, std::abs(off) / kRate / c.tempo);
        }
        EXPECT_LE(worst, kToleranceSeconds) << c.name << ": a click heard this far from where the renderer says, seconds";
    }
}

// ---- Through the output callback.

class AlteredMixer : public testing::Test {
public:
    void SetUp() override
    {
        resetVoices(3);
        writeFrameIndexWav(dir.file("index.wav"), kFrames, 2, kRate);
        // A handle over the file stands in for the sound in memory.
        play.memoryFile = sf_open(dir.file("index.wav").c_str(), SFM_READ, &play.fileInfo);
        ASSERT_NE(play.memoryFile.load(), nullptr);
        totalFrames = kFrames;
        sound = makeSound(kFrames, 440, frameIndex);
        alteredDryBlocks = 0;
    }
    void TearDown() override
    {
        for (int i = 0; i < opuloidCount(); i++) {
            opuloidAt(i)->speed = 1.0f, opuloidAt(i)->tempo = 1.0f, opuloidAt(i)->pitch = 0.0f;
        }
        // Lets every ring go quiet for the next test.
        renderAlteredVoices(sound.source(), kRate, kAlteredLeadFrames);
        sf_close(play.memoryFile);
        resetVoices(3);
    }

    // A voice on the loop [start, end) of the file, at position.
    void loopVoice(int index, int32_t start, int32_t end, int32_t position, bool playing)
    {
        opuloid* voice = opuloidAt(index);
        voice->stPct = static_cast<float>(start) / kFrames;
        voice->stpPct = static_cast<float>(end) / kFrames;
        voice->curPos = position;
        voice->endPos = loopEndFrame(voice);
        voice->playing = playing;
    }

    std::vector<float> call()
    {
        std::vector<float> out(2 * kFramesPerCycle, 0.0f);
        OutputBufferList list = {1, {{2, static_cast<uint32_t>(out.size() * 4), out.data()}}};
        macosx_audio_out_callback(1, nullptr, nullptr, nullptr, &list, nullptr, &play);
        return out;
    }

    void renderAhead(int leadFrames = kAlteredLeadFrames)
    {
        renderAlteredVoices(sound.source(), kRate, leadFrames);
    }

    // Blocks heard with the ring topped up before each, and once more after.
    void playBlocks(int blocks)
    {
        for (int block = 0; block < blocks; block++) {
            renderAhead();
            call();
        }
        renderAhead();
    }

    static constexpr int kFrames = 400000;
    TempDir dir;
    play_context play;
    MemorySound sound;
};

TEST_F(AlteredMixer, TheCallbackCopiesTheRingAndPutsCurPosAtTheFrameHeard)
{
    // Frames whose index is exact in float: a loop low in the file.
    loopVoice(0, 8000, 40000, 10000, true);
    opuloidAt(0)->speed = 0.5f;
    bufInc = 517;                        // ignored by an altered voice
    renderAhead();
    for (int block = 0; block < 3; block++) {
        std::vector<float> out = call();
        for (int f = 0; f < static_cast<int>(kFramesPerCycle); f++) {
            const double expected = 10000 + 0.5 * (block * kFramesPerCycle + f);
            ASSERT_NEAR(out[2 * f + 1] / 0.16, expected, 1e-2) << "block " << block << ", frame " << f;
        }
        EXPECT_EQ(opuloidAt(0)->curPos, 10000 + static_cast<int32_t>((block + 1) * kFramesPerCycle / 2 - 1));
        renderAhead();
    }
    EXPECT_EQ(alteredDryBlocks, 0);
}

TEST_F(AlteredMixer, ADryRingPlaysSilenceCountedAndLeavesThePosition)
{
    loopVoice(0, 8000, 40000, 10000, true);
    opuloidAt(0)->speed = 2.0f;
    renderAhead(kFramesPerCycle);
    call();
    const int32_t heard = opuloidAt(0)->curPos;
    for (float sample : call())
        ASSERT_EQ(sample, 0.0f);
    EXPECT_EQ(alteredDryBlocks, 1);
    EXPECT_EQ(opuloidAt(0)->curPos, heard);
    // Topped up, it goes on where it stood.
    renderAhead();
    std::vector<float> out = call();
    EXPECT_NEAR(out[1] / 0.16, heard + 2.0, 1e-2);
}

TEST_F(AlteredMixer, NeutralVoicesBesideAnAlteredOneStayAsTheyWere)
{
    solo = false;
    bufInc = 517;
    placeVoice(0, 3000, true);
    loopVoice(1, 200000, 300000, 250000, true);
    opuloidAt(1)->tempo = 0.75f;
    opuloidAt(1)->spacing = 0.0f;
    // The altered voice renders silence: the output is the neutral voice alone.
    MemorySound silence;
    silence.frames.assign(2 * kFrames, 0.0f);
    renderAlteredVoices(silence.source(), kRate, kAlteredLeadFrames);
    std::vector<float> out = call();
    for (int s = 0; s < static_cast<int>(2 * kFramesPerCycle); s++)
        ASSERT_EQ(out[s], static_cast<float>((3000 + s / 2 + (s % 2) * kRightOffset) * 0.16 * 1.0f)) << s;
    EXPECT_EQ(opuloidAt(0)->curPos, 3000 + 517);
}

TEST_F(AlteredMixer, ANewLoopIsHeardAtOnceWithoutAGap)
{
    loopVoice(0, 8000, 40000, 10000, true);
    opuloidAt(0)->speed = 1.5f;
    playBlocks(1);
    // The loop moves (as a nudge or a new selection moves it) while the ring
    // still holds the old one's frames.
    pthread_mutex_lock(&curPosLock);
    loopVoice(0, 100000, 130000, 100000, true);
    pthread_mutex_unlock(&curPosLock);
    renderAhead();
    std::vector<float> out = call();
    EXPECT_NEAR(out[1] / 0.16, 100000.0, 0.05);
    for (int f = 1; f < static_cast<int>(kFramesPerCycle); f++)
        ASSERT_NEAR(out[2 * f + 1] / 0.16 - out[2 * f - 1] / 0.16, 1.5, 0.05) << f;
    EXPECT_EQ(alteredDryBlocks, 0);
}

// A key press: how many output frames pass until the sound follows it, with
// the ring kept at its lead as the worker keeps it.
static int framesUntil(AlteredMixer* test, std::vector<float> (AlteredMixer::*call)(),
                       bool (*changed)(const std::vector<float>&))
{
    for (int block = 0; block < 40; block++) {
        std::vector<float> out = (test->*call)();
        if (changed(out))
            return block * kFramesPerCycle;
        renderAlteredVoices(test->sound.source(), kRate, kAlteredLeadFrames);
    }
    return INT32_MAX;
}

TEST_F(AlteredMixer, AKeyPressIsHeardWithin100ms)
{
    // Speed: the index's slope goes from 0.5 to 1.5 per frame.
    loopVoice(0, 8000, 300000, 10000, true);
    opuloidAt(0)->speed = 0.5f;
    playBlocks(10);
    opuloidAt(0)->speed = 1.5f;
    const int speedFrames = framesUntil(this, &AlteredMixer::call, [](const std::vector<float>& out) {
        return (out[2 * 511 + 1] - out[2 * 510 + 1]) / 0.16 > 1.0;
    });
    // No stretcher in the way: heard before the lead the ring held at the
    // press could have played out, which is how long a press that leaves the
    // queued sound in place takes.
    EXPECT_LT(speedFrames, kAlteredLeadFrames) << "the sound queued before the key was played out";

    // Pitch through the stretcher: a 440 Hz sine an octave up.
    sound = makeSound(kFrames, 440, [](int) { return 0.0f; });
    opuloidAt(0)->speed = 1.0f;
    opuloidAt(0)->tempo = 0.8f;
    playBlocks(20);
    opuloidAt(0)->pitch = 12.0f;
    const int pitchFrames = framesUntil(this, &AlteredMixer::call, [](const std::vector<float>& out) {
        int crossings = 0;
        for (int f = 1; f < static_cast<int>(kFramesPerCycle); f++)
            crossings += out[2 * f - 2] < 0 && out[2 * f] >= 0;
        return crossings >= 8;   // 880 Hz gives 10 in a block, 440 Hz 5
    });
    EXPECT_LE(pitchFrames, kRate / 10);
    printf("a key is heard after %.1f ms (speed) and %.1f ms (pitch)\n", 1000.0 * speedFrames / kRate,
           1000.0 * pitchFrames / kRate);
}
