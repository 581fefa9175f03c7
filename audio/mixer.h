// SPDX-License-Identifier: GPL-3.0-or-later
// The output mixer: the callback that the device calls on every cycle with
// a playback thread's play_context (play_source.h), which reads and mixes
// the opuloids that play.
#pragma once

#include "output/device.h"

// Runs on the device's thread; context is the registering thread's play_context.
DeviceStatus macosx_audio_out_callback(AudioDeviceId device, const void* now,
                                       const OutputBufferList* inputData, const void* inputTime,
                                       OutputBufferList* outputData, const void* outputTime,
                                       void* context);

// Writes 0.0 into samples 0 to 1023 of buffer.
void zpd(float* buffer);
