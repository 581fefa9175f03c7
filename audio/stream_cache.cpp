// SPDX-License-Identifier: GPL-3.0-or-later
// The reader's cache of a file that is played from disk (see
// stream_cache.h): the table of caches, the copy the callback makes, and the
// reader thread that decides which frames each voice will need and reads them.
#include "audio/stream_cache.h"

#include "output/device.h"
#include "audio/sound_file.h"
#include "core/bars.h"
#include "core/state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <thread>
#include <vector>

constexpr int kMaxStreamCaches = 64;           // distinct paths; the program plays one
// Frames a callback may read from one position on (its scratch space): room
// for that past every position the reader plans for.
constexpr int kLargestBlockFrames = kScratchSamples / kOutputChannels;
// How far ahead of each voice the reader keeps frames, seconds of output:
// first what the next moments need for every playing voice, then the rest.
// On a busy machine the reader, at normal priority, can wait a good part of
// a second for a core.
constexpr double kUrgentSeconds = 0.25;
constexpr double kReadAheadSeconds = 4.0;
// Frames before a loop's start kept with it (a seam that fades into the
// frames that lead up to the start reads them), seconds.
constexpr double kLeadInSeconds = 0.05;
// Chunks read in one pass before the reader looks at the voices again.
constexpr int kLoadBatchChunks = 16;
// Open handles on the file: each reads on where it stopped, so voices
// that stream through long loops do not make each other seek. An MP3 handle
// learns where the frames lie only by reading through them, once per handle
// (seconds for hours of sound): one handle for MP3, so that is done once.
constexpr int kReaderHandles = 8;
constexpr int kMp3ReaderHandles = 1;
// Between passes that found nothing to read, microseconds.
constexpr int kReaderPollMicros = 10000;
// While waiting for a callback to leave its read, microseconds.
constexpr int kDrainPollMicros = 50;

std::atomic<int64_t> streamCacheBytes{kStreamCacheBytes};

// A handle of the reader's, with the frame its next read starts at (-1:
// unknown, seek first) and when it was last used (pass number).
struct ReaderHandle {
    SNDFILE* file = nullptr;
    int64_t nextFrame = -1;
    uint64_t lastUsed = 0;
};

// Frames [first, end) of the file.
struct FrameRange {
    int64_t first, end;
};

struct StreamCache {
    const char* path;                  // a copy, owned by the record
    int channels;
    int samplerate;
    int64_t frames;                    // as the file's header gives it
    int64_t chunkCount;
    int slotCount;
    int handleCount;                   // of handles, at most kReaderHandles
    float* pool;                       // slotCount chunks of kCacheChunkFrames * channels
    size_t poolBytes;
    const DecodedSound* decoding;      // null, or the decode that makes this cache needless

    // Shared with the callbacks.
    std::atomic<int32_t>* slotOfChunk; // chunkCount entries; -1: not in memory
    std::atomic<int> readersInside{0}; // callbacks inside readCachedFrames
    std::atomic<int64_t> missedFrames{0};
    std::atomic<uint64_t> passesBegun{0};
    std::atomic<uint64_t> lastCaughtUpPass{0};   // a pass that found all it wants in memory
    std::atomic<bool> retired{false};            // the reader lets everything go: nobody new is served
    int users = 0;                               // playback threads holding the cache, under registryLock

    // A waiter that wants a pass at once wakes the reader (never the callback).
    std::mutex wakeLock;
    std::condition_variable wake;
    bool wakeRequested = false;                  // under wakeLock

    // Reader thread only.
    int32_t* chunkOfSlot;              // slotCount entries; -1: free
    uint32_t* wantedInPass;            // chunkCount entries: the last pass that wanted the chunk
    int clockHand = 0;                 // where the search for a slot to reuse goes on
    ReaderHandle handles[kReaderHandles];
    std::vector<FrameRange> ranges;    // this pass's wants, most urgent first
    std::vector<int64_t> missing;      // chunks this pass reads
};

