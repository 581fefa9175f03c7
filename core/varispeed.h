// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a stream of interleaved frames at a rate ratio (tape-like speed:
// the pitch follows): every output frame is the input read at a fractional
// position, 4-point cubic Hermite (Catmull-Rom) between its neighbours, and
// the position moves on by the ratio per output frame. Plain arithmetic with
// no device or library behind it, so any thread that owns one may use it: a
// voice's renderer, or an output backend that has to play at another rate.
//
// Usage: pushNeeded() says how many more input frames the next pull of n
// frames at a ratio needs; push() them, then pull(). A fresh reader's first
// output frame is its second input frame (the first is the history the
// interpolation reads before it), so a caller that wants output frame 0 at
// input frame k pushes from frame k - 1.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The Hermite value between y1 (t = 0) and y2 (t = 1), with y0 before and y3 after.
inline float hermite4(float y0, float y1, float y2, float y3, float t)
{
    const float c1 = 0.5f * (y2 - y0);
    const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
    const float c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
    return ((c3 * t + c2) * t + c1) * t + y1;
}

class Varispeed {
public:
    // maxFrames: the most input frames held at once (pushNeeded of the
    // largest pull at the highest ratio, plus the history).
    Varispeed(int channels, int maxFrames)
        : channels_(channels), held_(static_cast<size_t>(maxFrames + kHistory + 1) * channels)
    {
        reset();
    }

    // Forgets every frame; the next output is the second frame pushed.
    void reset()
    {
        frames_ = 0;
        whole_ = 1;
        fraction_ = 0.0;
    }

    // Input frames still to push before pull(frames, ratio) can run.
    int pushNeeded(int frames, double ratio) const
    {
        if (frames <= 0)
            return 0;
        // The last output frame reads up to two frames past its whole position.
        const double last = whole_ + fraction_ + (frames - 1) * ratio;
        const int64_t wanted = static_cast<int64_t>(std::floor(last)) + 3;
        return static_cast<int>(std::max<int64_t>(0, wanted - frames_));
    }

    // Appends count input frames; false (nothing taken) when they do not fit.
    bool push(const float* input, int count)
    {
        if (static_cast<size_t>(frames_ + count) * channels_ > held_.size())
            return false;
        std::copy(input, input + static_cast<size_t>(count) * channels_, held_.begin() + frames_ * channels_);
        frames_ += count;
        return true;
    }

    // Writes frames output frames at ratio input frames per output frame;
    // pushNeeded(frames, ratio) must be 0. Keeps only the frames later
    // output still reads.
    void pull(float* output, int frames, double ratio)
    {
        for (int f = 0; f < frames; f++) {
            const float t = static_cast<float>(fraction_);
            const float* y = held_.data() + static_cast<size_t>(whole_ - 1) * channels_;
            for (int c = 0; c < channels_; c++)
                output[f * channels_ + c] =
                    hermite4(y[c], y[channels_ + c], y[2 * channels_ + c], y[3 * channels_ + c], t);
            // The whole frames apart, so that the fraction's rounding does not
            // depend on how far into the held frames the reader stands.
            fraction_ += ratio;
            const double step = std::floor(fraction_);
            whole_ += static_cast<int>(step);
            fraction_ -= step;
        }
        const int keepFrom = std::min(frames_, whole_ - 1);
        if (keepFrom > 0) {
            std::copy(held_.begin() + keepFrom * channels_, held_.begin() + frames_ * channels_, held_.begin());
            frames_ -= keepFrom;
            whole_ -= keepFrom;
        }
    }

private:
    static constexpr int kHistory = 3;
    int channels_;
    std::vector<float> held_;
    int frames_ = 0;              // input frames held
    int whole_ = 1;               // the next output frame lies between held frames whole_
    double fraction_ = 0.0;       // and whole_ + 1, this far along
};
