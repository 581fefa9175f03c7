// SPDX-License-Identifier: GPL-3.0-or-later
// The tempo sources by mode, the one that runs, and what the mixer's cycle
// asks it. The mode is chosen by --sync and the key v; a mode whose source
// cannot open leaves the one before running.
//
// Threads: the main thread chooses the mode, the offset and the nudges; the
// mixer's cycle (only it, never a worker) asks the running source about the
// moment its first frame is heard.
#pragma once

#include "sync/tempo_source.h"

#include <atomic>
#include <cstdint>
#include <string>

// The choices as --sync names them, for its refusal and for --help.
constexpr const char* kSyncModeChoices = "internal, link, jack, jack-master or midi";
// What one nudge of the shared phase may be, milliseconds either way.
constexpr double kSyncNudgeMostMillis = 100.0;

// The source of each mode; those not built yet say so through open().
const TempoSource& tempoSource(SyncMode mode);
const char* syncModeName(SyncMode mode);
// The mode --sync names, or kSyncModes for none.
SyncMode syncModeNamed(const char* name);

// Main thread. The running mode (internal at start, opened by the first call).
SyncMode currentSyncMode();
// Opens the source of mode and closes the one before, once the mixer's
// cycle is out of it; false with *why when it cannot open, the mode before
// left running.
bool setSyncMode(SyncMode mode, std::string* why);
// Any thread: the running source, nullptr before the first is opened.
const TempoSource* runningTempoSourceNow();
// The mode after mode, as the key v cycles them.
SyncMode nextSyncMode(SyncMode mode);

// What the program cannot know about the way to the ear (a Bluetooth
// speaker): the beats are put this much earlier. Main writes (--sync-offset),
// the mixer's cycle reads.
extern std::atomic<int64_t> syncOffsetMicros;
// The shared phase moved by ear (the nudge action), the same way.
extern std::atomic<int64_t> syncNudgeMicros;

// The mixer's cycle: the running source's timeline when the cycle's first
// frame is heard at heardMicros (CLOCK_MONOTONIC), the offset and the nudges
// added. Never allocates, locks or waits.
SyncMoment syncMomentHeardAt(int64_t heardMicros);
// The last moment the mixer's cycle asked about, for the overlay (any thread).
SyncMoment lastSyncMoment();
// Main thread: the running source's other members (Link's peers), 0 where
// it has none.
int syncPeers();

// Main thread: a person's tempo, for the internal clock and for a source
// that can lead; a person's start or stop of the transport.
void requestSharedTempo(double bpm);
void requestSharedPlaying(bool playing);

// Tap tempo, main thread: a tap at micros (CLOCK_MONOTONIC). The taps so far
// in this series (a pause of kTapPauseMicros starts a new one); once there
// are kTapsCounted, *bpm is their tempo (else 0).
int tapSharedTempo(int64_t micros, double* bpm);
