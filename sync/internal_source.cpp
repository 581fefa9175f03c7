// SPDX-License-Identifier: GPL-3.0-or-later
// The internal source (see internal_source.h).
#include "sync/internal_source.h"

#include "sync/sync_math.h"

#include <algorithm>
#include <atomic>
#include <ctime>

// The clock: the main thread writes, the mixer's cycle reads. A write makes
// the count odd, stores the fields and makes it even again; a reader that
// saw an odd count or a changed one reads again.
static std::atomic<uint32_t> clockSequence{0};
static std::atomic<int64_t> originMicros{0};
static std::atomic<double> originBeat{0};
static std::atomic<double> clockBpm{kDefaultSyncBpm};
static std::atomic<bool> clockPlaying{true};
static bool started = false;               // main thread: the origin has been set

// Main thread only.
static double chosenBpm = 0;               // a person's tempo, 0 when none
static double fileBpm = 0;                 // the analysis's, 0 when none

static int64_t monotonicMicros()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * int64_t{1000000} + now.tv_nsec / 1000;
}

static InternalClock readClock()
{
    InternalClock clock;
    for (;;) {
        const uint32_t before = clockSequence.load(std::memory_order_acquire);
        clock.originMicros = originMicros.load(std::memory_order_relaxed);
        clock.originBeat = originBeat.load(std::memory_order_relaxed);
        clock.bpm = clockBpm.load(std::memory_order_relaxed);
        clock.playing = clockPlaying.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 && clockSequence.load(std::memory_order_relaxed) == before)
            return clock;
    }
}

static void writeClock(const InternalClock& clock)
{
    clockSequence.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    originMicros.store(clock.originMicros, std::memory_order_relaxed);
    originBeat.store(clock.originBeat, std::memory_order_relaxed);
    clockBpm.store(clock.bpm, std::memory_order_relaxed);
    clockPlaying.store(clock.playing, std::memory_order_relaxed);
    clockSequence.fetch_add(1, std::memory_order_release);
}

// The clock re-anchored now, the beat kept, at bpm.
static void runAt(double bpm)
{
    InternalClock clock = readClock();
    const int64_t now = monotonicMicros();
    clock.originBeat = clockBeatAt(clock, now);
    clock.originMicros = now;
    clock.bpm = bpm;
    writeClock(clock);
}

static double wantedBpm()
{
    return chosenBpm > 0 ? chosenBpm : fileBpm > 0 ? fileBpm : kDefaultSyncBpm;
}

double internalTempo()
{
    return wantedBpm();
}

bool internalPlaying()
{
    return readClock().playing;
}

bool internalTempoChosen()
{
    return chosenBpm > 0;
}

void chooseInternalTempo(double bpm)
{
    chosenBpm = std::clamp(bpm, kSyncBpmMin, kSyncBpmMax);
    runAt(chosenBpm);
}

void forgetChosenTempo()
{
    chosenBpm = 0;
    runAt(wantedBpm());
}

void followFileTempo(double bpm)
{
    const double found = bpm > 0 ? std::clamp(bpm, kSyncBpmMin, kSyncBpmMax) : 0;
    if (found == fileBpm)
        return;
    fileBpm = found;
    if (chosenBpm <= 0)
        runAt(wantedBpm());
}

void shiftInternalClock(int64_t micros)
{
    InternalClock clock = readClock();
    clock.originMicros -= micros;
    writeClock(clock);
}

void startInternalClockAt(int64_t micros)
{
    writeClock({micros, 0.0, wantedBpm(), true});
    started = true;
}

static bool openInternal(std::string*)
{
    if (!started)
        startInternalClockAt(monotonicMicros());
    return true;
}

static void closeInternal()
{
}

// The mixer's cycle: never allocates, locks or waits beyond a write in progress.
static SyncMoment internalMomentAt(int64_t hostMicros)
{
    const InternalClock clock = readClock();
    return {clock.bpm, clockBeatAt(clock, hostMicros), clock.playing};
}

static void requestInternalTempo(double bpm)
{
    chooseInternalTempo(bpm);
}

static void requestInternalPlaying(bool playing)
{
    InternalClock clock = readClock();
    if (clock.playing == playing)
        return;
    clock.playing = playing;
    writeClock(clock);
}

static int noPeers()
{
    return 0;
}

const TempoSource& internalTempoSource()
{
    static const TempoSource source = {"internal", openInternal, closeInternal, internalMomentAt,
                                       requestInternalTempo, requestInternalPlaying, noPeers};
    return source;
}
