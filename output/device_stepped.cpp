// SPDX-License-Identifier: GPL-3.0-or-later
// The stepped test device (see device_stepped.h).
#include "output/device_stepped.h"

#include <atomic>

// Reported by defaultRate.
constexpr double kSteppedDefaultRate = 44100;  // frames per second

// Only one operation can fail at a time: each steppedDeviceFail call replaces the last, and
// failureFor compares against this value.
static std::atomic<int> failing{-1};           // a DeviceOperation, or -1 for none
static std::atomic<uint32_t> reportedFormatId{kFormatLinearPCM};
// Holds the first start's rate; steppedDeviceReset clears neither this nor starts.
static std::atomic<double> startedRate{0};
static std::atomic<int> starts{0};

static DeviceStatus hasDefaultOutput(const char*)
{
    return 0;
}

static double defaultRate()
{
    return kSteppedDefaultRate;
}

static DeviceStatus startStepped(double sampleRate)
{
    // Only the first start records its rate: starting at 44100 and then 48000 leaves 44100.
    if (startedRate.load() == 0)
        startedRate.store(sampleRate);
    starts++;
    return 0;
}

static DeviceStatus failureFor(DeviceOperation operation)
{
    // Status 1 for the chosen operation, 0 for every other.
    return failing.load() == static_cast<int>(operation) ? 1 : 0;
}

static void reviseFormat(StreamFormat* format)
{
    format->mFormatID = reportedFormatId.load();
}

const DeviceBackend& steppedBackend()
{
    // The entries fill DeviceBackend's fields in order; the sixth stays null.
    static const DeviceBackend stepped = {hasDefaultOutput, defaultRate, startStepped, failureFor, reviseFormat, nullptr};
    return stepped;
}

bool steppedDeviceSelect()
{
    return deviceUseBackend(steppedBackend());
}

void steppedDeviceFail(DeviceOperation operation)
{
    failing.store(static_cast<int>(operation));
}

void steppedDeviceReportFormatId(uint32_t formatId)
{
    reportedFormatId.store(formatId);
}

void steppedDeviceReset()
{
    failing.store(-1);
    reportedFormatId.store(kFormatLinearPCM);
}

double steppedDeviceStartedRate()
{
    return startedRate.load();
}

int steppedDeviceStarts()
{
    return starts.load();
}

void steppedDeviceCycle(float* samples, uint32_t bytes)
{
    // Runs one cycle on the caller's thread, with whatever buffer size the test passes instead of
    // kCycleBytes.
    deviceRunCycle(samples, bytes);
}
