// SPDX-License-Identifier: GPL-3.0-or-later
// Counters of the JACK client (DOVIMAR_AUDIO=jack), readable while it runs,
// for the tests and the benchmark.
#pragma once

#include <cstdint>

struct JackDeviceCounters {
    uint64_t processCalls;             // JACK process callbacks so far
    uint64_t underruns;                // of those, ones the worker had not filled in time
    int64_t worstProcessNanos;         // slowest process callback
    int64_t worstWorkerCycleNanos;     // slowest mixer cycle on the worker, with its conversion
    uint32_t period;                   // frames per process callback, as the server says now
    double serverRate;                 // frames per second, as the server says now
};

JackDeviceCounters jackDeviceCounters();
// Starts the two slowest-call figures afresh.
void jackDeviceResetWorst();
