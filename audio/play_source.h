// SPDX-License-Identifier: GPL-3.0-or-later
// The read path: where a reader that plays the sound file (the output
// callback of a playback thread, the altered voices' workers, the offline
// render) reads its frames, and the one way that path is opened.
//
// A play source reads through the reader's cache of the file (see
// stream_cache.h) until the sound is ready in memory (decoded, or a plain
// file read in whole; see decoded.h); then its owner opens memoryFile over it
// and the reads go through that instead. A context with neither (made by
// hand, the offline render of a file too large for memory, or when the cache
// could not be made) reads file, from disk.
#pragma once

#include "audio/memory_sound.h"
#include "output/device.h"

#include <sndfile.h>

#include <atomic>
#include <cstdint>

struct StreamCache;

// One per playback thread (and one per worker or render that reads the file
// the same way), owned by it for as long as it runs; the device hands a
// playback thread's back to the output callback on every cycle. The
// callback marks file as retired at its first call that takes memoryFile,
// and only then may the owner close file: calls of one registration never
// overlap, so none still uses it.
struct play_context {
    StreamFormat format;
    AudioDeviceId device = 0;
    SNDFILE* file = nullptr;
    SF_INFO fileInfo = {};
    DecodedSound* decoded = nullptr;              // null: streams from disk (or switched over)
    MemoryReader memoryReader;                    // memoryFile's cursor
    SF_INFO memoryInfo = {};
    std::atomic<SNDFILE*> memoryFile{nullptr};    // owner publishes; callback reads
    std::atomic<bool> fileRetired{false};         // callback sets; owner reads
    StreamCache* cache = nullptr;                 // set before the callback is registered; let go with file
};

// How a play source reads what is not in memory yet.
enum class PlayPace {
    live,       // as the device's cycles come: a decode is not waited for; the reader's cache meanwhile
    offline,    // the render: a decode is waited for, and a file too large for memory is read from
                // disk in place, so that nothing depends on timing
};

// Opens the read path of play, whose file at path is open (file and
// fileInfo set): the sound in memory for it (decoded.h), adopted when it is
// ready, else, live, the reader's cache. Nothing for a file of other than one
// or two channels, which is not played. Any thread but the device's.
void openPlaySource(const char* path, play_context* play, PlayPace pace);

// Publishes what the opening of the sound file at path (giving info) learnt,
// for every thread: its length and the bar count from it, its rate and
// channels, and the library that read it.
void publishSoundFile(const char* path, const SF_INFO& info);

// Where one output call reads its blocks: memory when file is a handle over
// samples in memory; else cache when set; else file, from disk.
struct BlockSource {
    SNDFILE* file;
    StreamCache* cache;
    int channels;
};

// Reads samples interleaved output samples at frame position through
// source into scratch, as the plain output callback does. Whatever the
// source cannot give (the file's end, a position before 0 or past the end, a
// failed seek, frames the reader has not read ahead) is left as silence.
void readSourceBlock(const BlockSource& source, int32_t position, float* scratch, int samples);

// Reads frames stereo frames at position through source, as the seamless
// and altered voices do: silence before the file's start, past its end and
// wherever the source has nothing. Whoever owns source's handle.
void readSourceFrames(const BlockSource& source, int32_t position, float* scratch, int frames);

// readSourceFrames through the BlockSource at user, in the form in which a
// voice renderer reads the file (voice_renderer.h's FrameSource).
void readThroughBlockSource(void* user, int32_t position, float* scratch, int frames);

// Where the output callback reads for this call: memoryFile once published
// (retiring file), else the cache, else file. Called on the reading thread only.
BlockSource sourceForThisCall(play_context* play);

// One step of the switch-over, on the owner's thread (a playback thread at
// each pass of its supervising loop, and once before it registers): once
// play->decoded is ready, opens this owner's own handle over it as
// memoryFile; once the callback has retired file, closes file and lets the
// cache go. Allocates, so never on the device's thread.
void adoptDecodedSound(play_context* play);
