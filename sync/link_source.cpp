// SPDX-License-Identifier: GPL-3.0-or-later
// Ableton Link as a tempo source: one Link instance, made at the first open
// and kept for the program's life (close only disables it), so that the
// mixer's cycle never meets one being destroyed. Quantum kSyncQuantum, with
// start and stop shared.
//
// Link's own Linux clock is CLOCK_MONOTONIC_RAW; the instance is made on
// CLOCK_MONOTONIC instead, the clock every hostMicros is read from, so that
// times pass to Link as they are. Each peer measures the others against its
// own clock, so peers on other clocks keep the same session.
//
// Threads: the mixer's cycle reads the session with the audio-thread capture
// alone; the main thread changes tempo and transport with the application
// capture and commit.
#include "sync/link_source.h"

#include <ableton/Link.hpp>

#include <atomic>
#include <chrono>

// Tempo of a session this program starts alone, until a person sets one, BPM.
constexpr double kLinkFirstTempo = 120.0;

using MonotonicLink = ableton::BasicLink<ableton::platforms::linux::ClockMonotonic>;

// Main thread writes once; the mixer's cycle reads.
static std::atomic<MonotonicLink*> linkInstance{nullptr};
// Main thread: the tempo asked for before the instance was made.
static double wantedTempo = kLinkFirstTempo;

static MonotonicLink* holdLink()
{
    MonotonicLink* made = linkInstance.load();
    if (made == nullptr) {
        made = new MonotonicLink(wantedTempo);
        made->enableStartStopSync(true);
        linkInstance.store(made);
    }
    return made;
}

void linkOpenWithoutNetwork()
{
    holdLink();
}

static bool openLink(std::string*)
{
    holdLink()->enable(true);
    return true;
}

static void closeLink()
{
    if (MonotonicLink* made = linkInstance.load())
        made->enable(false);
}

static SyncMoment linkMomentAt(int64_t hostMicros)
{
    SyncMoment moment;
    const MonotonicLink* made = linkInstance.load(std::memory_order_acquire);
    if (made == nullptr)
        return moment;
    const auto session = made->captureAudioSessionState();
    const std::chrono::microseconds at{hostMicros};
    moment.bpm = session.tempo();
    moment.beat = session.beatAtTime(at, kSyncQuantum);
    // A start or stop takes effect at its own time, which may still be ahead.
    moment.playing = at >= session.timeForIsPlaying() ? session.isPlaying() : !session.isPlaying();
    return moment;
}

static void requestLinkTempo(double bpm)
{
    wantedTempo = bpm;
    MonotonicLink* made = linkInstance.load();
    if (made == nullptr)
        return;
    auto session = made->captureAppSessionState();
    session.setTempo(bpm, made->clock().micros());
    made->commitAppSessionState(session);
}

// A start puts beat 0 of the next bar at the start: now when alone, on the
// session's next downbeat with peers.
static void requestLinkPlaying(bool playing)
{
    MonotonicLink* made = linkInstance.load();
    if (made == nullptr)
        return;
    auto session = made->captureAppSessionState();
    const auto now = made->clock().micros();
    if (playing)
        session.setIsPlayingAndRequestBeatAtTime(true, now, 0.0, kSyncQuantum);
    else
        session.setIsPlaying(false, now);
    made->commitAppSessionState(session);
}

static int linkPeers()
{
    const MonotonicLink* made = linkInstance.load();
    return made != nullptr ? static_cast<int>(made->numPeers()) : 0;
}

const TempoSource& linkTempoSource()
{
    static const TempoSource source = {"link", openLink, closeLink, linkMomentAt, requestLinkTempo,
                                       requestLinkPlaying, linkPeers};
    return source;
}
