// SPDX-License-Identifier: GPL-3.0-or-later
// The device layer's cycles (see device_cycle.h).
#include "output/device_cycle.h"

#include <atomic>
#include <cstring>
#include <ctime>

constexpr int kMaxRegistrations = 1024;        // one per playback thread that gets this far

struct Registration {
    DeviceIOProc proc;
    void* context;
};

// Registrations: appended under the layer's lock; the device's thread reads
// the one that active names. A slot is filled before any start can publish
// its index.
static Registration registrations[kMaxRegistrations];
static int registrationCount = 0;
static std::atomic<int> active{-1};

// Cycles run so far: the device's thread counts, the watchdog reads.
static std::atomic<uint64_t> cyclesRun{0};
// Written by whoever records the output; the device's thread calls it.
static std::atomic<DeviceCycleTap> cycleTap{nullptr};
// Set by the playback side, read by a backend's cycle thread.
static std::atomic<DeviceCycleHook> cycleHook{nullptr};

// When the cycle being made is heard: its backend's thread (or the offline
// render) writes, the mixer's cycle on the same thread reads.
static std::atomic<int64_t> cycleHeard{0};

void deviceSetCycleHeard(int64_t micros)
{
    cycleHeard.store(micros, std::memory_order_relaxed);
}

int64_t deviceCycleHeardMicros()
{
    return cycleHeard.load(std::memory_order_relaxed);
}

int64_t deviceMonotonicMicros()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * int64_t{1000000} + now.tv_nsec / 1000;
}

bool addRegistration(DeviceIOProc proc, void* context)
{
    if (registrationCount == kMaxRegistrations)
        return false;
    registrations[registrationCount++] = {proc, context};
    return true;
}

int findRegistration(DeviceIOProc proc, void* context)
{
    for (int i = registrationCount - 1; i >= 0; i--)
        if (registrations[i].proc == proc && registrations[i].context == context)
            return i;
    return -1;
}

int activateRegistration(int index)
{
    return active.exchange(index);
}

uint64_t cyclesRunSoFar()
{
    return cyclesRun.load();
}

void deviceSetCycleHook(DeviceCycleHook hook)
{
    cycleHook.store(hook);
}

void deviceBeforeCycle()
{
    if (DeviceCycleHook hook = cycleHook.load())
        hook();
}

void deviceSetCycleTap(DeviceCycleTap tap)
{
    cycleTap.store(tap);
}

void deviceRunCycle(float* samples, uint32_t bytes)
{
    cyclesRun.fetch_add(1, std::memory_order_relaxed);
    memset(samples, 0, bytes);
    int index = active.load();
    if (index >= 0) {
        OutputBufferList output = {1, {{kOutputChannels, bytes, samples}}};
        const Registration& chosen = registrations[index];
        chosen.proc(kDefaultDevice, nullptr, nullptr, nullptr, &output, nullptr, chosen.context);
    }
    // What the device is handed, after the mix and the gains, silence included.
    if (DeviceCycleTap tap = cycleTap.load())
        tap(samples, bytes);
}
