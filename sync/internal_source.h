// SPDX-License-Identifier: GPL-3.0-or-later
// The internal source: Dovimar keeps the clock itself. Its tempo is the
// file's own, as the beat analysis found it, until a person sets another
// (tap tempo, the set-tempo action, a session); its timeline starts at beat 0
// when it is first opened, and a live tempo change keeps the beat where it
// is. The main thread writes the clock, the mixer's cycle reads it through a
// sequence count, never waiting on a lock.
#pragma once

#include "sync/tempo_source.h"

#include <cstdint>

const TempoSource& internalTempoSource();

// Main thread. The tempo the clock runs at, beats per minute.
double internalTempo();
// True once a person (or a session) set the tempo: the file's is no longer followed.
bool internalTempoChosen();
// Whether the internal transport plays (started at the start).
bool internalPlaying();
// A person's tempo (held within kSyncBpmMin and kSyncBpmMax).
void chooseInternalTempo(double bpm);
// The file's tempo again, as the analysis found it.
void forgetChosenTempo();
// The file's tempo, followed while no person has chosen one (0: none found).
void followFileTempo(double bpm);
// Moves the timeline by micros: positive puts the beats earlier.
void shiftInternalClock(int64_t micros);
// The timeline's beat 0 at micros, playing; for the offline render, whose
// time starts at 0 with its first frame. Before anything reads the clock.
void startInternalClockAt(int64_t micros);
