// SPDX-License-Identifier: GPL-3.0-or-later
// Loop seams as plain arithmetic, shared by the output callback and the loop
// writer so that what is saved is what is heard: how long the crossfade
// before each wrap is, and its weights. Where the loop's frames lie is
// core/bars.h's.
//
// A seamless pass plays the loop's frames from its start frame up to (not
// including) its end frame; over its last fadeFrames frames it fades, at
// equal power, from the loop's tail into the frames that lead up to the loop
// start, so the last frame of a pass is the frame just before the start and
// the wrap joins two neighbouring frames of the file.
#pragma once

#include <cmath>
#include <cstdint>

// Length of the crossfade, seconds of the file's own rate.
constexpr double kSeamFadeSeconds = 0.010;

// Frames of the crossfade of a loop loopFrames long at rate frames per
// second: 10 ms, or half the loop when the loop is shorter than two fades.
inline int32_t seamFadeFrames(int32_t loopFrames, int rate)
{
    const int32_t full = static_cast<int32_t>(rate * kSeamFadeSeconds);
    const int32_t half = loopFrames / 2;
    if (half <= 0 || full <= 0)
        return 0;
    return full < half ? full : half;
}

// Equal-power weights for frame k (0 to fadeFrames - 1) of the crossfade:
// tail for the loop's own frame, lead for the frame before the loop start.
// tail² + lead² = 1; the last frame is the lead alone.
inline void seamFadeWeights(int32_t k, int32_t fadeFrames, double* tail, double* lead)
{
    const double angle = 0.5 * M_PI * static_cast<double>(k + 1) / static_cast<double>(fadeFrames);
    *tail = std::cos(angle);
    *lead = std::sin(angle);
    if (k + 1 == fadeFrames) {   // exact, not cos(pi/2) ~ 6e-17
        *tail = 0.0;
        *lead = 1.0;
    }
}

// Crossfades frames frames (channels interleaved) of a pass's tail, into,
// with the frames that lead up to the loop start, lead, the first being
// frame k of the crossfade: each sample becomes its own times the tail
// weight plus the lead's times the lead weight, in double, stored as float.
inline void seamCrossfade(float* into, const float* lead, int frames, int channels, int32_t k, int32_t fadeFrames)
{
    for (int f = 0; f < frames; f++) {
        double tailWeight, leadWeight;
        seamFadeWeights(k + f, fadeFrames, &tailWeight, &leadWeight);
        for (int c = 0; c < channels; c++) {
            const int s = f * channels + c;
            into[s] = static_cast<float>(into[s] * tailWeight + lead[s] * leadWeight);
        }
    }
}
