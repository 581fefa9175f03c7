// SPDX-License-Identifier: GPL-3.0-or-later
// The shared tempo from JACK's transport: following the timebase master
// (`--sync jack`), or being it (`--sync jack-master`).
#pragma once

#include "sync/tempo_source.h"

#include <cstdint>

const TempoSource& jackFollowerTempoSource();
const TempoSource& jackMasterTempoSource();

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
