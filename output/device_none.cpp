// SPDX-License-Identifier: GPL-3.0-or-later
// A machine without an output device: the first query fails, and so every
// later one (no device id is ever handed out).
#include "output/device_backend.h"

static DeviceStatus noDefaultOutput(const char*)
{
    return 1;
}

static double noRate()
{
    return 0;
}

static DeviceStatus noStart(double)
{
    return 1;
}

const DeviceBackend& noneBackend()
{
    static const DeviceBackend none = {noDefaultOutput, noRate, noStart, nullptr, nullptr, nullptr};
    return none;
}
