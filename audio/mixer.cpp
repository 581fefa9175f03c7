// SPDX-License-Identifier: GPL-3.0-or-later
// The output callback: reads one block for every playing opuloid at its
// position, advances the positions, and mixes the blocks into the device's
// buffer with a gain that follows each opuloid's spacing. With seamless
// looping on, a block that reaches a loop's end goes on from its start within
// the same block, crossfaded (core/seam.h).
#include "audio/mixer.h"

#include "audio/altered.h"
#include "audio/play_source.h"
#include "audio/wake.h"
#include "core/bars.h"
#include "core/seam.h"
#include "core/state.h"
#include "sync/sync.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>

constexpr double kMixLevel = 0.16;
constexpr float kAllGainSpread = 8.0f;         // spacing counts eight times over when not solo

std::atomic<int64_t> uncachedBlocks{0};

// Where the current pass of a seamless voice fades into the frames before
// the next pass's start. Taken when the fade begins, so that a nudge of the
// start during the fade waits for the next pass. Device thread, under
// curPosLock; valid while the voice's endPos is end and its position has not
// gone back before fadeFrom.
struct PendingSeam {
    int32_t end = -1;
    int32_t fadeFrom = 0;
    int32_t nextStart = 0;
};
static PendingSeam pendingSeams[kMaxOpuloids];
// The frames before a loop start during a fade, device thread, under curPosLock.
static float leadScratch[kScratchSamples];

// Fills frames output frames of voice index into scratch the seamless way:
// consecutive frames from curPos, and at endPos on from the loop start as
// its fractions now stand, the last fade frames before the wrap crossfaded
// into the frames leading up to that start. An empty loop (start at or past
// its end) plays silence. Then moves curPos on by bufInc in all, never before
// the start of a pass begun in this block. Called with curPosLock held.
static void readSeamless(const BlockSource& source, int rate, int index, opuloid* voice, float* scratch,
                         int frames)
{
    PendingSeam& pending = pendingSeams[index];
    int32_t position = voice->curPos, end = voice->endPos;
    int64_t passStart = INT64_MIN;
    int done = 0;
    while (done < frames) {
        if (position >= end) {
            const bool latched = pending.end == end && position >= pending.fadeFrom;
            position = latched ? pending.nextStart : loopStartFrame(voice);
            end = loopEndFrame(voice);
            pending.end = -1;
            passStart = position;
            if (position >= end) {
                std::fill(scratch + done * kOutputChannels, scratch + frames * kOutputChannels, 0.0f);
                break;
            }
        }
        int32_t nextStart, fadeFrom;
        if (pending.end == end && position >= pending.fadeFrom) {
            nextStart = pending.nextStart;
            fadeFrom = pending.fadeFrom;
        } else {
            nextStart = loopStartFrame(voice);
            fadeFrom = end - seamFadeFrames(end - nextStart, rate);
            if (position >= fadeFrom)
                pending = {end, fadeFrom, nextStart};
        }
        float* into = scratch + done * kOutputChannels;
        if (position < fadeFrom) {
            const int count = static_cast<int>(std::min<int64_t>(frames - done, int64_t{fadeFrom} - position));
            readSourceFrames(source, position, into, count);
            position += count;
            done += count;
            continue;
        }
        const int count = static_cast<int>(std::min<int64_t>(frames - done, int64_t{end} - position));
        readSourceFrames(source, position, into, count);
        readSourceFrames(source, nextStart - (end - position), leadScratch, count);
        seamCrossfade(into, leadScratch, count, kOutputChannels, position - fadeFrom, end - fadeFrom);
        position += count;
        done += count;
    }
    int64_t next = int64_t{position} + bufInc - frames;
    next = std::max(next, passStart);
    voice->curPos = static_cast<int32_t>(std::clamp<int64_t>(next, INT32_MIN, INT32_MAX));
    voice->endPos = end;
}

// Adds scratch into output with the gain of the recipe: scratch widened and
// scaled by 0.16 in double, times the single-precision gain factor, plus the
// output sample, stored back as float.
static void addBlock(float* output, const float* scratch, int samples, float gainFactor)
{
    for (int s = 0; s < samples; s++)
        output[s] = static_cast<float>(static_cast<double>(output[s]) +
                                       static_cast<double>(scratch[s]) * kMixLevel * gainFactor);
}