// Playback threads, under registryLock.
static std::mutex registryLock;
static StreamCache* streamCaches[kMaxStreamCaches];
static int streamCacheCount = 0;

int readCachedFrames(StreamCache* cache, int32_t position, float* scratch, int frames)
{
    // Sequentially consistent with the reader's withdrawal of a slot: either
    // the reader sees this callback inside, or the callback sees the slot gone.
    cache->readersInside.fetch_add(1);
    int missing = 0;
    for (int done = 0; done < frames;) {
        const int64_t frame = static_cast<int64_t>(position) + done;
        float* out = scratch + kOutputChannels * done;
        if (frame < 0 || frame >= cache->frames) {
            const int64_t outside = frame < 0 ? -frame : frames - done;
            const int run = static_cast<int>(std::min<int64_t>(frames - done, outside));
            std::fill(out, out + kOutputChannels * run, 0.0f);
            done += run;
            continue;
        }
        const int64_t chunk = frame / kCacheChunkFrames;
        const int offset = static_cast<int>(frame % kCacheChunkFrames);
        const int run = static_cast<int>(
            std::min<int64_t>({frames - done, kCacheChunkFrames - offset, cache->frames - frame}));
        const int32_t slot = cache->slotOfChunk[chunk].load();
        if (slot < 0) {
            std::fill(out, out + kOutputChannels * run, 0.0f);
            missing += run;
        } else {
            const float* from = cache->pool + (static_cast<size_t>(slot) * kCacheChunkFrames + offset) * cache->channels;
            if (cache->channels == 2) {
                std::copy(from, from + kOutputChannels * run, out);
            } else {
                for (int f = 0; f < run; f++)
                    out[2 * f] = out[2 * f + 1] = from[f];
            }
        }
        done += run;
    }
    cache->readersInside.fetch_sub(1);
    if (missing > 0)
        cache->missedFrames.fetch_add(missing, std::memory_order_relaxed);
    return missing;
}

int64_t streamCacheMissedFrames(const StreamCache* cache)
{
    return cache->missedFrames.load();
}

// Lets the reader's next pass begin now rather than at its next poll.
static void wakeReader(StreamCache* cache)
{
    std::lock_guard<std::mutex> hold(cache->wakeLock);
    cache->wakeRequested = true;
    cache->wake.notify_one();
}

static void awaitPoll(StreamCache* cache)
{
    std::unique_lock<std::mutex> hold(cache->wakeLock);
    cache->wake.wait_for(hold, std::chrono::microseconds(kReaderPollMicros), [cache] { return cache->wakeRequested; });
    cache->wakeRequested = false;
}

