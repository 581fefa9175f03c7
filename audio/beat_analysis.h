// SPDX-License-Identifier: GPL-3.0-or-later
// The beat analysis: beats, onsets and tempo of the sound file found by
// aubio (audio/beat_detector.h) and published as they are found (core/beats.h).
// It never runs on the audio thread and never blocks the window:
// startBeatAnalysis runs it on a thread of its own at the lowest priority
// (Linux's SCHED_IDLE: only when a core has nothing else to do), reading
// the file once from start to end in small blocks, so its memory stays small
// whatever the file's length.
#pragma once

#include "core/beats.h"

#include <cstdint>

// Starts the analysis of path on a thread of its own and returns at once. Only
// the first call in a process does anything, and nothing is analysed when a
// complete analysis of a file of the same length is published already (one a
// session brought back). Once complete, the loops that wait for it are snapped.
void startBeatAnalysis(const char* path);

// The analysis on the calling thread, at its priority; false if the file
// cannot be read. Publishes as it goes and at the end.
bool analyseBeats(const char* path);

// The frame nearest to frame within reach frames at which the file's samples
// (all channels summed) change sign, or -1 when there is none or the file
// cannot be read. Reads the file there.
int64_t zeroCrossingNear(const char* path, int64_t frame, int64_t reach);
// The same, as a finder for snapLoop.
ZeroCrossingFinder zeroCrossingFinder(const char* path);