// Runs on the device's thread. It never allocates or prints: each opuloid's
// scratch block was made with it, the seamless fade's space is static, a
// voice at its own speed, tempo or pitch is copied from the ring its worker
// fills (altered.h), the
// handle over the sound in memory was opened by the playback thread, and a
// file not in memory is read ahead by the reader thread (stream_cache.h), so
// no decoder and no disk read runs here: with neither (no memory for a
// cache), a voice read here is silence, counted. It waits on curPosLock, which the
// playback threads hold only to compute or wrap loop points, and a position
// that reaches its loop end costs one futex wake (a system call that never
// blocks) of the supervising loops, and a call that took frames from a ring
// one more of the worker; whatever is added here must not add more.
DeviceStatus macosx_audio_out_callback(AudioDeviceId, const void*, const OutputBufferList*, const void*,
                                       OutputBufferList* outputData, const void*, void* context)
{
    auto* play = static_cast<play_context*>(context);
    const int count = opuloidCount();
    OutputBuffer& buffer = outputData->mBuffers[0];
    const int outputSamples = static_cast<int>(buffer.mDataByteSize / sizeof(float));
    const int blockSamples = std::min(outputSamples, kScratchSamples) / kOutputChannels * kOutputChannels;
    float* output = static_cast<float*>(buffer.mData);
    bool nothingPlaying = true;
    bool anyLoopEnd = false;
    bool anyAltered = false;
    const bool seamlessNow = seamless;   // one way for every voice of this call
    const BlockSource source = sourceForOutputCall(play);
    const bool sourceMissing = !hasSource(source);
    int64_t silentBlocks = 0;
    // Which voices this call read: only those may be mixed.
    std::bitset<kMaxOpuloids> readThisCall;
    // The shared timeline when this call's first frame is heard, for the
    // voices locked to it.
    const SyncMoment moment = syncMomentHeardAt(deviceCycleHeardMicros());

    pthread_mutex_lock(&curPosLock);
    for (int i = 0; i < count; i++) {
        opuloid* voice = opuloidAt(i);
        if (!voice->playing)
            continue;
        nothingPlaying = false;
        readThisCall[i] = true;
        if (voice->lockBpm > 0 && readLockedBlock(i, voice, opuloidScratch(i), blockSamples / kOutputChannels,
                                                  moment, play->fileInfo.samplerate)) {
            anyAltered = true;
            continue;
        }
        if (readAlteredBlock(i, voice, opuloidScratch(i), blockSamples / kOutputChannels)) {
            anyAltered = true;
            continue;
        }
        silentBlocks += sourceMissing;
        if (seamlessNow) {
            readSeamless(source, play->fileInfo.samplerate, i, voice, opuloidScratch(i), blockSamples / kOutputChannels);
            continue;
        }
        readSourceBlock(source, voice->curPos, opuloidScratch(i), blockSamples);
        const int32_t step = bufInc;
        // Atomic add: wraps rather than overflowing.
        const int32_t advanced = static_cast<int32_t>(static_cast<uint32_t>(voice->curPos.fetch_add(step)) +
                                                      static_cast<uint32_t>(step));
        anyLoopEnd = anyLoopEnd || loopEndReached(advanced, voice->endPos);
    }
    pthread_mutex_unlock(&curPosLock);
    if (silentBlocks > 0) {
        uncachedBlocks.fetch_add(silentBlocks, std::memory_order_relaxed);
        play->uncachedBlocks.fetch_add(silentBlocks, std::memory_order_relaxed);
    }
    // The supervising loops put the position back before the next call.
    if (anyLoopEnd)
        wakeSupervisors();
    if (anyAltered)
        wakeAlteredWorker();

    for (int i = 0; i < count; i++) {
        opuloid* voice = opuloidAt(i);
        if (!readThisCall[i] || !voice->playing)
            continue;
        if (solo) {
            if (i == selectedOp)
                addBlock(output, opuloidScratch(i), blockSamples, 1.0f + voice->spacing);
        } else {
            addBlock(output, opuloidScratch(i), blockSamples, 1.0f + kAllGainSpread * voice->spacing);
        }
    }

    if (nothingPlaying)
        std::fill(output, output + outputSamples, 0.0f);
    return 0;
}

void zpd(float* buffer)
{
    std::fill(buffer, buffer + kFramesPerCycle * kOutputChannels, 0.0f);
}
