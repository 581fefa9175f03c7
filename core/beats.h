// SPDX-License-Identifier: GPL-3.0-or-later
// The song's beats, onsets and tempo, and how loop bounds snap to them.
//
// The beat analysis (audio/beat_analysis.cpp) fills a BeatAnalysis on a
// thread of its own and publishes it as it goes: the beats and onsets found
// so far while it reads, and at the end the beat grid, the tempo and whether
// the beat is steady. Readers on any thread take the latest published copy.
//
// Snapping (key m, off at start) moves a loop's start and end frames, never
// its bars nor the lines printed from them, as the arrow nudges move them:
// through stPct and stpPct. Each opuloid has a record of what snapping did to
// its loop, so that the person always wins: a loop the arrows have moved is
// never moved by a later analysis or snap, and a snapped or moved loop keeps
// its frames when a later playback thread takes up the loops again, as long
// as its bars stay the same.
//
// Threads: the analysis thread publishes; the main thread reads the analysis,
// changes the records (keys, stop clicks) and the snapping state; the playback
// threads and the analysis thread snap loops. The records are guarded by a
// lock of their own (never by curPosLock, never taken by the audio callback).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

// ---- Readers and the publisher.
// The analysis as last published; null before the analysis began.
std::shared_ptr<const BeatAnalysis> beatAnalysis();
// Analysis thread only (and tests): publishes a copy, replacing the last one.
void publishBeatAnalysis(const BeatAnalysis& analysis);
// For tests: forgets the published analysis.
void forgetBeatAnalysis();

// ---- Snapping state (main thread writes; every thread reads).
extern std::atomic<bool> snapping;          // key m: loops snap when made or changed
extern std::atomic<int32_t> snapTempoShift; // keys u, j: the snapping tempo is the found one times 2^shift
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

// ---- What snapping did to each opuloid's loop.
enum class HeldState {
    none,      // not snapped: the loop's frames come from its bars, as always
    pending,   // made while snapping was on, before the analysis was complete
    snapped,   // snapped by the program; snaps again when u or j change the grid
    nudged,    // moved by the arrows after a snap (or while pending): never moved by the program
};
struct HeldLoop {
    HeldState state = HeldState::none;
    int32_t stBar = -1, stpBar = -1;   // the bars it was made from
    float stPct = 0, stpPct = 0;       // the fractions it holds
};

// Main thread, on a stop click: the selected opuloid's loop is made afresh.
void noteLoopMade(int index);
// Main thread, after an arrow has moved a bound of a loop that snapping holds
// (or waits to snap): these fractions are the person's, and the opuloid holds them.
void noteLoopNudged(int index, float stPct, float stpPct);
HeldLoop heldLoop(int index);
// For tests: forgets every record.
void forgetHeldLoops();

// A playback thread taking up opuloid index's loop from its bars, whose
// fractions are stPct and stpPct: calls play with the fractions the loop
// plays, under the records' lock, so that no snap or nudge comes between the
// choice and the playback thread's write. Keeps what a record holds for the
// same bars; else, with snapping on, snaps the loop (or marks it pending until
// the analysis is complete, playing its bars meanwhile); else plays the bars'
// fractions and forgets any record. play must not take the records' lock.
void takeUpLoop(int index, int32_t stBar, int32_t stpBar, int32_t totalFrames, float stPct, float stpPct,
                const ZeroCrossingFinder& zeroCrossing, const std::function<void(float, float)>& play);
// Snaps again every loop that waits for the analysis (once it is complete) or
// that the program snapped (after u or j), with snapping on; loops the
// arrows moved are left alone. The new fractions are written to the opuloids;
// like a nudge they take effect at the loop's next wrap.
void snapHeldLoops(int32_t totalFrames, const ZeroCrossingFinder& zeroCrossing);
