// SPDX-License-Identifier: GPL-3.0-or-later
// The sources by mode and the running one (see sync.h).
#include "sync/sync.h"

#include "sync/internal_source.h"
#include "sync/jack_source.h"
#include "sync/link_source.h"
#include "sync/midi_clock.h"
#include "sync/sync_math.h"

#include <chrono>
#include <cstring>
#include <thread>

// While the mixer's cycle waits for the source it left, microseconds between looks.
constexpr int kLeaveSourcePollMicros = 50;

std::atomic<int64_t> syncOffsetMicros{0};
std::atomic<int64_t> syncNudgeMicros{0};

// The running source: main writes, the mixer's cycle reads; inside is the
// cycle's mark while it asks, so that a source left is closed only after.
static std::atomic<const TempoSource*> running{nullptr};
static std::atomic<bool> inside{false};
static SyncMode runningMode = kSyncInternal;   // main thread

// The last moment asked about: the mixer's cycle writes, the overlay reads.
static std::atomic<double> lastBpm{kDefaultSyncBpm};
static std::atomic<double> lastBeat{0};
static std::atomic<bool> lastPlaying{true};

static const char* const modeNames[kSyncModes] = {"internal", "link", "jack", "jack-master", "midi"};

const TempoSource& tempoSource(SyncMode mode)
{
    switch (mode) {
    case kSyncLink: return linkTempoSource();
    case kSyncJack: return jackFollowerTempoSource();
    case kSyncJackMaster: return jackMasterTempoSource();
    case kSyncMidi: return midiClockTempoSource();
    default: return internalTempoSource();
    }
}

const char* syncModeName(SyncMode mode)
{
    return mode >= 0 && mode < kSyncModes ? modeNames[mode] : "";
}

SyncMode syncModeNamed(const char* name)
{
    for (int m = 0; m < kSyncModes; m++)
        if (name != nullptr && strcmp(name, modeNames[m]) == 0)
            return static_cast<SyncMode>(m);
    return kSyncModes;
}

// The internal source runs until another is chosen.
static const TempoSource& runningSource()
{
    const TempoSource* source = running.load();
    if (source == nullptr) {
        std::string unused;
        internalTempoSource().open(&unused);
        source = &internalTempoSource();
        running.store(source);
    }
    return *source;
}

SyncMode currentSyncMode()
{
    runningSource();
    return runningMode;
}

bool setSyncMode(SyncMode mode, std::string* why)
{
    const TempoSource& before = runningSource();
    const TempoSource& chosen = tempoSource(mode);
    if (&chosen == &before)
        return true;
    if (!chosen.open(why))
        return false;
    running.store(&chosen);
    runningMode = mode;
    while (inside.load())
        std::this_thread::sleep_for(std::chrono::microseconds(kLeaveSourcePollMicros));
    // The internal clock keeps its timeline for when it is chosen again.
    if (&before != &internalTempoSource())
        before.close();
    return true;
}

SyncMode nextSyncMode(SyncMode mode)
{
    return static_cast<SyncMode>((mode + 1) % kSyncModes);
}

SyncMoment syncMomentHeardAt(int64_t heardMicros)
{
    inside.store(true);
    const TempoSource* source = running.load();
    if (source == nullptr)
        source = &internalTempoSource();
    const SyncMoment moment = source->momentAt(heardMicros + syncOffsetMicros.load(std::memory_order_relaxed) +
                                               syncNudgeMicros.load(std::memory_order_relaxed));
    inside.store(false);
    lastBpm.store(moment.bpm, std::memory_order_relaxed);
    lastBeat.store(moment.beat, std::memory_order_relaxed);
    lastPlaying.store(moment.playing, std::memory_order_relaxed);
    return moment;
}

SyncMoment lastSyncMoment()
{
    return {lastBpm.load(std::memory_order_relaxed), lastBeat.load(std::memory_order_relaxed),
            lastPlaying.load(std::memory_order_relaxed)};
}

int syncPeers()
{
    return runningSource().peers();
}

void requestSharedTempo(double bpm)
{
    chooseInternalTempo(bpm);
    const TempoSource& source = runningSource();
    if (&source != &internalTempoSource())
        source.requestTempo(bpm);
}

void requestSharedPlaying(bool playing)
{
    runningSource().requestPlaying(playing);
}

int tapSharedTempo(int64_t micros, double* bpm)
{
    static int64_t taps[kTapsCounted];
    static int count = 0;
    if (count > 0 && micros - taps[(count - 1) % kTapsCounted] > kTapPauseMicros)
        count = 0;
    // The last kTapsCounted in order, oldest first.
    if (count == kTapsCounted) {
        for (int k = 1; k < kTapsCounted; k++)
            taps[k - 1] = taps[k];
        taps[kTapsCounted - 1] = micros;
    } else {
        taps[count++] = micros;
    }
    *bpm = tappedTempo(taps, count);
    return count;
}

const TempoSource* runningTempoSourceNow()
{
    return running.load();
}
