// SPDX-License-Identifier: GPL-3.0-or-later
// What the JACK clients at the other end of the MIDI tests (and the MIDI clock
// benchmark) share: their start (the usage, and standard output unbuffered so
// that each line reaches the test as it is printed), opening a client on the
// running server, and JACK's clock put on CLOCK_MONOTONIC.
#pragma once

#include <jack/jack.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>

constexpr int kJackClockTries = 5;   // readings of JACK's clock; the closest pair is taken

// False, after "usage: USAGE" on stderr, when the arguments do not fit.
inline bool startTestClient(bool argumentsFit, const char* usage)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (!argumentsFit)
        fprintf(stderr, "usage: %s\n", usage);
    return argumentsFit;
}

// The client name on the server JACK_DEFAULT_SERVER names, never one started
// for it; nullptr, after a line on stderr, when there is none.
inline jack_client_t* openTestClient(const char* name)
{
    jack_status_t status;
    jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
    if (client == nullptr)
        fprintf(stderr, "%s: cannot open a JACK client (status 0x%x)\n", name, status);
    return client;
}

inline int64_t monotonicMicros()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * int64_t{1000000} + now.tv_nsec / 1000;
}

// What to add to JACK's clock (CLOCK_MONOTONIC_RAW on Linux, microseconds) to
// have CLOCK_MONOTONIC: the monotonic reading between two of JACK's, the
// closest pair of a few (a thread put off the processor in between would move
// it). Cheap enough for a process callback: no lock, no allocation.
inline int64_t jackToMonotonicMicros()
{
    int64_t best = 0, width = INT64_MAX;
    for (int tries = 0; tries < kJackClockTries; tries++) {
        const int64_t before = static_cast<int64_t>(jack_get_time());
        const int64_t monotonic = monotonicMicros();
        const int64_t after = static_cast<int64_t>(jack_get_time());
        if (after - before < width) {
            width = after - before;
            best = monotonic - (before + after) / 2;
        }
    }
    return best;
}