bool streamCacheSettle(StreamCache* cache, double timeoutSeconds)
{
    const uint64_t after = cache->passesBegun.load() + 1;
    wakeReader(cache);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (cache->lastCaughtUpPass.load() < after) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// ---- The reader thread.

// Waits until no callback is inside a read: every slot withdrawn before the
// call may then be written.
static void drainReaders(StreamCache* cache)
{
    while (cache->readersInside.load() != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(kDrainPollMicros));
}

// Output frames a voice's position moves over seconds of output, plus the
// largest block read from the last of them.
static int64_t framesAhead(double seconds, int samplerate, int32_t step)
{
    const double cycles = seconds * samplerate / kFramesPerCycle;   // positions advance bufInc per cycle
    return static_cast<int64_t>(cycles * std::max(step, 0)) + kLargestBlockFrames;
}

// What one voice reads within seconds of output from now: on from its
// position (past the loop's end too: the wrap is the supervising loop's, and
// on a busy machine it can come late), and the head of its loop (where the
// next wrap puts it), from one nudge before the start, with the frames that
// lead up to it, to one nudge past the end.
static void addVoiceRanges(const StreamCache* cache, const opuloid* voice, double seconds,
                           std::vector<FrameRange>* ranges)
{
    // A voice at its own speed and tempo reads the file that much faster
    // (bufInc does not move it); never slower than the plain pace.
    const double pace = std::max(1.0, static_cast<double>(voice->speed) * voice->tempo);
    const int64_t ahead = framesAhead(seconds * pace, cache->samplerate, bufInc.load());
    const int64_t nudge = static_cast<int64_t>(std::ceil(kLoopNudge * cache->frames)) + 1;
    const int64_t leadIn = static_cast<int64_t>(kLeadInSeconds * cache->samplerate);
    const int64_t position = voice->curPos.load();
    ranges->push_back({position, position + ahead});
    const int64_t start = loopStartFrame(voice), end = loopEndFrame(voice);
    const int64_t headEnd = std::max(start, end) + nudge + kLargestBlockFrames;
    ranges->push_back({start - nudge - leadIn, std::min(start + nudge + ahead, headEnd)});
}

// Every range the voices want, most urgent first: the next moments of the
// voices that play, all their read-ahead, then the same for the others (so
// that switching one on plays at once).
static void collectWants(StreamCache* cache)
{
    cache->ranges.clear();
    const int count = opuloidCount();
    for (bool playing : {true, false})
        for (double seconds : {kUrgentSeconds, kReadAheadSeconds})
            for (int i = 0; i < count; i++) {
                const opuloid* voice = opuloidAt(i);
                if (voice->playing.load() == playing)
                    addVoiceRanges(cache, voice, seconds, &cache->ranges);
            }
}

// Marks the chunks of the wanted ranges for this pass, as many as the pool
// holds, most urgent first, and notes up to a batch of those not in memory.
static void markWants(StreamCache* cache, uint32_t pass)
{
    cache->missing.clear();
    int marked = 0;
    for (const FrameRange& range : cache->ranges) {
        const int64_t first = std::max<int64_t>(0, range.first / kCacheChunkFrames);
        const int64_t last = std::min(cache->chunkCount, (range.end + kCacheChunkFrames - 1) / kCacheChunkFrames);
        for (int64_t chunk = first; chunk < last; chunk++) {
            if (cache->wantedInPass[chunk] == pass)
                continue;
            if (marked == cache->slotCount)
                return;
            cache->wantedInPass[chunk] = pass;
            marked++;
            if (cache->slotOfChunk[chunk].load(std::memory_order_relaxed) < 0 &&
                cache->missing.size() < kLoadBatchChunks)
                cache->missing.push_back(chunk);
        }
    }
}

// A slot that holds nothing this pass wants; its chunk, if any, is withdrawn
// from the table. -1 if every slot is wanted.
static int takeSlot(StreamCache* cache, uint32_t pass, bool* withdrew)
{
    for (int tried = 0; tried < cache->slotCount; tried++) {
        const int slot = cache->clockHand;
        cache->clockHand = (cache->clockHand + 1) % cache->slotCount;
        const int32_t held = cache->chunkOfSlot[slot];
        if (held >= 0 && cache->wantedInPass[held] == pass)
            continue;
        if (held >= 0) {
            cache->slotOfChunk[held].store(-1);
            *withdrew = true;
        }
        cache->chunkOfSlot[slot] = -1;
        return slot;
    }
    return -1;
}

// A handle whose next read starts at frame, or the one used longest ago
// (opened if need be) sought there. Null if the file cannot be read there.
static ReaderHandle* handleAt(StreamCache* cache, int64_t frame, uint64_t pass)
{
    ReaderHandle* chosen = nullptr;
    for (int h = 0; h < cache->handleCount; h++) {
        ReaderHandle& handle = cache->handles[h];
        if (handle.file != nullptr && handle.nextFrame == frame) {
            handle.lastUsed = pass;
            return &handle;
        }
        if (chosen == nullptr || handle.lastUsed < chosen->lastUsed)
            chosen = &handle;
    }
    if (chosen->file == nullptr) {
        SF_INFO info = {};
        chosen->file = openSoundFile(cache->path, &info);
        if (chosen->file == nullptr || info.channels != cache->channels) {
            closeSoundFile(chosen->file);
            chosen->file = nullptr;
            return nullptr;
        }
    }
    chosen->lastUsed = pass;
    chosen->nextFrame = sf_seek(chosen->file, frame, SEEK_SET) == frame ? frame : -1;
    return chosen->nextFrame == frame ? chosen : nullptr;
}

// Reads chunk into slot; what the file cannot give is silence, and so is a
// sample that is not a finite number (no sound, and it would spoil the mix).
static void readChunk(StreamCache* cache, int64_t chunk, int slot, uint64_t pass)
{
    float* into = cache->pool + static_cast<size_t>(slot) * kCacheChunkFrames * cache->channels;
    const int64_t frame = chunk * kCacheChunkFrames;
    const int64_t wanted = std::min<int64_t>(kCacheChunkFrames, cache->frames - frame);
    int64_t got = 0;
    if (ReaderHandle* handle = handleAt(cache, frame, pass)) {
        got = std::max<sf_count_t>(0, sf_readf_float(handle->file, into, wanted));
        handle->nextFrame = got == wanted ? frame + got : -1;
    }
    for (int64_t s = 0; s < got * cache->channels; s++)
        if (!std::isfinite(into[s]))
            into[s] = 0.0f;
    std::fill(into + got * cache->channels, into + kCacheChunkFrames * cache->channels, 0.0f);
}

// Reads the pass's missing chunks (in file order, so that neighbours follow
// on without a seek) into slots that nothing wants, then publishes them.
static void loadMissing(StreamCache* cache, uint32_t pass)
{
    std::sort(cache->missing.begin(), cache->missing.end());
    int slots[kLoadBatchChunks];
    size_t taken = 0;
    bool withdrew = false;
    for (; taken < cache->missing.size(); taken++) {
        slots[taken] = takeSlot(cache, pass, &withdrew);
        if (slots[taken] < 0)
            break;
        // Its new chunk is wanted in this pass, so no later take reuses it.
        cache->chunkOfSlot[slots[taken]] = static_cast<int32_t>(cache->missing[taken]);
    }
    if (withdrew)
        drainReaders(cache);
    for (size_t i = 0; i < taken; i++) {
        readChunk(cache, cache->missing[i], slots[i], pass);
        cache->slotOfChunk[cache->missing[i]].store(slots[i]);
    }
}

// The decode is ready and every playback thread has moved to it: nothing in
// the pool is wanted any more. Marked retired under the registry's lock, so
// that no playback thread takes the cache up again.
static bool timeToRetire(StreamCache* cache)
{
    if (cache->decoding == nullptr || !cache->decoding->ready.load())
        return false;
    std::lock_guard<std::mutex> hold(registryLock);
    if (cache->users > 0)
        return false;
    cache->retired.store(true);
    return true;
}

static void retire(StreamCache* cache)
{
    for (int64_t chunk = 0; chunk < cache->chunkCount; chunk++)
        cache->slotOfChunk[chunk].store(-1);
    drainReaders(cache);
    madvise(cache->pool, cache->poolBytes, MADV_DONTNEED);
    for (ReaderHandle& handle : cache->handles)
        closeSoundFile(handle.file);
}

static void* readAhead(void* arg)
{
    auto* cache = static_cast<StreamCache*>(arg);
    for (;;) {
        if (timeToRetire(cache)) {
            retire(cache);
            return nullptr;
        }
        const uint64_t pass = cache->passesBegun.fetch_add(1) + 1;
        // Stamps of 32 bits: a stamp could only come round again after
        // years of passes, and then at worst keeps a chunk one pass longer.
        const uint32_t stamp = static_cast<uint32_t>(pass) == 0 ? 1 : static_cast<uint32_t>(pass);
        collectWants(cache);
        markWants(cache, stamp);
        if (cache->missing.empty()) {
            cache->lastCaughtUpPass.store(pass);
            awaitPoll(cache);
            continue;
        }
        loadMissing(cache, stamp);
    }
}

// ---- The table of caches.

static StreamCache* makeStreamCache(const char* path, const SF_INFO& info, const DecodedSound* decoding)
{
    const int64_t chunkBytes = int64_t{kCacheChunkFrames} * info.channels * static_cast<int64_t>(sizeof(float));
    const int64_t chunkCount = (info.frames + kCacheChunkFrames - 1) / kCacheChunkFrames;
    const int64_t slotCount = std::min(chunkCount, std::max<int64_t>(1, streamCacheBytes.load() / chunkBytes));
    auto* cache = new (std::nothrow) StreamCache;
    if (cache == nullptr)
        return nullptr;
    cache->path = strdup(path);
    cache->channels = info.channels;
    cache->samplerate = info.samplerate;
    cache->frames = info.frames;
    cache->chunkCount = chunkCount;
    cache->slotCount = static_cast<int>(slotCount);
    cache->handleCount = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG ? kMp3ReaderHandles : kReaderHandles;
    cache->poolBytes = static_cast<size_t>(slotCount * chunkBytes);
    cache->decoding = decoding;
    // A mapping, so that pages are taken as the reader first fills them and
    // handed back whole when the cache retires.
    void* pool = mmap(nullptr, cache->poolBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    cache->pool = pool == MAP_FAILED ? nullptr : static_cast<float*>(pool);
    cache->slotOfChunk = new (std::nothrow) std::atomic<int32_t>[static_cast<size_t>(chunkCount)];
    cache->chunkOfSlot = new (std::nothrow) int32_t[static_cast<size_t>(slotCount)];
    cache->wantedInPass = new (std::nothrow) uint32_t[static_cast<size_t>(chunkCount)]();
    pthread_t thread;
    if (cache->path == nullptr || cache->pool == nullptr || cache->slotOfChunk == nullptr ||
        cache->chunkOfSlot == nullptr || cache->wantedInPass == nullptr) {
        printf("Dovimar: not enough memory to read %s ahead\n", path);
    } else {
        for (int64_t chunk = 0; chunk < chunkCount; chunk++)
            cache->slotOfChunk[chunk].store(-1, std::memory_order_relaxed);
        std::fill(cache->chunkOfSlot, cache->chunkOfSlot + slotCount, -1);
        if (pthread_create(&thread, nullptr, readAhead, cache) == 0) {
            pthread_detach(thread);
            return cache;
        }
        printf("Dovimar: cannot start a thread to read %s ahead\n", path);
    }
    if (cache->pool != nullptr)
        munmap(cache->pool, cache->poolBytes);
    delete[] cache->slotOfChunk;
    delete[] cache->chunkOfSlot;
    delete[] cache->wantedInPass;
    free(const_cast<char*>(cache->path));
    delete cache;
    return nullptr;
}

StreamCache* streamCacheFor(const char* path, const SF_INFO& info, const DecodedSound* decoding)
{
    if (info.channels < 1 || info.channels > 2 || info.frames <= 0 || info.frames > INT32_MAX)
        return nullptr;
    std::lock_guard<std::mutex> hold(registryLock);
    // A retired cache stays in the table (a callback may still hold it) but
    // serves nobody new.
    for (int i = 0; i < streamCacheCount; i++)
        if (strcmp(streamCaches[i]->path, path) == 0 && !streamCaches[i]->retired.load()) {
            streamCaches[i]->users++;
            return streamCaches[i];
        }
    if (streamCacheCount == kMaxStreamCaches)
        return nullptr;
    StreamCache* cache = makeStreamCache(path, info, decoding);
    if (cache != nullptr) {
        cache->users = 1;
        streamCaches[streamCacheCount++] = cache;
    }
    return cache;
}

void streamCacheRelease(StreamCache* cache)
{
    std::lock_guard<std::mutex> hold(registryLock);
    cache->users--;
}
