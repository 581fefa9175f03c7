// SPDX-License-Identifier: GPL-3.0-or-later
// A voice's own speed, tempo and pitch as plain arithmetic: their ranges,
// the steps the keys take, whether a voice is altered at all, and how the
// overlay writes them. Shared by the keys, the overlay and the renderer.
//
// Speed is kept on a grid of cents (a factor of 2^(1/1200)), tempo on a grid
// of percent and pitch on whole semitones, so that twelve presses up and
// twelve down come back to exactly 1.
#pragma once

#include "core/state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

// The ranges, the one home of each for the keys, the renderer and sessions.
constexpr int kSpeedOctaves = 2;                                // either way: 0.25 to 4
constexpr int kSpeedCentsMin = -1200 * kSpeedOctaves, kSpeedCentsMax = 1200 * kSpeedOctaves;
constexpr float kSpeedMin = 1.0f / (1 << kSpeedOctaves), kSpeedMax = 1 << kSpeedOctaves;
constexpr int kSemitoneCents = 100;
constexpr int kTempoPercentMin = 25, kTempoPercentMax = 200;
constexpr float kTempoMin = kTempoPercentMin / 100.0f, kTempoMax = kTempoPercentMax / 100.0f;
constexpr int kTempoStepPercent = 5;
constexpr int kPitchMin = -12, kPitchMax = 12;                 // semitones

inline int speedCents(float speed)
{
    return static_cast<int>(std::lround(1200.0 * std::log2(static_cast<double>(speed))));
}

inline int tempoPercent(float tempo)
{
    return static_cast<int>(std::lround(100.0 * tempo));
}

// The speed after a step of cents, held in range.
inline float steppedSpeed(float speed, int cents)
{
    const int to = std::clamp(speedCents(speed) + cents, kSpeedCentsMin, kSpeedCentsMax);
    return static_cast<float>(std::exp2(to / 1200.0));
}

inline float steppedTempo(float tempo, int percent)
{
    return std::clamp(tempoPercent(tempo) + percent, kTempoPercentMin, kTempoPercentMax) / 100.0f;
}

inline float steppedPitch(float pitch, int semitones)
{
    return static_cast<float>(std::clamp(static_cast<int>(std::lround(pitch)) + semitones, kPitchMin, kPitchMax));
}

// Any of the three away from neutral: the voice is rendered ahead by the
// worker rather than read by the mixer.
inline bool voiceAltered(const opuloid& voice)
{
    return voice.speed != 1.0f || voice.tempo != 1.0f || voice.pitch != 0.0f;
}

// Tempo or pitch away from neutral: the voice goes through the stretcher.
inline bool voiceStretched(float tempo, float pitch)
{
    return tempo != 1.0f || pitch != 0.0f;
}

// "tempo 70 %  pitch -2 st  speed +3 c": the settings that are not neutral,
// empty for a neutral voice. Speed is shown in semitones and cents.
inline std::string voiceSettingsText(const opuloid& voice)
{
    std::string text;
    char part[64];
    auto add = [&text, &part] {
        if (!text.empty())
            text += "  ";
        text += part;
    };
    if (voice.tempo != 1.0f) {
        snprintf(part, sizeof part, "tempo %d %%", tempoPercent(voice.tempo));
        add();
    }
    if (voice.pitch != 0.0f) {
        snprintf(part, sizeof part, "pitch %+d st", static_cast<int>(std::lround(voice.pitch)));
        add();
    }
    if (voice.speed != 1.0f) {
        const int cents = speedCents(voice.speed);
        const int semitones = cents / kSemitoneCents, rest = cents % kSemitoneCents;
        if (semitones != 0 && rest != 0)
            snprintf(part, sizeof part, "speed %+d st %+d c", semitones, rest);
        else if (semitones != 0)
            snprintf(part, sizeof part, "speed %+d st", semitones);
        else
            snprintf(part, sizeof part, "speed %+d c", rest);
        add();
    }
    return text;
}
