// SPDX-License-Identifier: GPL-3.0-or-later
// Fills the loudness envelope from the sound file, reusing the copy in memory
// that the playback threads read where there is one.
#include "audio/envelope_analysis.h"

#include "audio/decoded.h"
#include "audio/sound_file.h"
#include "core/envelope.h"

#include <sndfile.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

constexpr int kChunksPerRead = 64;            // chunks read and published at a time
constexpr int kAnalysisNice = 10;             // below the window's thread
constexpr auto kDecodePoll = std::chrono::milliseconds(10);

// Peak and mean square of one chunk of interleaved samples. NaN and
// infinity count as silence, as they play.
static EnvelopeChunk chunkOf(const float* samples, int64_t count)
{
    float peak = 0;
    double squares = 0;
    for (int64_t k = 0; k < count; k++) {
        const float value = std::isfinite(samples[k]) ? samples[k] : 0.0f;
        peak = std::max(peak, std::fabs(value));
        squares += static_cast<double>(value) * value;
    }
    return {peak, count > 0 ? static_cast<float>(squares / count) : 0.0f};
}

// Chunks [from, to) from interleaved samples that start at chunk `from`.
static void storeChunks(const float* samples, int64_t framesThere, int channels, int64_t from, int64_t to)
{
    EnvelopeChunk* out = envelopeChunksForWriting();
    for (int64_t c = from; c < to; c++) {
        const int64_t first = (c - from) * kEnvelopeChunkFrames;
        const int64_t frames = std::min<int64_t>(kEnvelopeChunkFrames, framesThere - first);
        out[c] = chunkOf(samples + first * channels, std::max<int64_t>(0, frames) * channels);
    }
}

// One segment read through its own handle (seeked to the segment's start).
// A short read leaves the rest of the segment silent: it is still published.
static void analyseThroughHandle(SNDFILE* file, int channels, int segment)
{
    const int64_t first = envelopeSegmentFirst(segment), end = envelopeSegmentEnd(segment);
    std::vector<float> block(static_cast<size_t>(kChunksPerRead) * kEnvelopeChunkFrames * channels);
    bool readable = sf_seek(file, first * kEnvelopeChunkFrames, SEEK_SET) >= 0;
    for (int64_t c = first; c < end; c += kChunksPerRead) {
        const int64_t chunks = std::min<int64_t>(kChunksPerRead, end - c);
        sf_count_t got = 0;
        if (readable)
            got = sf_readf_float(file, block.data(), chunks * kEnvelopeChunkFrames);
        if (got < chunks * kEnvelopeChunkFrames)
            readable = false;
        storeChunks(block.data(), std::max<sf_count_t>(got, 0), channels, c, c + chunks);
        envelopePublish(segment, c + chunks - first);
    }
}

// This thread only (Linux keeps a nice value per thread); threads it starts
// afterwards inherit it.
static void lowerPriority()
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kAnalysisNice);
}

// Follows a decoder as it fills its buffer: each chunk is taken once the
// decoder has passed its end. False if the decode gave up before that.
static bool followDecoder(DecodedSound* sound, int channels)
{
    const int64_t count = envelopeChunkCount();
    int64_t next = 0;
    while (next < count) {
        const bool ready = sound->ready.load(std::memory_order_acquire);
        if (sound->failed.load())
            return false;
        const float* samples = sound->decoding.load(std::memory_order_acquire);
        const int64_t decoded = sound->framesDecoded.load(std::memory_order_acquire);
        const int64_t whole = ready ? count : std::min(count, decoded / kEnvelopeChunkFrames);
        if (samples != nullptr && whole > next) {
            const int64_t framesThere = std::max<int64_t>(0, decoded - next * kEnvelopeChunkFrames);
            storeChunks(samples + next * kEnvelopeChunkFrames * channels, framesThere, channels, next, whole);
            next = whole;
            envelopePublish(0, next);
        } else {
            std::this_thread::sleep_for(kDecodePoll);
        }
    }
    return true;
}

// lower: run at a lower priority once the sound in memory is there or its
// decoder started, since the playback threads wait for those.
static bool analyse(const char* path, bool lower)
{
    SF_INFO info = {};
    SNDFILE* probe = openSoundFile(path, &info);
    if (probe == nullptr)
        return false;
    const bool usable = info.channels >= 1 && info.frames > 0 && info.frames < SF_COUNT_MAX / 8;
    DecodedSound* sound = usable && info.channels <= 2 ? soundInMemory(path, info) : nullptr;
    if (lower)
        lowerPriority();

    if (sound != nullptr && sound->fileBytes != nullptr) {
        // A plain file held whole: one pass over memory.
        MemoryReader reader;
        SF_INFO memoryInfo = {};
        SNDFILE* memory = openDecoded(sound, &reader, &memoryInfo);
        if (memory != nullptr && envelopeBegin(memoryInfo.frames, 1)) {
            analyseThroughHandle(memory, memoryInfo.channels, 0);
            closeSoundFile(memory);
            closeSoundFile(probe);
            return true;
        }
        if (memory != nullptr)
            closeSoundFile(memory);
    } else if (sound != nullptr) {
        if (!envelopeBegin(info.frames, 1)) {
            closeSoundFile(probe);
            return false;
        }
        const bool followed = followDecoder(sound, info.channels);
        if (!followed)
            analyseThroughHandle(probe, info.channels, 0);
        closeSoundFile(probe);
        return true;
    }
    if (!usable || envelopeFrames() > 0) {
        closeSoundFile(probe);
        return false;
    }

    // From disk, one segment per core, each through a handle of its own.
    const int segments = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kEnvelopeMaxSegments);
    if (!envelopeBegin(info.frames, segments)) {
        closeSoundFile(probe);
        return false;
    }
    std::vector<std::thread> others;
    for (int s = 1; s < segments; s++) {
        others.emplace_back([path, s] {
            SF_INFO own = {};
            SNDFILE* file = openSoundFile(path, &own);
            if (file != nullptr) {
                analyseThroughHandle(file, own.channels, s);
                closeSoundFile(file);
            } else {
                envelopePublish(s, envelopeSegmentEnd(s) - envelopeSegmentFirst(s));
            }
        });
    }
    analyseThroughHandle(probe, info.channels, 0);
    closeSoundFile(probe);
    for (auto& other : others)
        other.join();
    return true;
}

bool analyseEnvelope(const char* path)
{
    return analyse(path, false);
}

void startEnvelopeAnalysis(const char* path)
{
    static std::atomic<bool> started{false};
    if (path == nullptr || started.exchange(true))
        return;
    std::thread([path] { analyse(path, true); }).detach();
}
