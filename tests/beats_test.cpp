// SPDX-License-Identifier: GPL-3.0-or-later
// The beat analysis on generated music: tempo and beats against the truth the
// generator knows, no steady beat in noise bursts, snaps onto beats, onsets
// and zero crossings, what the person did kept against later snaps, the text
// form a session keeps, and the overlay's beat count.
#include "audio/beat_analysis.h"
#include "core/bars.h"
#include "core/beats.h"
#include "input/hooks.h"
#include "input/input.h"
#include "render/overlay_text.h"

#include "audio_fixtures.h"
#include "beat_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

constexpr int kRate = 44100;
constexpr int64_t kTenMs = kRate / 100;
constexpr int64_t kTwoMs = kRate / 500;

static BeatAnalysis analysed(const GeneratedMusic& music, const std::string& path)
{
    writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, music.rate, 2, music.samples);
    forgetBeatAnalysis();
    EXPECT_TRUE(analyseBeats(path.c_str()));
    const std::shared_ptr<const BeatAnalysis> result = beatAnalysis();
    EXPECT_NE(result, nullptr);
    return result ? *result : BeatAnalysis{};
}

static int64_t distanceToNearest(const std::vector<int64_t>& sorted, int64_t frame)
{
    int64_t best = INT64_MAX;
    for (int64_t other : sorted)
        best = std::min<int64_t>(best, std::llabs(other - frame));
    return best;
}

// ---- The analysis against the truth.

TEST(BeatAnalysis, DrumPatternsGiveTheirTempoAndBeats)
{
    TempDir dir;
    struct Case {
        double bpm, swing, ramp;
        int rate;
    };
    const Case cases[] = {{90, 0, 0, kRate},       {120, 0, 0, kRate},   {174, 0, 0, kRate},
                          {120, 1.0 / 6, 0, kRate}, {120, 0, 0.02, kRate}, {120, 0, 0, 96000}};
    for (const Case& c : cases) {
        DrumPattern pattern;
        pattern.bpm = c.bpm;
        pattern.swing = c.swing;
        pattern.ramp = c.ramp;
        pattern.rate = c.rate;
        const GeneratedMusic music = drumPattern(pattern);
        const BeatAnalysis found = analysed(music, dir.file("drums.wav"));
        const int64_t tenMs = c.rate / 100;
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, swing " << c.swing << ", ramp " << c.ramp << ", "
                                        << c.rate << " Hz");
        ASSERT_TRUE(found.complete);
        ASSERT_TRUE(found.steady);
        // The tempo, or its double or half (the keys u and j choose).
        double ratio = 1;
        for (double r : {0.5, 2.0})
            if (std::fabs(found.bpm - c.bpm * r) < std::fabs(found.bpm - c.bpm * ratio))
                ratio = r;
        if (c.ramp == 0) {
            EXPECT_NEAR(found.bpm, c.bpm * ratio, 0.5);
        }
        // At 95 % of the true beats (every other one at half the tempo), a
        // beat found within 10 ms; at double, the beats between them count too.
        std::vector<int64_t> truth;
        for (size_t k = 0; k < music.beats.size(); k += ratio < 1 ? 2 : 1)
            truth.push_back(music.beats[k]);
        int matched = 0;
        for (int64_t beat : truth)
            matched += distanceToNearest(found.beats, beat) <= tenMs;
        int matchedBest = matched;
        if (ratio < 1) {   // the other half of the beats may be the ones found
            matched = 0;
            for (size_t k = 1; k < music.beats.size(); k += 2)
                matched += distanceToNearest(found.beats, music.beats[k]) <= tenMs;
            matchedBest = std::max(matchedBest, matched);
        }
        EXPECT_GE(matchedBest, 0.95 * static_cast<double>(truth.size()));
        // And no beats found where there is none.
        int stray = 0;
        for (int64_t beat : found.beats)
            stray += distanceToNearest(music.beats, beat) > tenMs;
        EXPECT_LE(stray, ratio > 1 ? static_cast<int>(found.beats.size() / 2 + 1) : 1);
        ASSERT_FALSE(found.onsets.empty());
    }
}

TEST(BeatAnalysis, NoiseBurstsHaveNoSteadyBeatButOnsets)
{
    TempDir dir;
    const BeatAnalysis found = analysed(noiseBursts(24), dir.file("noise.wav"));
    EXPECT_TRUE(found.complete);
    EXPECT_FALSE(found.steady);
    EXPECT_EQ(found.bpm, 0);
    EXPECT_TRUE(found.beats.empty());
    EXPECT_GT(found.onsets.size(), 20u);
    EXPECT_EQ(tempoText(), "no steady beat");
    forgetBeatAnalysis();
}

TEST(BeatAnalysis, UnreadableFileGivesNoAnalysis)
{
    forgetBeatAnalysis();
    EXPECT_FALSE(analyseBeats("/nonexistent/dir/file.wav"));
    EXPECT_EQ(beatAnalysis(), nullptr);
    EXPECT_EQ(tempoText(), "");
}

