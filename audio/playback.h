// SPDX-License-Identifier: GPL-3.0-or-later
// Playback threads: a playback thread opens the sound file, turns every
// opuloid's loop bars into frame positions, sets up the device with the
// output callback (mixer.h) and its play_context (play_source.h), and keeps
// each loop inside its bounds.
#pragma once

#include <atomic>
#include <cstdint>

// Thread entry; arg is the sound file's path. Returns null when it ends early;
// after a successful device start it never returns.
void* macosx_play(void* arg);

// The loop-point computation of a playback thread: every opuloid's fractions
// from its bars (or from a restored session, below), and its position put
// back to its loop start, in list order, with the lines it prints. False when
// an opuloid without a start bar ends it.
bool computeLoopPoints(const char* path);   // path: the sound file, for snapping to its zero crossings
// Loop-point computations finished so far (by any playback thread, at its
// end or at the opuloid that ended it). Playback threads add; anyone reads.
extern std::atomic<uint32_t> loopPointPasses;

// A restored session's loop fractions for the voice at index, which the next
// loop-point computation that finds the voice on these same bars takes in
// place of the bars' own, once; so a loop nudged by the arrows comes back
// nudged. Main thread, before it starts that computation.
void setRestoredLoop(int index, int32_t startBar, int32_t stopBar, float start, float stop);

// One pass of the supervising loop: every position that has reached its loop
// end put back to its loop start (a seamless playing voice wraps itself).
void wrapLoopEnds();

// Starts a playback thread over filename, detached, with its handle in
// soundThread[slot]. Past the last slot the thread still runs and no handle is
// kept. Main thread only.
void startPlaybackThread(int slot);
