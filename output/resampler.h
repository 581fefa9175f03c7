// SPDX-License-Identifier: GPL-3.0-or-later
// A stream resampler for the output: interleaved float frames in at one rate,
// out at another, for as long as the stream runs. libsamplerate does the work;
// nothing past output/resampler.cpp includes its header.
#pragma once

struct Resampler;

// A converter for channels interleaved channels; null when it cannot be made.
// Made on a thread that may allocate, never the device's.
Resampler* resamplerCreate(int channels);
void resamplerDestroy(Resampler* resampler);
// Forgets the frames it holds, so the next frame in starts a new stream.
void resamplerReset(Resampler* resampler);

// Converts at ratio (output rate / input rate; may change from one call to the
// next, and moves smoothly when it does) as much of inFrames frames of input
// as fits into outCapacity frames of output. inUsed receives the input frames
// taken, made the output frames given. Some input is held back inside, so a
// call can take input and give nothing yet. Never allocates. False, with
// nothing taken, on a failure of the library.
bool resamplerRun(Resampler* resampler, double ratio, const float* input, long inFrames, long* inUsed,
                  float* output, long outCapacity, long* made);
