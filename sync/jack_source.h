// SPDX-License-Identifier: GPL-3.0-or-later
// The shared tempo from JACK's transport: following the timebase master
// (`--sync jack`), or being it (`--sync jack-master`).
#pragma once

#include "sync/tempo_source.h"

#include <cstdint>
#include <string>

const TempoSource& jackFollowerTempoSource();
const TempoSource& jackMasterTempoSource();
// The transport client's name: "dovimar-transport" unless a session manager
// names the program's clients (its client id, then "-transport"). Main
// thread, before the source is opened.
void setJackTransportClientName(const std::string& clientId);

// A transport position as JACK's BBT fields give it: bar and beat counted
// from 1, ticks within the beat.
struct JackBarBeat {
    int32_t bar = 1;
    int32_t beat = 1;
    int32_t tick = 0;
    double beatsPerBar = kSyncQuantum;
    double ticksPerBeat = 1920;
};

// Beats since bar 1 beat 1.
double jackBeatsOf(const JackBarBeat& position);
// The position beats after bar 1 beat 1, in bars of kSyncQuantum beats, as the
// timebase master writes it (beats >= 0).
JackBarBeat jackBarBeatAt(double beats);
