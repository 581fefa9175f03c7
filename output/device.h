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

// For a backend that makes its cycles ahead of the device on a thread of its
// own (JACK), several in a row at times: it calls the hook on that thread
// before each cycle, so that the playback side can put back every position
// that reached its loop end, as its supervising loops do between two cycles
// of a device called at its own pace. Null (the start) does nothing.
using DeviceCycleHook = void (*)();
void deviceSetCycleHook(DeviceCycleHook hook);

// The rate the stream runs at, or will be started at once set; 0 before
// either. Frames per second. Any thread; never waits.
double deviceStreamRate();

// Sees every buffer exactly as it goes to the device, after the
// registration has filled it: called at the end of every device cycle, on the
// device's thread, with the samples (two interleaved float channels, bytes
// long). It must not allocate, lock, wait, print or touch the disk. Null (the
// start) calls nothing.
using DeviceCycleTap = void (*)(const float* samples, uint32_t bytes);
void deviceSetCycleTap(DeviceCycleTap tap);