// ---- Snaps.

TEST(BeatSnap, LoopOnTheBeatLastsWholeBeats)
{
    TempDir dir;
    DrumPattern pattern;
    const GeneratedMusic music = drumPattern(pattern);
    const std::string path = dir.file("drums.wav");
    const BeatAnalysis found = analysed(music, path);
    ASSERT_TRUE(found.steady);
    const double period = 60.0 / 120 * kRate;
    // Loops that start and end anywhere, as bars put them.
    for (int64_t start : {100000, 257000, 333333}) {
        const int64_t end = start + 300000;
        const SnappedLoop loop = snapLoop(found, 0, start, end, zeroCrossingFinder(path.c_str()));
        SCOPED_TRACE(start);
        const double beats = (loop.end - loop.start) / period;
        EXPECT_NEAR(loop.end - loop.start, std::round(beats) * period, kTwoMs);
        EXPECT_EQ(loop.beats, std::lround(beats));
        EXPECT_LE(distanceToNearest(music.beats, loop.start), kTenMs);
        EXPECT_LE(distanceToNearest(music.beats, loop.end), kTenMs);
        EXPECT_LE(std::llabs(loop.start - start), period / 2 + kTwoMs);
    }
    // A loop shorter than a beat still gets one.
    const SnappedLoop shortest = snapLoop(found, 0, 100000, 100100, nullptr);
    EXPECT_EQ(shortest.beats, 1);
    forgetBeatAnalysis();
}

TEST(BeatSnap, WithoutABeatToTheNearOnsetElseAZeroCrossing)
{
    TempDir dir;
    const GeneratedMusic music = noiseBursts(24);
    const std::string path = dir.file("noise.wav");
    const BeatAnalysis found = analysed(music, path);
    ASSERT_FALSE(found.steady);
    const ZeroCrossingFinder finder = zeroCrossingFinder(path.c_str());
    // 30 ms after an onset: onto the onset.
    const int64_t onset = found.onsets[found.onsets.size() / 2];
    EXPECT_EQ(snapLoop(found, 0, onset + 30 * kRate / 1000, onset + kRate, finder).start, onset);
    // In a burst, over 50 ms from every onset: onto a frame where the sound
    // changes sign, within 5 ms.
    int checked = 0;
    for (int64_t frame = kRate; frame < 23 * kRate && checked < 5; frame += 977) {
        const float here = music.samples[2 * frame];
        if (std::fabs(here) < 0.02f || distanceToNearest(found.onsets, frame) <= 60 * kRate / 1000)
            continue;
        const int64_t snapped = snapLoop(found, 0, frame, frame + kRate, finder).start;
        EXPECT_LE(std::llabs(snapped - frame), 5 * kRate / 1000) << frame;
        EXPECT_TRUE(snapped == frame || (music.samples[2 * snapped] > 0) != (music.samples[2 * snapped - 2] > 0) ||
                    music.samples[2 * snapped] == 0)
            << frame << " went to " << snapped;
        checked++;
    }
    EXPECT_EQ(checked, 5);
    forgetBeatAnalysis();
}

TEST(BeatSnap, FractionsGiveTheFramesPlayed)
{
    for (int32_t total : {1000000, 44100 * 60 * 180}) {
        int64_t worst = 0;
        for (int64_t frame = 0; frame < total; frame += total / 997)
            worst = std::max<int64_t>(worst, std::llabs(loopFrame(fractionForFrame(frame, total), total) - frame));
        // Exact while single precision holds every frame; within its step beyond.
        EXPECT_LE(worst, total < (1 << 24) ? 0 : total >> 23) << total;
    }
}

// ---- The person wins: records of what snapping did, through the keys.

class Snapping : public ::testing::Test {
protected:
    static constexpr int32_t kFrames = 1000000;   // 40 bars
    void SetUp() override
    {
        initLockOnce();
        resetVoices(1);
        forgetBeatAnalysis();
        forgetHeldLoops();
        snapping = false;
        snapTempoShift = 0;
        totalFrames = kFrames;
        objs = barsForFrames(kFrames);
        fileSampleRate = kRate;
        fileChannels = 2;
        selected = true;
        begin = true;
        selectedOp = 0;
        requestRedisplay = nullptr;
    }
    void TearDown() override
    {
        snapping = false;
        snapTempoShift = 0;
        forgetBeatAnalysis();
        forgetHeldLoops();
    }
    // A steady 120 BPM with its first beat at 13834.
    static void publishGrid() { publishBeatAnalysis(steadyBeatAnalysis(kRate, kFrames, 120, 13834)); }
    // What a playback thread does with the loop of bars 4 to 12.
    static void takeUp()
    {
        opuloidAt(0)->stBar = 4;
        opuloidAt(0)->stpBar = 12;
        takeUpLoop(0, 4, 12, kFrames, barFraction(4, objs), barFraction(12, objs), nullptr,
                   [](float start, float stop) {
                       opuloidAt(0)->stPct = start;
                       opuloidAt(0)->stpPct = stop;
                   });
    }
    static int64_t startFrame() { return loopFrame(opuloidAt(0)->stPct, kFrames); }
    static int64_t endFrame() { return loopFrame(opuloidAt(0)->stpPct, kFrames); }
    static void keys(const std::string& sequence)
    {
        for (char key : sequence)
            keyboardFunc(static_cast<unsigned char>(key), 0, 0);
    }
};

