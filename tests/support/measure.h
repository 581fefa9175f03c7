// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmarks and the CPU tests measure with: the monotonic clock,
// CPU time (the whole process's, or one thread's), and the median of
// repeated figures. No test framework here: the benchmarks build without one.
#pragma once

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <vector>

// Seconds on the monotonic clock.
inline double secondsNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// CPU time of the whole process, every thread counted (the GL's and the
// sound's own too), user and system, seconds.
inline double processCpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread, seconds: on a shared machine the wall clock
// also counts the time others had the processors.
inline double threadCpuSeconds()
{
    timespec used;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return used.tv_sec + used.tv_nsec / 1e9;
}

// CPU time of another thread of this process, seconds; 0 when it has none.
inline double threadCpuSeconds(pthread_t thread)
{
    clockid_t clock;
    timespec used = {};
    if (pthread_getcpuclockid(thread, &clock) == 0)
        clock_gettime(clock, &used);
    return used.tv_sec + used.tv_nsec / 1e9;
}

// The middle one of values (of an even count, the upper of the two middle
// ones); values must not be empty.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
