// SPDX-License-Identifier: GPL-3.0-or-later
// The read path (see play_source.h): its opening, the switch-over to the
// sound in memory, and the reads themselves.
#include "audio/play_source.h"

#include "audio/decoded.h"
#include "audio/sound_file.h"
#include "audio/stream_cache.h"
#include "core/bars.h"
#include "core/state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

// How often an offline reader looks whether the decode it waits for is done.
constexpr auto kDecodePoll = std::chrono::milliseconds(5);

void openPlaySource(const char* path, play_context* play, PlayPace pace)
{
    if (play->fileInfo.channels < 1 || play->fileInfo.channels > 2)
        return;
    play->decoded = soundInMemory(path, play->fileInfo);
    if (pace == PlayPace::offline && play->decoded != nullptr) {
        while (!play->decoded->ready && !play->decoded->failed)
            std::this_thread::sleep_for(kDecodePoll);
    }
    adoptDecodedSound(play);
    if (pace == PlayPace::live && play->memoryFile.load() == nullptr)
        play->cache = streamCacheFor(path, play->fileInfo, play->decoded);
}

void publishSoundFile(const char* path, const SF_INFO& info)
{
    totalFrames = static_cast<int32_t>(info.frames);
    // The views derive the same count as they draw; set here too, so the loop
    // points never wait for a first frame.
    objs = barsForFrames(totalFrames);
    fileSampleRate = info.samplerate;
    fileChannels = info.channels;
    const SoundFileFacts facts = soundFileFacts(path);
    fileReaderName = facts.reader;
    fileSourceChannels = facts.sourceChannels;
}

// A one-channel file gives one frame per output frame, laid into both
// channels. A float file can hold NaN or infinity, which is no sound and
// would spoil every voice mixed with it: such samples are read as silence.
void readSourceBlock(const BlockSource& source, int32_t position, float* scratch, int samples)
{
    int frames = samples / kOutputChannels;
    if (source.cache != nullptr) {
        readCachedFrames(source.cache, position, scratch, frames);
        return;
    }
    SNDFILE* file = source.file;
    const int channels = source.channels;
    sf_count_t got = 0;
    if (position >= 0 && sf_seek(file, position, SEEK_SET) == position) {
        if (channels == 1) {
            got = std::max<sf_count_t>(0, sf_readf_float(file, scratch, frames));
            // Spread in place from the back, so no frame is overwritten before it is copied.
            for (sf_count_t f = got - 1; f >= 0; f--)
                scratch[2 * f] = scratch[2 * f + 1] = scratch[f];
            got *= kOutputChannels;
        } else {
            got = std::max<sf_count_t>(0, sf_read_float(file, scratch, samples));
        }
    }
    std::fill(scratch + got, scratch + samples, 0.0f);
    for (sf_count_t s = 0; s < got; s++)
        if (!std::isfinite(scratch[s]))
            scratch[s] = 0.0f;
}

// Frames before the file's start are silence, those from frame 0 on read as a block reads them.
void readSourceFrames(const BlockSource& source, int32_t position, float* scratch, int frames)
{
    const int before = position < 0 ? static_cast<int>(std::min<int64_t>(frames, -int64_t{position})) : 0;
    std::fill(scratch, scratch + before * kOutputChannels, 0.0f);
    if (frames > before)
        readSourceBlock(source, position + before, scratch + before * kOutputChannels,
                        (frames - before) * kOutputChannels);
}

void readThroughBlockSource(void* user, int32_t position, float* scratch, int frames)
{
    readSourceFrames(*static_cast<const BlockSource*>(user), position, scratch, frames);
}

BlockSource sourceForThisCall(play_context* play)
{
    const int channels = play->fileInfo.channels;
    SNDFILE* memory = play->memoryFile.load(std::memory_order_acquire);
    if (memory == nullptr)
        return {play->file, play->cache, channels};
    if (!play->fileRetired.load(std::memory_order_relaxed))
        play->fileRetired.store(true, std::memory_order_release);
    return {memory, nullptr, channels};
}

void adoptDecodedSound(play_context* play)
{
    if (play->decoded == nullptr)
        return;
    if (play->memoryFile.load() == nullptr) {
        if (!play->decoded->ready.load(std::memory_order_acquire))
            return;
        SNDFILE* memory = openDecoded(play->decoded, &play->memoryReader, &play->memoryInfo);
        if (memory == nullptr) {
            printf("Dovimar: cannot read the decoded %s, playing it from disk: %s\n", play->decoded->path,
                   sf_strerror(nullptr));
            play->decoded = nullptr;
            return;
        }
        play->memoryFile.store(memory, std::memory_order_release);
    }
    // Once the callback reads from memory, the disk handle and the cache are let go.
    if (!play->fileRetired.load(std::memory_order_acquire))
        return;
    if (play->cache != nullptr) {
        streamCacheRelease(play->cache);
        play->cache = nullptr;
    }
    if (play->file != nullptr) {
        closeSoundFile(play->file);
        play->file = nullptr;
        play->decoded = nullptr;      // nothing left to do
    }
}
