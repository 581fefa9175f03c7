// SPDX-License-Identifier: GPL-3.0-or-later
// The beat grid's arithmetic, apart from any thread or shared state: the
// analysis result as a plain record, the grid and tempo made from the beats a
// detector found, and where a loop's bounds go when they snap to it. The
// analysis (audio/beat_analysis.cpp) and the snapping of the opuloids' loops
// (core/beats.cpp) call it; the tests call it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// ---- The analysis result: a plain record, also what is kept beside a
// session. kBeatAnalysisVersion names the way it is made (the detectors'
// settings, the grid, the steadiness rule): one kept from another is made
// again.
constexpr int kBeatAnalysisVersion = 1;
struct BeatAnalysis {
    int32_t sampleRate = 0;
    int64_t frames = 0;             // frames in the file
    int64_t framesDone = 0;         // frames analysed so far
    bool complete = false;
    bool steady = false;            // complete and a beat was found with confidence
    double bpm = 0;                 // the tempo found, beats per minute; 0 when none
    float confidence = 0;           // the tempo detector's own confidence, at the end
    std::vector<int64_t> beats;     // frames, ascending: the beat grid once complete
    std::vector<int64_t> onsets;    // frames, ascending
    bool operator==(const BeatAnalysis&) const = default;
};

// ---- From beats found to a beat grid (pure arithmetic, used at the end of
// the analysis and by the tests).
// The beat grid from the beats a detector found and the onsets (with their
// strengths) found beside them. The beats that lie a whole number of half
// beats from their neighbours are taken (a detector skips beats, adds stray
// ones and follows the off-beat for a while); each half beat is put on the
// straight line through the beats taken near it (a local least-squares fit,
// which takes out the detector's jitter and follows a slow change of tempo),
// the ones it skipped are filled in, and the grid runs on at its spacing to
// both ends of the file. Then each moves onto the onset that sounds it, where
// one lies near, and the grid is fitted once more through those. The beats
// are the half beats of the parity whose onsets are the stronger. *taken: how
// many of the beats found were taken.
std::vector<int64_t> beatGrid(const std::vector<int64_t>& beats, const std::vector<int64_t>& onsets,
                              const std::vector<float>& strengths, int32_t sampleRate, int64_t fileFrames, int* taken);
// Beats per minute of the grid: the mean of its spacings near the median
// spacing; 0 with fewer than 2 beats.
double tempoOfBeats(const std::vector<int64_t>& beats, int32_t sampleRate);
// A steady beat: a grid of at least a few beats, that took most of the beats
// found (found of them, taken by beatGrid), with the tempo detector confident.
bool beatsAreSteady(const std::vector<int64_t>& grid, int found, int taken, float confidence);

// ---- Where snapping puts a loop's bounds.
// The snapping tempo is the found one times 2^shift, the shift within this.
constexpr int kSnapTempoShiftMost = 2;      // from a quarter to four times the tempo found

// The grid that snapping uses: the analysis's beats at 2^shift times their
// tempo (every other beat for -1, a beat between each two for +1, ...).
std::vector<int64_t> snapGrid(const std::vector<int64_t>& beats, int shift);
// Beats per minute of the snapping grid; 0 without a steady beat.
double snapTempo(const BeatAnalysis& analysis, int shift);

// Where a loop's bounds go. Window sizes in seconds.
constexpr double kOnsetReach = 0.050;       // no steady beat: an onset this near
constexpr double kZeroCrossingReach = 0.005; // else a zero crossing this near
constexpr double kOnBeatTolerance = 0.002;  // a bound this near a beat counts as on it

struct SnappedLoop {
    int64_t start, end;    // frames
    int beats;             // whole beats of the grid between them; 0 when not snapped to beats
};
// The nearest zero crossing to a frame within a reach of frames, or -1 when
// there is none (audio/beat_analysis reads the file for it).
using ZeroCrossingFinder = std::function<int64_t(int64_t frame, int64_t reach)>;
// Snaps the loop [start, end) by the analysis: with a steady beat, both bounds
// to the nearest beat of the grid (the end at least one beat after the start);
// else each bound to the nearest onset within kOnsetReach, else to the nearest
// zero crossing within kZeroCrossingReach, else where it is.
SnappedLoop snapLoop(const BeatAnalysis& analysis, int shift, int64_t start, int64_t end,
                     const ZeroCrossingFinder& zeroCrossing);
// Whole beats of the grid from start to end when both lie on it (within
// kOnBeatTolerance), else 0.
int beatsBetween(const std::vector<int64_t>& grid, int32_t sampleRate, int64_t start, int64_t end);

// The fraction of the file whose loop frame (core/bars.h) is frame, or the
// one nearest to it where single precision has no such fraction.
float fractionForFrame(int64_t frame, int32_t totalFrames);