TEST_F(Snapping, OffLoopsPlayTheirBars)
{
    publishGrid();
    takeUp();
    EXPECT_EQ(startFrame(), 100000);
    EXPECT_EQ(endFrame(), 300000);
    EXPECT_EQ(heldLoop(0).state, HeldState::none);
}

TEST_F(Snapping, NudgeAfterASnapIsNeverUndone)
{
    publishGrid();
    keys("m");
    takeUp();
    EXPECT_EQ(startFrame(), 102034);
    EXPECT_EQ(endFrame(), 300484);
    EXPECT_NE(overlayLines()[1].find("bars 4-12 \u00b7 9 beats"), std::string::npos) << overlayLines()[1];
    speshalKeys(kKeyRight, 0, 0);
    const int64_t nudged = startFrame();
    EXPECT_EQ(nudged, 102134);
    EXPECT_EQ(overlayLines()[1].find("beats"), std::string::npos) << overlayLines()[1];
    // Neither a new snapping tempo, nor a later analysis, nor another playback
    // thread (a stop click on another opuloid), nor m off moves it back.
    keys("u");
    snapHeldLoops(kFrames, nullptr);
    EXPECT_EQ(startFrame(), nudged);
    takeUp();
    EXPECT_EQ(startFrame(), nudged);
    EXPECT_EQ(endFrame(), 300484);
    keys("jm");
    takeUp();
    EXPECT_EQ(startFrame(), nudged);
    // A loop made afresh on those bars, with m off, plays its bars.
    noteLoopMade(0);
    takeUp();
    EXPECT_EQ(startFrame(), 100000);
}

TEST_F(Snapping, LoopMadeBeforeTheAnalysisSnapsWhenItArrives)
{
    keys("m");
    takeUp();
    EXPECT_EQ(heldLoop(0).state, HeldState::pending);
    EXPECT_EQ(startFrame(), 100000);
    publishGrid();
    snapHeldLoops(kFrames, nullptr);
    EXPECT_EQ(heldLoop(0).state, HeldState::snapped);
    EXPECT_EQ(startFrame(), 102034);
    EXPECT_EQ(endFrame(), 300484);
}

TEST_F(Snapping, NudgedWhileWaitingKeepsTheNudge)
{
    keys("m");
    takeUp();
    begin = false;
    speshalKeys(kKeyLeft, 0, 0);
    EXPECT_EQ(endFrame(), 299900);
    publishGrid();
    snapHeldLoops(kFrames, nullptr);
    EXPECT_EQ(startFrame(), 100000);
    EXPECT_EQ(endFrame(), 299900);
}

TEST_F(Snapping, HalvingAndDoublingMoveSnappedLoopsOntoTheNewGrid)
{
    publishGrid();
    keys("m");
    takeUp();
    testing::internal::CaptureStdout();
    keys("u");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "key: 117\nSnapping tempo: x0.5 of the tempo found, 60.0 BPM\n");
    // Every other beat from the first: 102034 is one, 300484 is not.
    EXPECT_EQ(startFrame(), 102034);
    EXPECT_EQ(endFrame(), 278434);
    EXPECT_NE(overlayLines()[1].find("bars 4-12 \u00b7 4 beats"), std::string::npos) << overlayLines()[1];
    EXPECT_NE(overlayLines()[0].find("120.0 BPM (snapping at 60.0)"), std::string::npos) << overlayLines()[0];
    // Twice the tempo: a beat between each two; the same bounds, twice the beats.
    keys("jj");
    EXPECT_EQ(endFrame(), 300484);
    EXPECT_NE(overlayLines()[1].find("bars 4-12 \u00b7 18 beats"), std::string::npos) << overlayLines()[1];
    keys("jjj");   // at most four times the tempo found
    EXPECT_EQ(snapTempoShift, kSnapTempoShiftMost);
}

TEST_F(Snapping, KeysPrintTheirLines)
{
    testing::internal::CaptureStdout();
    keys("mmuj");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "key: 109\nSnapping loops to the beat on\n"
              "key: 109\nSnapping loops to the beat off\n"
              "key: 117\nSnapping tempo: x0.5 of the tempo found\n"
              "key: 106\nSnapping tempo: x1 of the tempo found\n");
}

