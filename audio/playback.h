// SPDX-License-Identifier: GPL-3.0-or-later
// Playback threads and the output mixer: a playback thread opens the sound
// file, turns every opuloid's loop bars into frame positions, sets up the
// device and keeps each loop inside its bounds; the device then calls the
// output callback, which reads and mixes the opuloids that play.
#pragma once

#include "audio/decoded.h"
#include "output/device.h"
#include "audio/stream_cache.h"
#include "core/state.h"

#include <sndfile.h>

#include <atomic>
#include <cstdint>

// One per playback thread, owned by it for as long as it runs; the device
// hands its address back to the output callback on every cycle.
//
// The callback reads through the reader's cache of the file (see
// stream_cache.h) until the sound is ready in memory (decoded, or a plain
// file read in whole; see decoded.h); then the playback thread opens
// memoryFile over it and the callback reads through that instead. A context
// with neither (made by hand, or when the cache could not be made) reads
// file. The callback marks file as retired at its first call that takes
// memoryFile, and only then may the playback thread close file: calls of one
// registration never overlap, so none still uses it.
struct play_context {
    StreamFormat format;
    AudioDeviceId device = 0;
    SNDFILE* file = nullptr;
    SF_INFO fileInfo = {};
    DecodedSound* decoded = nullptr;              // null: streams from disk (or switched over)
    MemoryReader memoryReader;                    // memoryFile's cursor
    SF_INFO memoryInfo = {};
    std::atomic<SNDFILE*> memoryFile{nullptr};    // playback thread publishes; callback reads
    std::atomic<bool> fileRetired{false};         // callback sets; playback thread reads
    StreamCache* cache = nullptr;                 // set before the callback is registered; let go with file
};

// Where one output call reads its blocks: memory when file is a handle over
// samples in memory; else cache when set; else file, from disk.
struct BlockSource {
    SNDFILE* file;
    StreamCache* cache;
    int channels;
};

// Reads frames stereo frames at position through source, as the output
// callback does: silence before the file's start, past its end and wherever
// the source has nothing. Whoever owns source's handle.
void readSourceFrames(const BlockSource& source, int32_t position, float* scratch, int frames);

// Thread entry; arg is the sound file's path. Returns null when it ends early;
// after a successful device start it never returns.
void* macosx_play(void* arg);

DeviceStatus macosx_audio_out_callback(AudioDeviceId device, const void* now,
                                       const OutputBufferList* inputData, const void* inputTime,
                                       OutputBufferList* outputData, const void* outputTime,
                                       void* context);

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

// The frame where the voice's loop starts, and the one where it ends, as
// its fractions now stand, held inside the file (0 to totalFrames).
int32_t loopStartFrame(const opuloid* voice);
int32_t loopEndFrame(const opuloid* voice);

// Where the output callback reads for this call: memoryFile once published
// (retiring file), else the cache, else file. Called on the device's thread only.
BlockSource sourceForThisCall(play_context* play);

// One step of the switch-over, on the playback thread (each pass of its
// supervising loop, and once before it registers): once play->decoded is
// ready, opens this thread's own handle over it as memoryFile; once the
// callback has retired file, closes file and lets the cache go. Allocates,
// so never on the device's thread.
void adoptDecodedSound(play_context* play);

// Starts a playback thread over filename, detached, with its handle in
// soundThread[slot]. Past the last slot the thread still runs and no handle is
// kept. Main thread only.
void startPlaybackThread(int slot);

// Writes 0.0 into samples 0 to 1023 of buffer.
void zpd(float* buffer);
