// SPDX-License-Identifier: GPL-3.0-or-later
// The output's resampler over libsamplerate (see resampler.h).
#include "output/resampler.h"

#include <samplerate.h>

// The fastest of libsamplerate's band-limited converters: flat to about 90 %
// of the lower Nyquist rate and quiet enough for a loop player, at a few per
// cent of one core for two channels.
constexpr int kConverter = SRC_SINC_FASTEST;

struct Resampler {
    SRC_STATE* state;
};

Resampler* resamplerCreate(int channels)
{
    int error = 0;
    SRC_STATE* state = src_new(kConverter, channels, &error);
    if (state == nullptr)
        return nullptr;
    return new Resampler{state};
}

void resamplerDestroy(Resampler* resampler)
{
    if (resampler == nullptr)
        return;
    src_delete(resampler->state);
    delete resampler;
}

void resamplerReset(Resampler* resampler)
{
    src_reset(resampler->state);
}

bool resamplerRun(Resampler* resampler, double ratio, const float* input, long inFrames, long* inUsed,
                  float* output, long outCapacity, long* made)
{
    SRC_DATA data = {};
    data.data_in = input;
    data.input_frames = inFrames;
    data.data_out = output;
    data.output_frames = outCapacity;
    data.src_ratio = ratio;
    data.end_of_input = 0;
    *inUsed = 0;
    *made = 0;
    if (src_process(resampler->state, &data) != 0)
        return false;
    *inUsed = data.input_frames_used;
    *made = data.output_frames_gen;
    return true;
}
