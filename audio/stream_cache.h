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
// decoded samples and lets the cache go. A holder lets go only once its
// callback no longer reads the cache, so when the last has, no callback can
// reach it again but one already inside a read: the reader withdraws every
// slot, waits until no callback is inside (as for the reuse of a slot), lets
// its pool go, closes the file, takes the cache out of the table, frees it
// and ends. So the table only ever holds caches someone holds (or whose
// decode still runs) and caches on their way out, and a cache can be had as
// long as memory lasts.
//
// The offline render has a cache of its own with no reader thread: it runs
// the reader's passes itself before each output call, so that the callback
// finds every frame it reads whatever the timing.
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

// Caches in the table at once: distinct paths, held or on their way out.
// The program plays one file.
constexpr int kMaxStreamCaches = 64;

// Tuning, read when a cache is made: kStreamCacheBytes unless changed (tests
// shrink it to make the reader evict).
extern std::atomic<int64_t> streamCacheBytes;
// Test hooks: entries of the table in use (kMaxStreamCaches unless lowered,
// never more), and while streamCacheMemoryRefused is set every cache made
// finds no memory for its pool, as when memory runs out.
extern std::atomic<int> streamCacheTableSize;
extern std::atomic<bool> streamCacheMemoryRefused;

struct StreamCache;

// The cache for path, whose disk handle gave info (one or two channels, a
// known length): the one already made for this path, or a new one with its
// reader thread. decoding is the decode of the same file in progress, or
// null. When the table is full it waits (a moment at most) for the caches
// on their way out to go. Null when the cache cannot be made: no memory for it (a line says so
// unless quiet), or a table full of caches that are held. Called on
// playback threads.
StreamCache* streamCacheFor(const char* path, const SF_INFO& info, const DecodedSound* decoding,
                            bool quiet = false);
// A cache of the caller's own for path, outside the table and with no
// reader thread: the caller fills it with streamCacheFill before each
// output call that reads it. Null when there is no memory for it (a line
// says so).
StreamCache* unsharedStreamCache(const char* path, const SF_INFO& info);
// Runs the reader's passes on the calling thread until one finds in memory
// everything the voices want (as far as the pool holds). Only for a cache of
// unsharedStreamCache, between output calls.
void streamCacheFill(StreamCache* cache);
// Called by a holder, once per streamCacheFor or unsharedStreamCache,
// when its callback no longer reads the cache (it never reads it again):
// until every holder has, the reader keeps its frames even after the decode
// is ready. Once the last has (and the decode, if any, is over), the cache
// is freed: no holder may use it after its release.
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
