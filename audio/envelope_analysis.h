// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis that fills the loudness envelope (core/envelope.h) from the
// sound file. It never runs on the audio thread and never blocks the window:
// startEnvelopeAnalysis runs it on threads of its own, at a lower priority
// than the window's.
#pragma once

// Starts the analysis of path on a thread of its own and returns at once.
// Only the first call in a process does anything.
void startEnvelopeAnalysis(const char* path);

// The analysis on the calling thread, at its priority; returns once the
// envelope is complete, false if the file cannot be read (or an envelope was
// begun already).
// Reuses the sound in memory where the playback threads have one (a plain
// file read whole, or a compressed one as its decoder goes); a file that
// streams from disk is read in as many segments side by side as there are
// cores.
bool analyseEnvelope(const char* path);
