// SPDX-License-Identifier: GPL-3.0-or-later
// A Link peer for the tests, built from the same Debian headers as the
// program: another member of the session, as a phone or a DAW would be.
//
//   link_peer BPM
//
// Joins at once (start and stop shared, quantum 4) and answers one line per
// command read from standard input:
//   report       "peers N tempo BPM playing 0|1 beat B at MICROS"
//   tempo BPM    sets the session's tempo, answers "ok"
//   play, stop   starts or stops the session's transport, answers "ok"
//   quit
// MICROS is CLOCK_MONOTONIC, the clock of the program's tempo sources, so a
// test can set this peer's beat grid beside theirs; Link's own clock here is
// CLOCK_MONOTONIC_RAW, and each report reads both.
#include <ableton/Link.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

constexpr double kQuantum = 4.0;   // beats of a bar

static int64_t monotonicMicros()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * int64_t{1000000} + now.tv_nsec / 1000;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: link_peer BPM\n");
        return 2;
    }
    ableton::Link link(atof(argv[1]));
    link.enableStartStopSync(true);
    link.enable(true);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string command;
    while (std::cin >> command) {
        if (command == "report") {
            const int64_t mono = monotonicMicros();
            const auto raw = link.clock().micros();
            const auto session = link.captureAppSessionState();
            printf("peers %zu tempo %.6f playing %d beat %.6f at %lld\n", link.numPeers(), session.tempo(),
                   session.isPlaying() ? 1 : 0, session.beatAtTime(raw, kQuantum), static_cast<long long>(mono));
        } else if (command == "tempo") {
            double bpm = 0;
            std::cin >> bpm;
            auto session = link.captureAppSessionState();
            session.setTempo(bpm, link.clock().micros());
            link.commitAppSessionState(session);
            printf("ok\n");
        } else if (command == "play" || command == "stop") {
            auto session = link.captureAppSessionState();
            if (command == "play")
                session.setIsPlayingAndRequestBeatAtTime(true, link.clock().micros(), 0.0, kQuantum);
            else
                session.setIsPlaying(false, link.clock().micros());
            link.commitAppSessionState(session);
            printf("ok\n");
        } else if (command == "quit") {
            break;
        } else {
            printf("unknown %s\n", command.c_str());
        }
    }
    link.enable(false);
    return 0;
}
