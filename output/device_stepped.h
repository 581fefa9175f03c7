// SPDX-License-Identifier: GPL-3.0-or-later
// A device for unit tests: nothing runs by itself; the test runs one device
// cycle at a time with a buffer of the size it chooses, and can make any one
// operation fail or make the format query report another encoding.
#pragma once

#include "output/device_backend.h"

// Puts the stepped device in place; call before the first device operation.
// False when another backend was chosen already.
bool steppedDeviceSelect();

// Configuration for the operations that follow; steppedDeviceReset clears it.
void steppedDeviceFail(DeviceOperation operation);
void steppedDeviceReportFormatId(uint32_t formatId);
void steppedDeviceReset();

// Rate the stream was started at, 0 before the first start; number of
// successful starts so far.
double steppedDeviceStartedRate();
int steppedDeviceStarts();

// One device cycle over samples, bytes long.
void steppedDeviceCycle(float* samples, uint32_t bytes);
