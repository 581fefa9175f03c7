// SPDX-License-Identifier: GPL-3.0-or-later
// A ring of interleaved two-channel float frames between exactly one thread
// that pushes (the device's) and one that takes (a writer's), without a lock:
// each side owns one counter and reads the other's. Its storage is made and
// every page of it touched before use, so a push never allocates or faults.
// A push that does not fit is refused whole and the pusher counts it; it
// never waits for room.
#pragma once

#include "output/device.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

struct SampleRing {
    std::unique_ptr<float[]> samples;
    uint64_t capacity = 0;                   // frames, a power of two
    std::atomic<uint64_t> pushed{0};         // frames ever pushed: the pusher writes
    std::atomic<uint64_t> taken{0};          // frames ever taken: the taker writes
};

// Room for at least frames frames, zeroed. Allocates: before either side runs.
inline void ringMake(SampleRing* ring, uint64_t frames)
{
    uint64_t capacity = 1;
    while (capacity < frames)
        capacity *= 2;
    ring->samples.reset(new float[capacity * kOutputChannels]());
    ring->capacity = capacity;
    ring->pushed.store(0);
    ring->taken.store(0);
}

// The pusher's side: false, with nothing pushed, when frames do not fit.
inline bool ringPush(SampleRing* ring, const float* from, uint64_t frames)
{
    const uint64_t pushed = ring->pushed.load(std::memory_order_relaxed);
    if (frames > ring->capacity - (pushed - ring->taken.load(std::memory_order_acquire)))
        return false;
    const uint64_t at = pushed & (ring->capacity - 1);
    const uint64_t first = std::min(frames, ring->capacity - at);
    memcpy(ring->samples.get() + at * kOutputChannels, from, first * kOutputFrameBytes);
    memcpy(ring->samples.get(), from + first * kOutputChannels, (frames - first) * kOutputFrameBytes);
    ring->pushed.store(pushed + frames, std::memory_order_release);
    return true;
}

// The taker's side: the frames ready in one piece (up to the ring's end),
// with *from pointing at the first. Hand them back with ringRelease.
inline uint64_t ringReadable(SampleRing* ring, const float** from)
{
    const uint64_t taken = ring->taken.load(std::memory_order_relaxed);
    const uint64_t ready = ring->pushed.load(std::memory_order_acquire) - taken;
    const uint64_t at = taken & (ring->capacity - 1);
    *from = ring->samples.get() + at * kOutputChannels;
    return std::min(ready, ring->capacity - at);
}

inline void ringRelease(SampleRing* ring, uint64_t frames)
{
    ring->taken.store(ring->taken.load(std::memory_order_relaxed) + frames, std::memory_order_release);
}
