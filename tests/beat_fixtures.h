// SPDX-License-Identifier: GPL-3.0-or-later
// Generated music for the beat tests and the benchmark: a drum pattern (kick
// on beats 1 and 3, snare on 2 and 4, a hi-hat on every eighth) at a tempo,
// with a known first beat, optionally swung or with its tempo ramping; and
// speech-like bursts of noise with no beat. Each comes with the frames of its
// true beats (none for the noise).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

struct DrumPattern {
    double bpm = 120;
    double firstBeat = 0.3137;   // seconds before the first kick
    double swing = 0;            // off-beat eighths come this share of a beat late (1/6: triplet swing)
    double ramp = 0;             // the tempo at the end is bpm * (1 + ramp), rising evenly in time
    double seconds = 24;
    int rate = 44100;
};

struct GeneratedMusic {
    int rate = 44100;
    std::vector<float> samples;      // stereo, interleaved
    std::vector<int64_t> beats;      // frames of the true beats
};

// A repeatable pseudo-random number in -1..1.
inline float fixtureNoise(uint32_t* state)
{
    *state = *state * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<double>(*state >> 8) / (1 << 23) - 1.0);
}

// Adds a drum hit at frame into both channels. kind 0 kick, 1 snare, 2 hi-hat.
inline void addHit(GeneratedMusic* music, int64_t frame, int kind, uint32_t* noise)
{
    const int rate = music->rate;
    const double length[3] = {0.15, 0.12, 0.04};
    const int64_t frames = static_cast<int64_t>(length[kind] * rate);
    const int64_t total = static_cast<int64_t>(music->samples.size() / 2);
    double phase = 0;
    float previousNoise = 0;
    for (int64_t k = 0; k < frames && frame + k < total; k++) {
        const double t = static_cast<double>(k) / rate;
        double value = 0;
        if (kind == 0) {
            phase += 2 * M_PI * (50 + 90 * std::exp(-t / 0.03)) / rate;
            value = 0.9 * std::sin(phase) * std::exp(-t / 0.04);
        } else if (kind == 1) {
            value = (0.5 * fixtureNoise(noise) + 0.3 * std::sin(2 * M_PI * 190 * t)) * std::exp(-t / 0.025);
        } else {
            const float white = fixtureNoise(noise);
            value = 0.06 * (white - previousNoise) * std::exp(-t / 0.008);
            previousNoise = white;
        }
        music->samples[2 * (frame + k)] += static_cast<float>(value);
        music->samples[2 * (frame + k) + 1] += static_cast<float>(value);
    }
}

inline GeneratedMusic drumPattern(const DrumPattern& pattern)
{
    GeneratedMusic music;
    music.rate = pattern.rate;
    const int64_t total = static_cast<int64_t>(pattern.seconds * pattern.rate);
    music.samples.assign(static_cast<size_t>(total) * 2, 0.0f);
    uint32_t noise = 2024;
    // Beat times under an even rise of tempo: each beat's length is that of
    // the tempo where it starts.
    double at = pattern.firstBeat;
    for (int beat = 0; at < pattern.seconds; beat++) {
        const double bpm = pattern.bpm * (1 + pattern.ramp * at / pattern.seconds);
        const double period = 60 / bpm;
        const int64_t frame = std::llround(at * pattern.rate);
        music.beats.push_back(frame);
        addHit(&music, frame, beat % 2 == 0 ? 0 : 1, &noise);
        addHit(&music, frame, 2, &noise);
        addHit(&music, std::llround((at + period * (0.5 + pattern.swing)) * pattern.rate), 2, &noise);
        at += period;
    }
    for (float& sample : music.samples)
        sample = std::clamp(sample, -1.0f, 1.0f);
    return music;
}

// Bursts of noise shaped like syllables (60 to 300 ms, at random gaps of 40
// to 400 ms), louder and softer, low-passed as a voice is: no beat in them.
inline GeneratedMusic noiseBursts(double seconds, int rate = 44100)
{
    GeneratedMusic music;
    music.rate = rate;
    const int64_t total = static_cast<int64_t>(seconds * rate);
    music.samples.assign(static_cast<size_t>(total) * 2, 0.0f);
    uint32_t noise = 77;
    double at = 0.2;
    while (at < seconds) {
        const double length = 0.06 + 0.24 * (fixtureNoise(&noise) * 0.5 + 0.5);
        const double loudness = 0.2 + 0.5 * (fixtureNoise(&noise) * 0.5 + 0.5);
        const int64_t first = static_cast<int64_t>(at * rate), frames = static_cast<int64_t>(length * rate);
        float low = 0;
        for (int64_t k = 0; k < frames && first + k < total; k++) {
            low += 0.2f * (fixtureNoise(&noise) - low);
            const double envelope = std::sin(M_PI * k / frames);
            const float value = static_cast<float>(loudness * envelope * low * 3);
            music.samples[2 * (first + k)] = value;
            music.samples[2 * (first + k) + 1] = value;
        }
        at += length + 0.04 + 0.36 * (fixtureNoise(&noise) * 0.5 + 0.5);
    }
    return music;
}
