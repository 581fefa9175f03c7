// SPDX-License-Identifier: GPL-3.0-or-later
// Sound that is not in memory (a file past the in-memory limit, or a
// compressed one whose decode has not finished yet) reaches the output
// callback through a cache, so that no decoder and no disk read ever runs on
// the device's thread whatever the file's length. A reader thread, one per
// file, keeps in memory the frames each opuloid will read next: the rest of
// its pass, and the head of its loop for the wrap (with the frames just
// before the start, and what one nudge of either bound reaches), some
// seconds ahead at the pace bufInc gives. The callback only copies.
//
// The file is cut into chunks of kCacheChunkFrames. A table with one entry
// per chunk names the pool slot that holds it, or none. The reader fills a
// slot and then publishes it; to reuse a slot it first withdraws it from the
// table and then waits until no callback is inside a read. So a callback
// never waits on the reader and never sees a slot change under it; frames
// that are not in memory when it asks (a voice that has just jumped where
// nothing was read ahead) are played as silence, and the reader fetches them
// on its next pass.
//
// Once a decode of the same file is ready, every playback thread moves to the
// decoded samples and lets the cache go; when the last has, the reader lets
// its pool go, closes the file and ends.
#pragma once

#include "audio/decoded.h"

#include <sndfile.h>

#include <atomic>
#include <cstdint>

// Frames per chunk: the unit of reading and of eviction.
constexpr int kCacheChunkFrames = 4096;
// Largest pool of cached frames per file, bytes; never more than the file's
// own decoded size.
constexpr int64_t kStreamCacheBytes = int64_t{128} << 20;

// Tuning, read when a cache is made: kStreamCacheBytes unless changed (tests
// shrink it to make the reader evict).
extern std::atomic<int64_t> streamCacheBytes;

struct StreamCache;

// The cache for path, whose disk handle gave info (one or two channels, a
// known length): the one already made for this path, or a new one with its
// reader thread. decoding is the decode of the same file in progress, or
// null. Null when the cache cannot be made. Called on playback threads.
StreamCache* streamCacheFor(const char* path, const SF_INFO& info, const DecodedSound* decoding);
// Called by a playback thread, once per streamCacheFor, when its callback no
// longer reads the cache: until every holder has, the reader keeps its frames
// even after the decode is ready.
void streamCacheRelease(StreamCache* cache);

// Copies frames output frames (two interleaved channels; a one-channel file's
// frame laid into both) of the file from frame position on into scratch.
// Frames before 0, past the file's end or not in memory are silence. Returns
// how many frames inside the file were not in memory. Called on the device's
// thread: never allocates, blocks or touches the file.
int readCachedFrames(StreamCache* cache, int32_t position, float* scratch, int frames);

// Waits until a pass of the reader that began after this call has found
// everything it wants in memory. False after timeoutSeconds. For tests and
// the benchmark.
bool streamCacheSettle(StreamCache* cache, double timeoutSeconds);

// Frames the callback asked for that were not in memory, since the cache was made.
int64_t streamCacheMissedFrames(const StreamCache* cache);
