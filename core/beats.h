// SPDX-License-Identifier: GPL-3.0-or-later
// The song's beats, onsets and tempo as the analysis publishes them, and
// what snapping does to each opuloid's loop. The grid's arithmetic, with the
// analysis's record, is in core/beat_grid.h.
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

#include "core/beat_grid.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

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
