// SPDX-License-Identifier: GPL-3.0-or-later
// The shared timeline's arithmetic as tables: the next bar at a moment, a
// locked loop restarting every N beats while the tempo moves (a model of the
// worker's phase keeping, with the ring's lead delaying what it does), the
// correction of its tempo factor held small, and tap tempo.
#include "sync/sync.h"
#include "sync/sync_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

constexpr int kRate = 44100;

TEST(SyncMath, NextBarAtAMoment)
{
    struct Case {
        double beat, bar;
    };
    const Case cases[] = {
        {0.0, 0.0},   {0.001, 4.0}, {3.9999999999999, 4.0}, {4.0, 4.0},  {4.5, 8.0},
        {7.99, 8.0},  {-0.5, 0.0},  {-4.5, -4.0},           {1001.0, 1004.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(nextBarBeat(c.beat), c.bar) << "at beat " << c.beat;
}

TEST(SyncMath, WholeBeatsOfALoopAndTheTempoThatFillsThem)
{
    struct Case {
        int64_t frames;
        double ownBpm;
        int beats;
        double tempo;
    };
    const Case cases[] = {
        {88200, 120.0, 4, 120.0},              // exactly four beats
        {88150, 120.0, 4, 4 * 60.0 * kRate / 88150},   // a grid a little fast: the tempo that fills it
        {176400, 120.0, 8, 120.0},
        {10000, 120.0, 1, 60.0 * kRate / 10000},       // under a beat: one
        {0, 120.0, 1, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loopBeats(c.frames, c.ownBpm, kRate), c.beats) << c.frames;
        EXPECT_NEAR(loopTempo(c.frames, loopBeats(c.frames, c.ownBpm, kRate), kRate), c.tempo, 1e-9) << c.frames;
    }
}

TEST(SyncMath, PhaseErrorTakesTheShortWayRound)
{
    struct Case {
        double wanted, heard;
        int beats;
        double error;
    };
    const Case cases[] = {
        {0.50, 0.50, 4, 0.0},  {0.01, 0.99, 4, 0.08},  {0.99, 0.01, 4, -0.08},
        {0.30, 0.20, 8, 0.8},  {0.20, 0.30, 2, -0.2},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(phaseErrorBeats(c.wanted, c.heard, c.beats), c.error, 1e-12) << c.wanted << " " << c.heard;
}

TEST(SyncMath, CorrectionIsHeldSmall)
{
    for (double error : {-10.0, -0.5, -0.02, 0.0, 0.001, 0.02, 0.5, 10.0}) {
        const double factor = phaseCorrection(error);
        EXPECT_GE(factor, 1.0 - kMostPhaseCorrection) << error;
        EXPECT_LE(factor, 1.0 + kMostPhaseCorrection) << error;
        // It always turns toward the timeline.
        EXPECT_EQ(factor > 1.0, error > 0) << error;
    }
    EXPECT_EQ(phaseCorrection(0.0), 1.0);
}

// A locked loop of beats beats at its own tempo, its phase kept as the worker
// keeps it: the factor for each chunk is chosen from the timeline when the
// chunk is rendered, but heard kAhead frames later (the ring's lead), and
// the timeline's tempo changes at changeBeat. Returns, per beat of the
// timeline, the phase error in beats when that beat is heard, and the
// largest step between two chunks' factors.
struct LockRun {
    std::vector<double> errorAtBeat;
    double largestStep = 0;
    double smallestCorrection = 2, largestCorrection = 0;
};

static LockRun runLocked(double ownBpm, int beats, double bpmBefore, double bpmAfter, double changeBeat,
                         double startError, double seconds)
{
    constexpr int kChunk = 512, kAhead = 4096;
    const double loopFrames = beats * 60.0 * kRate / ownBpm;
    InternalClock clock{0, 0.0, bpmBefore, true};
    bool changed = false;
    std::vector<double> pending(kAhead / kChunk, bpmBefore / ownBpm);   // factors rendered, not yet heard
    double heardPhase = std::fmod(1.0 + startError / beats, 1.0);
    LockRun run;
    double lastFactor = 0;
    int nextBeat = 1;
    for (int64_t frame = 0; frame < static_cast<int64_t>(seconds * kRate); frame += kChunk) {
        const int64_t micros = frame * 1000000 / kRate;
        double beat = clockBeatAt(clock, micros);
        if (!changed && beat >= changeBeat) {
            clock = {micros, beat, bpmAfter, true};
            changed = true;
        }
        // The worker, kAhead frames early: where the timeline will be then,
        // at the tempo it knows now, against where the loop will be.
        const double bpmNow = clock.bpm;
        const double beatThen = beat + kAhead * bpmNow / 60.0 / kRate;
        double phaseThen = heardPhase;
        for (double f : pending)
            phaseThen += f * kChunk / loopFrames;
        const double correction = phaseCorrection(phaseErrorBeats(loopPhaseAt(beatThen, 0, beats),
                                                                  std::fmod(phaseThen, 1.0), beats));
        const double factor = bpmNow / loopTempo(static_cast<int64_t>(loopFrames), beats, kRate) * correction;
        run.smallestCorrection = std::min(run.smallestCorrection, correction);
        run.largestCorrection = std::max(run.largestCorrection, correction);
        if (lastFactor > 0)
            run.largestStep = std::max(run.largestStep, std::fabs(factor - lastFactor) / lastFactor);
        lastFactor = factor;
        pending.push_back(factor);
        // The chunk heard now.
        heardPhase = std::fmod(heardPhase + pending.front() * kChunk / loopFrames, 1.0);
        pending.erase(pending.begin());
        beat = clockBeatAt(clock, (frame + kChunk) * 1000000 / kRate);
        if (beat >= nextBeat) {
            run.errorAtBeat.push_back(phaseErrorBeats(loopPhaseAt(beat, 0, beats), heardPhase, beats));
            nextBeat = static_cast<int>(std::floor(beat)) + 1;
        }
    }
    return run;
}

TEST(SyncMath, LockedLoopRestartsEveryNBeatsAcrossATempoChange)
{
    struct Case {
        double ownBpm;
        int beats;
        double before, after, changeBeat, startError;
    };
    const Case cases[] = {
        {120, 8, 100, 100, 1e9, 0.0},     // steady: stays on
        {120, 8, 100, 90, 8, 0.0},        // the peer slows down
        {120, 4, 120, 140, 6, 0.0},       // speeds up
        {98.5, 16, 128, 124, 10, 0.0},
        {120, 4, 100, 100, 1e9, 0.1},     // starts a tenth of a beat late: taken out, never jumped
    };
    for (const Case& c : cases) {
        const LockRun run = runLocked(c.ownBpm, c.beats, c.before, c.after, c.changeBeat, c.startError, 20);
        ASSERT_GT(run.errorAtBeat.size(), 24u);
        const double beatsPerMs = std::max(c.before, c.after) / 60000.0;
        // On its N-th beats within a millisecond while the tempo holds (a late
        // start taken out within a few beats); one beat after a change within
        // 3 ms, and within a millisecond again a beat later.
        for (size_t b = c.startError > 0 ? 6 : 0; b < run.errorAtBeat.size(); b++) {
            const double beat = static_cast<double>(b + 1);
            const double most = beat >= c.changeBeat && beat < c.changeBeat + 1 ? 1e9   // the beat of the change
                                : beat < c.changeBeat + 2 && beat >= c.changeBeat + 1 ? 3.0
                                                                                      : 1.0;
            EXPECT_LT(std::fabs(run.errorAtBeat[b]), most * beatsPerMs)
                << "own " << c.ownBpm << " " << c.before << " to " << c.after << " BPM, beat " << beat;
        }
        // Small tempo changes only: the correction within its bound, and no
        // chunk's factor more than the bound from the last (the tempo change
        // itself excepted).
        EXPECT_GE(run.smallestCorrection, 1 - kMostPhaseCorrection);
        EXPECT_LE(run.largestCorrection, 1 + kMostPhaseCorrection);
        if (c.before == c.after) {
            EXPECT_LE(run.largestStep, 2 * kMostPhaseCorrection + 1e-12);
        }
    }
}

TEST(SyncMath, TapTempoFromTheLastFourTaps)
{
    struct Case {
        std::vector<int64_t> taps;   // microseconds
        double bpm;                  // 0: none yet
    };
    const Case cases[] = {
        {{0, 500000, 1000000, 1500000}, 120.0},
        {{0, 600000, 1200000, 1800000}, 100.0},
        {{0, 498000, 1002000, 1500000}, 120.0},                 // a human's jitter evens out
        {{0, 2000000, 2500000, 3000000, 3500000}, 120.0},       // only the last four count
        {{0, 500000, 1000000}, 0.0},                            // three are not enough
        {{0, 0, 0, 0}, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(tappedTempo(c.taps.data(), static_cast<int>(c.taps.size())), c.bpm, 0.5) << c.taps.size();
}

TEST(SyncMath, TapsAfterAPauseStartAgain)
{
    double bpm;
    int64_t at = 1000000000;
    tapSharedTempo(at, &bpm);   // a series of its own before the pause
    at += 3 * kTapPauseMicros;
    for (int k = 1; k <= kTapsCounted; k++) {
        EXPECT_EQ(tapSharedTempo(at + (k - 1) * 750000, &bpm), k);
        EXPECT_EQ(bpm > 0, k == kTapsCounted);
    }
    EXPECT_NEAR(bpm, 80.0, 1e-6);
}

TEST(SyncMath, InternalClockKeepsItsBeatAcrossATempoChange)
{
    InternalClock clock{5000000, 0.0, 120.0, true};
    EXPECT_DOUBLE_EQ(clockBeatAt(clock, 5000000), 0.0);
    EXPECT_DOUBLE_EQ(clockBeatAt(clock, 7000000), 4.0);
    // Re-anchored at 7 s at 90 BPM, as a live change does.
    clock = {7000000, clockBeatAt(clock, 7000000), 90.0, true};
    EXPECT_DOUBLE_EQ(clockBeatAt(clock, 7000000), 4.0);
    EXPECT_DOUBLE_EQ(clockBeatAt(clock, 9000000), 7.0);
    EXPECT_DOUBLE_EQ(nextBarBeat(clockBeatAt(clock, 9000000)), 8.0);
}

TEST(SyncModes, NamesAndAModeThatCannotOpen)
{
    for (int m = 0; m < kSyncModes; m++) {
        const SyncMode mode = static_cast<SyncMode>(m);
        EXPECT_EQ(syncModeNamed(syncModeName(mode)), mode);
        EXPECT_STREQ(tempoSource(mode).name, syncModeName(mode));
    }
    EXPECT_EQ(syncModeNamed("Link"), kSyncModes);
    EXPECT_EQ(syncModeNamed(nullptr), kSyncModes);
    EXPECT_EQ(nextSyncMode(kSyncMidi), kSyncInternal);
    // A mode that cannot open says why and leaves the running one.
    EXPECT_EQ(currentSyncMode(), kSyncInternal);
    std::string why;
    if (!setSyncMode(kSyncMidi, &why)) {
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(currentSyncMode(), kSyncInternal);
    }
    ASSERT_TRUE(setSyncMode(kSyncInternal, &why));
}
