// Playback threads and the output mixer: a playback thread opens the sound
// file, turns every opuloid's loop bars into frame positions, sets up the
// device and keeps each loop inside its bounds; the device then calls the
// output callback, which reads and mixes the opuloids that play.
#pragma once

#include "audio/device.h"

#include <sndfile.h>

#include <atomic>
#include <cstdint>

// One per playback thread, owned by it for as long as it runs; the device
// hands its address back to the output callback on every cycle.
struct play_context {
    StreamFormat format;
    AudioDeviceId device = 0;
    SNDFILE* file = nullptr;
    SF_INFO fileInfo = {};
};

// Thread entry; arg is the sound file's path. Returns null when it ends early;
// after a successful device start it never returns.
void* macosx_play(void* arg);

DeviceStatus macosx_audio_out_callback(AudioDeviceId device, const void* now,
                                       const OutputBufferList* inputData, const void* inputTime,
                                       OutputBufferList* outputData, const void* outputTime,
                                       void* context);

// Bumped by the output callback whenever it has advanced a playing position;
// the supervising loops sleep on it between passes instead of spinning.
extern std::atomic<uint32_t> positionAdvances;
// Called by the output callback after an advance: bumps positionAdvances and
// wakes every supervising loop waiting on it. Never blocks.
void announcePositionAdvance();

// Writes 0.0 into samples 0 to 1023 of buffer.
void zpd(float* buffer);
