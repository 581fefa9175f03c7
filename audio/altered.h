// SPDX-License-Identifier: GPL-3.0-or-later
// Voices at their own speed, tempo and pitch. A voice whose settings are not
// neutral (core/voice_settings.h) is not read by the output callback: a
// worker thread renders it a few blocks ahead (the interpolator of
// core/varispeed.h for speed, then the stretcher of stretcher.h for tempo and
// pitch) into a ring of its own, and the callback only copies from that ring.
//
// A voice locked to the shared tempo (key y) is rendered the same way, at
// the tempo factor shared tempo / the loop's own, which the worker changes a
// little chunk by chunk to keep the loop's start on every N-th beat of the
// shared timeline (N the loop's length in whole beats), from where the
// timeline stands at the ring's read index as the output callback last saw it.
//
// An altered voice plays its loop the exact way, as seamless looping does:
// every pass is exactly the loop's frames, and the last 10 ms of each pass
// fade into the frames before the loop start (core/seam.h), before the
// interpolator and the stretcher, which are fed one continuous signal and
// never reset at the wrap. They start afresh only when the voice's loop
// changes (a nudge, a new loop) or it is switched off and on: the new sound
// is rendered first and then replaces what the ring still holds, so there is
// neither old sound nor a gap. bufInc does not move an altered voice.
//
// The ring holds frames with the source frame heard in each; the callback
// puts the voice's curPos there, so the overlay and the timeline show what is
// heard, the stretcher's delay included.
#pragma once

#include "audio/stretcher.h"
#include "audio/voice_renderer.h"
#include "core/state.h"
#include "sync/tempo_source.h"

#include <atomic>
#include <cstdint>

// Frames the worker keeps ready in each ring: eight output cycles (93 ms at
// 44.1 kHz), enough to ride out the worker waiting for a core on a busy
// machine and a device that, late, asks for several cycles at once. A key
// press does not wait for them: the frames queued before it are dropped, so
// it is heard after the stretcher's own delay.
constexpr int kAlteredLeadFrames = 4096;
// Ring size: the lead, and a second lead rendered after a restart before
// the old one is dropped, with room to spare. 372 ms at 44.1 kHz.
constexpr int kAlteredRingFrames = 16384;
// Worker threads, each rendering every kAlteredWorkers-th voice: a stretched
// voice takes several percent of a core, so eight of them want more than
// one core of a small machine at its busiest.
constexpr int kAlteredWorkers = 2;

// Renderers of the voices made from now on use this engine (tests and the
// benchmark compare them; the program keeps the default).
extern std::atomic<StretchEngine> stretchEngine;

// Blocks the callback found an altered voice's ring too empty for, and
// played as silence, since the start.
extern std::atomic<int64_t> alteredDryBlocks;

// ---- The output callback's side (device thread).
// Fills frames stereo frames of playing voice index from its ring and puts
// its curPos at the source frame heard and its endPos at its loop's end
// (curPosLock held). False when the
// voice is to be read the plain way this block: it is neutral, or it has just
// been altered while playing and its ring is not ready yet (it goes on as it
// was until the ring takes over). A ring with too few frames gives silence,
// counted in alteredDryBlocks. Never allocates, locks or waits.
bool readAlteredBlock(int index, opuloid* voice, float* scratch, int frames);
// The same for a voice locked to the shared tempo (opuloid::lockBpm), with
// the shared timeline at the moment the block's first frame is heard and the
// file's rate: silence until the next bar of the timeline after the worker
// (re)started the voice from its loop start, then the ring from that bar on,
// the frame where the bar falls being the loop's first; silence while the
// transport stops, and the next bar again once it starts. It tells the
// worker where the timeline stands at the ring's read index, so that the
// worker keeps the voice's phase. Never allocates, locks or waits.
bool readLockedBlock(int index, opuloid* voice, float* scratch, int frames, const SyncMoment& moment, int rate);
// True while voice index plays from its ring; the supervising loops leave
// its position alone then.
bool alteredVoiceActive(int index);
// After a call that read any ring: lets the worker top the rings up.
void wakeAlteredWorker();

// ---- The worker's side.
// One pass over the voices share, share + shares, ... that have their own
// settings: starts or restarts each one's rendering where its loop or its
// switch changed, and renders until its ring holds leadFrames. Reads the
// file through source at rate. True when any of them plays from its ring.
// Each worker thread calls this in a loop for its share; a render without a
// device (or a test) calls it itself between output calls for every voice
// (share 0 of 1), from one thread, with no worker running.
bool renderAlteredVoices(const FrameSource& source, int rate, int leadFrames, int share = 0, int shares = 1);
// Starts the worker threads over the sound file (filename) the first time,
// and wakes them, so that a changed setting is rendered at once. Main
// thread, whenever a voice's settings change.
void startAlteredWorker();
