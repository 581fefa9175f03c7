// SPDX-License-Identifier: GPL-3.0-or-later
// The audio device layer: six operations over the default output device, the
// same for every backend. The backend is chosen once, from DOVIMAR_AUDIO:
//   unset or "default"  the system's default output through PortAudio
//   "jack"              a JACK client of its own, named "dovimar"
//   "none"              a machine without an output device
//   "wav:PATH"          a virtual device that records what it plays to PATH
// Tests can put the stepped device in place before the first operation.
//
// Status 0 is success; any other value is a failure.
//
// Several callbacks may be registered and started; on every device cycle the
// layer clears the buffer to silence and hands it to the one started most
// recently. A registration whose start failed is never called.
//
// The default output may go away and come back, or be missing at first: the
// layer prints one line when sound output is lost and one when it is there
// again, and the registrations go on as if nothing had happened; a
// registration started meanwhile takes the device over as usual.
#pragma once

#include "output/device_cycle.h"
#include "output/device_types.h"

DeviceStatus deviceGetDefaultOutput(AudioDeviceId* device);
// After deviceGetDefaultOutput failed: sleeps until an output appears and
// then names it, as deviceGetDefaultOutput would. Fails at once where none
// can appear (DOVIMAR_AUDIO=none, or an output that is not watched).
DeviceStatus deviceAwaitDefaultOutput(AudioDeviceId* device);
DeviceStatus deviceGetBufferSize(AudioDeviceId device, uint32_t* bytes);
DeviceStatus deviceGetStreamFormat(AudioDeviceId device, StreamFormat* format);
DeviceStatus deviceSetStreamFormat(AudioDeviceId device, const StreamFormat* format);
DeviceStatus deviceAddIOProc(AudioDeviceId device, DeviceIOProc proc, void* context);
// Starts the registration of proc with context; from then on it is the one
// that receives the device's cycles, until another registration starts.
DeviceStatus deviceStart(AudioDeviceId device, DeviceIOProc proc, void* context);

// The rate the stream runs at, or will be started at once set; 0 before
// either. Frames per second. Any thread; never waits.
double deviceStreamRate();
