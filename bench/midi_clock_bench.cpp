// SPDX-License-Identifier: GPL-3.0-or-later
// How far MIDI clock out puts each pulse from where its beat is heard, on a
// JACK server beside it (bench/run.sh starts a private one with the dummy
// driver): the program's JACK client with --midi-clock-out at 120 BPM on the
// internal clock, read by a client of this program on JACK MIDI. Each pulse's
// time is its frame's on CLOCK_MONOTONIC; its error is how far the internal
// clock's beat at that time is from the pulse's 24th of a beat.
//
//   midi_clock_bench
//
//   sync.midi_clock_out.jitter.ms.median
//   sync.midi_clock_out.jitter.ms.worst
//
// With no JACK server it says so on stderr and prints no figure.
#include "app/setup.h"
#include "input/midi_port.h"
#include "sync/internal_source.h"
#include "sync/midi_clock.h"
#include "sync/midi_clock_out.h"
#include "sync/sync.h"
#include "tests/support/jack_client.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

constexpr double kBenchBpm = 120.0;
constexpr double kSettleSeconds = 1.0;
constexpr double kMeasureSeconds = 10.0;
constexpr size_t kMostPulses = 4096;

static jack_client_t* listener;
static jack_port_t* in;
static std::atomic<bool> measuring{false};
static std::vector<int64_t> pulseMicros;       // the process thread fills, main reads after
static std::atomic<size_t> pulseCount{0};

static int process(jack_nframes_t frames, void*)
{
    void* buffer = jack_port_get_buffer(in, frames);
    if (!measuring.load(std::memory_order_relaxed))
        return 0;
    const jack_nframes_t first = jack_last_frame_time(listener);
    const int64_t shift = jackToMonotonicMicros();
    const uint32_t events = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < events; i++) {
        jack_midi_event_t event;
        const size_t at = pulseCount.load(std::memory_order_relaxed);
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size != 1 || event.buffer[0] != 0xF8 ||
            at >= pulseMicros.size())
            continue;
        pulseMicros[at] = static_cast<int64_t>(jack_frames_to_time(listener, first + event.time)) + shift;
        pulseCount.store(at + 1, std::memory_order_release);
    }
    return 0;
}

int main()
{
    setenv("DOVIMAR_AUDIO", "jack", 1);
    pulseMicros.resize(kMostPulses);
    jack_status_t status;
    listener = jack_client_open("midi_clock_bench", JackNoStartServer, &status);
    if (listener == nullptr) {
        fprintf(stderr, "midi_clock_bench: no JACK server; no MIDI clock figures\n");
        return 0;
    }
    in = jack_port_register(listener, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(listener, process, nullptr);
    if (in == nullptr || jack_activate(listener) != 0) {
        fprintf(stderr, "midi_clock_bench: cannot register the port or activate\n");
        return 1;
    }
    startUp(nullptr);
    startMidi();
    currentSyncMode();
    chooseInternalTempo(kBenchBpm);
    if (!startMidiClockOut() || jack_connect(listener, "dovimar:midi_out", jack_port_name(in)) != 0) {
        fprintf(stderr, "midi_clock_bench: the program's midi_out is not there\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    measuring.store(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
    measuring.store(false);
    jack_deactivate(listener);
    const size_t count = pulseCount.load(std::memory_order_acquire);
    const double pulseMicrosApart = 60e6 / (kBenchBpm * kMidiClockPulsesPerBeat);
    std::vector<double> errors;
    for (size_t i = 0; i < count; i++) {
        const double pulse = internalTempoSource().momentAt(pulseMicros[i]).beat * kMidiClockPulsesPerBeat;
        errors.push_back(std::fabs(pulse - std::round(pulse)) * pulseMicrosApart / 1000.0);
    }
    jack_client_close(listener);
    if (errors.empty()) {
        fprintf(stderr, "midi_clock_bench: no pulse came\n");
        return 1;
    }
    std::sort(errors.begin(), errors.end());
    fprintf(stderr, "midi_clock_bench: %zu pulses\n", errors.size());
    printf("sync.midi_clock_out.jitter.ms.median %.4f\n", errors[errors.size() / 2]);
    printf("sync.midi_clock_out.jitter.ms.worst %.4f\n", errors.back());
    // The program's threads still run: no static destructor runs under them.
    fflush(stdout);
    _exit(0);
}
