// SPDX-License-Identifier: GPL-3.0-or-later
// The arithmetic of the shared timeline, apart from any clock, thread or
// device: where the next bar starts, how many whole beats a loop lasts and at
// what tempo it plays them, how far a locked voice is from where the
// timeline wants it and the small change of tempo that brings it back, the
// internal clock's beat at a moment, and a tempo from taps. The sources, the
// mixer and the workers call it; the tests call it directly.
#pragma once

#include "sync/tempo_source.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

constexpr double kMicrosPerMinute = 60.0e6;
// A beat this close below a bar counts as on it (rounding of the clock).
constexpr double kOnBarBeats = 1.0e-9;
// The tempi the shared timeline takes, beats per minute.
constexpr double kSyncBpmMin = 20.0, kSyncBpmMax = 999.0;
// The internal tempo before the file's is known, beats per minute.
constexpr double kDefaultSyncBpm = 120.0;
// Phase keeping of a locked voice: the tempo factor is changed by this share
// per beat of phase error (an error is taken out in about half a beat), and
// never by more than kMostPhaseCorrection either way, which the ear takes
// for the same tempo.
constexpr double kPhaseGainPerBeat = 2.0;
constexpr double kMostPhaseCorrection = 0.05;
// Tap tempo: the taps counted, and a pause after which the taps start again, microseconds.
constexpr int kTapsCounted = 4;
constexpr int64_t kTapPauseMicros = 2'000'000;

// The beat of the first bar that starts at or after beat.
inline double nextBarBeat(double beat)
{
    return std::ceil((beat - kOnBarBeats) / kSyncQuantum) * kSyncQuantum;
}

// Whole beats of a loop of frames at rate whose own tempo is ownBpm: at least one.
inline int loopBeats(int64_t frames, double ownBpm, int rate)
{
    if (frames <= 0 || rate <= 0 || !(ownBpm > 0))
        return 1;
    return std::max<int>(1, static_cast<int>(std::lround(static_cast<double>(frames) * ownBpm / (60.0 * rate))));
}

// The tempo at which beats whole beats fill frames at rate, beats per minute.
inline double loopTempo(int64_t frames, int beats, int rate)
{
    return frames > 0 ? beats * 60.0 * rate / static_cast<double>(frames) : 0.0;
}

// Where in its loop of beats a voice anchored at anchorBeat should be at
// beat: a fraction of the loop, 0 to below 1. It restarts every beats beats.
inline double loopPhaseAt(double beat, double anchorBeat, int beats)
{
    const double into = std::fmod(beat - anchorBeat, static_cast<double>(beats));
    const double phase = (into < 0 ? into + beats : into) / beats;
    return phase >= 1.0 ? 0.0 : phase;
}

// How many beats the heard phase lags the wanted one (negative: it is
// ahead), the shorter way round the loop.
inline double phaseErrorBeats(double wantedPhase, double heardPhase, int beats)
{
    double error = wantedPhase - heardPhase;
    error -= std::floor(error + 0.5);
    return error * beats;
}

// The factor on a locked voice's tempo that takes out errorBeats of lag.
inline double phaseCorrection(double errorBeats)
{
    return 1.0 + std::clamp(kPhaseGainPerBeat * errorBeats, -kMostPhaseCorrection, kMostPhaseCorrection);
}

// The internal clock: beat originBeat at originMicros, bpm from then on.
struct InternalClock {
    int64_t originMicros = 0;
    double originBeat = 0;
    double bpm = kDefaultSyncBpm;
    bool playing = true;
};

inline double clockBeatAt(const InternalClock& clock, int64_t micros)
{
    return clock.originBeat + static_cast<double>(micros - clock.originMicros) * clock.bpm / kMicrosPerMinute;
}

// The tempo of taps (microseconds, in the order tapped, count of them): the
// least-squares fit of the last kTapsCounted through their indices; 0 with
// fewer, or when they do not rise.
inline double tappedTempo(const int64_t* taps, int count)
{
    if (count < kTapsCounted)
        return 0.0;
    const int64_t* last = taps + count - kTapsCounted;
    double meanIndex = (kTapsCounted - 1) / 2.0, meanTime = 0;
    for (int k = 0; k < kTapsCounted; k++)
        meanTime += static_cast<double>(last[k] - last[0]) / kTapsCounted;
    double covariance = 0, variance = 0;
    for (int k = 0; k < kTapsCounted; k++) {
        covariance += (k - meanIndex) * (static_cast<double>(last[k] - last[0]) - meanTime);
        variance += (k - meanIndex) * (k - meanIndex);
    }
    const double microsPerBeat = covariance / variance;
    return microsPerBeat > 0 ? kMicrosPerMinute / microsPerBeat : 0.0;
}
