// SPDX-License-Identifier: GPL-3.0-or-later
// The device layer's cycles: the registrations of output callbacks, the one
// that the cycles go to, and the cycle a backend runs on its own thread. The
// layer's operations (device.cpp) fill and choose the registrations; the
// backends (device_backend.h) only run cycles. Below both, so that the layer
// calls its backends and they call back here without a circle.
#pragma once

#include "output/device_types.h"

// The id of the one device there is.
constexpr AudioDeviceId kDefaultDevice = 1;

// For a backend that makes its cycles ahead of the device on a thread of its
// own (JACK), several in a row at times: it calls the hook on that thread
// before each cycle, so that the playback side can put back every position
// that reached its loop end, as its supervising loops do between two cycles
// of a device called at its own pace. Null (the start) does nothing.
using DeviceCycleHook = void (*)();
void deviceSetCycleHook(DeviceCycleHook hook);

// Sees every buffer exactly as it goes to the device, after the
// registration has filled it: called at the end of every device cycle, on the
// device's thread, with the samples (two interleaved float channels, bytes
// long). It must not allocate, lock, wait, print or touch the disk. Null (the
// start) calls nothing.
using DeviceCycleTap = void (*)(const float* samples, uint32_t bytes);
void deviceSetCycleTap(DeviceCycleTap tap);

// One device cycle, on the backend's thread: clears samples (bytes long, two
// interleaved float channels) to silence and hands them to the registration
// started most recently, if any, then shows the filled buffer to the cycle
// tap, if one is set. Never allocates, prints or blocks.
void deviceRunCycle(float* samples, uint32_t bytes);

// Runs the hook set by deviceSetCycleHook, for a backend that makes cycles
// ahead, on its cycle thread before each deviceRunCycle.
void deviceBeforeCycle();

// When the first frame of the cycle about to be made is heard:
// CLOCK_MONOTONIC microseconds, the backend's lead and its output latency
// included. Each backend sets it on its cycle thread before deviceRunCycle
// (PortAudio from its output time, JACK from its frame times and the ring
// ahead, the wav: device from its pace), the offline render from its frame
// count; the mixer's cycle reads it. Never allocates or waits.
void deviceSetCycleHeard(int64_t micros);
int64_t deviceCycleHeardMicros();
// CLOCK_MONOTONIC now, microseconds; any thread.
int64_t deviceMonotonicMicros();

// ---- For the layer's operations (device.cpp), under its lock.
// Adds a registration; false when the table is full.
bool addRegistration(DeviceIOProc proc, void* context);
// The latest registration of proc with context, or -1.
int findRegistration(DeviceIOProc proc, void* context);
// The cycles go to the registration at index (-1: none) from now on; the
// index they went to before.
int activateRegistration(int index);
// Cycles run so far; any thread.
uint64_t cyclesRunSoFar();
