// SPDX-License-Identifier: GPL-3.0-or-later
// The shared tempo: where the beat is, for the moment a sample reaches the
// output, whoever keeps the clock (Dovimar itself, an Ableton Link session,
// JACK's transport, a MIDI clock). One source runs at a time.
//
// Time is CLOCK_MONOTONIC in microseconds: the clock Link and JACK both keep
// on Linux. A source is asked about the moment a sample is heard (the cycle's
// time plus the lead and the device's latency), not the moment it is made.
// The offline render asks with times it makes from its frame count.
#pragma once

#include <cstdint>
#include <string>

// Beats per bar of the shared timeline (Link's quantum).
constexpr double kSyncQuantum = 4.0;

enum SyncMode { kSyncInternal, kSyncLink, kSyncJack, kSyncJackMaster, kSyncMidi, kSyncModes };

// The shared timeline at one moment.
struct SyncMoment {
    double bpm = 120.0;      // beats per minute, as the source states it
    double beat = 0.0;       // beats since the timeline's origin; bars start at multiples of kSyncQuantum
    bool playing = true;     // the transport
    // Beats per minute at which beat advances, where a source's beats run off
    // the tempo it states (jack_transport counts whole ticks a period: its
    // 90 BPM advances at 87.9 with 512-frame periods at 48 kHz); 0 where they
    // are the same.
    double paceBpm = 0.0;
    // Counts the timeline's new positions while it plays (a transport moved
    // by hand, a master that counts its beats again from a new tempo): a
    // locked voice starts again at the next bar, as after a start.
    uint32_t position = 0;
};

// The rate at which a moment's beat advances, beats per minute.
inline double beatPace(const SyncMoment& moment)
{
    return moment.paceBpm > 0 ? moment.paceBpm : moment.bpm;
}

struct TempoSource {
    const char* name;        // as --sync takes it: "internal", "link", ...
    // Main thread: starts following (or leading); false with *why when it
    // cannot (no JACK server, no MIDI port).
    bool (*open)(std::string* why);
    void (*close)();
    // The mixer's cycle only (never a worker): the timeline at hostMicros.
    // Never allocates, locks or waits.
    SyncMoment (*momentAt)(int64_t hostMicros);
    // Main thread: a person's tempo and start or stop; a follower that
    // cannot lead ignores them.
    void (*requestTempo)(double bpm);
    void (*requestPlaying)(bool playing);
    // Main thread: other members of the session (Link's peers), 0 where
    // the source has none.
    int (*peers)();
};
