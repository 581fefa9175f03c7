// SPDX-License-Identifier: GPL-3.0-or-later
// Counters of the recording device ("wav:PATH"), readable while it runs.
#pragma once

#include <cstdint>

uint64_t wavDeviceCycles();        // device cycles run so far, 512 frames each
uint64_t wavDeviceLateCycles();    // cycles whose deadline had already passed
