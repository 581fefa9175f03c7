// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one of the program's tempo sources without the window or a sound
// device, for the process-level sync tests; this program's thread stands in
// for the mixer's cycle (the one caller of momentAt).
//
//   sync_probe link|jack|jack-master|midi|internal [--midi-clock-out]
//
// midi, internal and --midi-clock-out first bring up the program's JACK
// client with its MIDI ports (DOVIMAR_AUDIO=jack), as start-up does; with
// --midi-clock-out the clock goes out on its midi_out.
//
// Prints "open" or "cannot open: WHY", then answers one line per command
// read from standard input, as tests/link_peer.cpp does:
//   report       "peers N tempo BPM playing 0|1 beat B at MICROS"
//   tempo BPM    requestTempo, answers "ok"
//   play, stop   requestPlaying, answers "ok"
//   quit
#include "app/setup.h"
#include "input/midi_port.h"
#include "sync/internal_source.h"
#include "sync/jack_source.h"
#include "sync/link_source.h"
#include "sync/midi_clock.h"
#include "sync/midi_clock_out.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

static int64_t monotonicMicros()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * int64_t{1000000} + now.tv_nsec / 1000;
}

int main(int argc, char** argv)
{
    const TempoSource* sources[] = {&linkTempoSource(), &jackFollowerTempoSource(), &jackMasterTempoSource(),
                                    &midiClockTempoSource(), &internalTempoSource()};
    const TempoSource* source = nullptr;
    const bool clockOut = argc == 3 && strcmp(argv[2], "--midi-clock-out") == 0;
    for (const TempoSource* candidate : sources)
        if ((argc == 2 || clockOut) && strcmp(argv[1], candidate->name) == 0)
            source = candidate;
    if (source == nullptr) {
        fprintf(stderr, "usage: sync_probe link|jack|jack-master|midi|internal [--midi-clock-out]\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (clockOut || source == &midiClockTempoSource() || source == &internalTempoSource()) {
        startUp(nullptr);
        startMidi();
    }
    if (clockOut && !startMidiClockOut())
        return 1;
    std::string why;
    if (!source->open(&why)) {
        printf("cannot open: %s\n", why.c_str());
        return 1;
    }
    printf("open\n");
    std::string command;
    while (std::cin >> command) {
        if (command == "report") {
            const int64_t now = monotonicMicros();
            const SyncMoment moment = source->momentAt(now);
            printf("peers %d tempo %.6f playing %d beat %.6f at %lld heard_after %lld\n", source->peers(), moment.bpm,
                   moment.playing ? 1 : 0, moment.beat, static_cast<long long>(now),
                   static_cast<long long>(source == &midiClockTempoSource() ? jackMidiClockHeardAfterMicros() : 0));
        } else if (command == "tempo") {
            double bpm = 0;
            std::cin >> bpm;
            source->requestTempo(bpm);
            printf("ok\n");
        } else if (command == "play" || command == "stop") {
            source->requestPlaying(command == "play");
            printf("ok\n");
        } else if (command == "quit") {
            break;
        } else {
            printf("unknown %s\n", command.c_str());
        }
    }
    source->close();
    return 0;
}
