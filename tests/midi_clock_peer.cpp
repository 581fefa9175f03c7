// SPDX-License-Identifier: GPL-3.0-or-later
// A JACK MIDI clock at the other end, for the MIDI clock test:
//
//   midi_clock_peer TARGET listen SECONDS
//   midi_clock_peer TARGET send BPM JITTER_MS SECONDS
//
// listen: connects TARGET:midi_out to its port in, and after SECONDS prints
// "got FRAME MICROS HEX" for every message that came (FRAME: the server's
// frame count; MICROS: when that frame is, on CLOCK_MONOTONIC), and "lost
// MICROS MICROS" for every stretch of periods it was not called for (a busy
// machine), whose messages never reached it.
// send: connects its port out to TARGET:midi_in, sends start and then 24
// pulses a beat at BPM for SECONDS, each moved from its frame by a random
// amount up to JITTER_MS either way; prints "first MICROS FRAME" (CLOCK_MONOTONIC
// and the server's frame of the first pulse, unmoved: beat 0) and "sent N" at
// the end.
#include <jack/jack.h>
#include <jack/midiport.h>

#include "support/jack_client.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

constexpr size_t kMostHeard = 16384;
constexpr int kMostBytes = 3;
// The first pulse goes this many frames after the period that decided to start.
constexpr jack_nframes_t kStartLead = 100;
constexpr unsigned kJitterSeed = 29;

struct Heard {
    jack_nframes_t frame;
    int64_t micros;
    int size;
    unsigned char bytes[kMostBytes];
};

static jack_client_t* client;
static jack_port_t* port;
static bool sending = false;
// listen: filled by the process thread, read by main after deactivation.
static std::vector<Heard> heard;
static std::atomic<size_t> heardCount{0};
static std::vector<std::pair<int64_t, int64_t>> lost;
static std::atomic<size_t> lostCount{0};
static jack_nframes_t expectedFrame = 0;
static bool expecting = false;
// send: the pulses' frames, made in main; the process thread walks them.
static std::vector<double> pulseFrames;
static std::atomic<bool> started{false};
static std::atomic<int64_t> startFrame{-1};
static std::atomic<int64_t> firstMicros{0};
static size_t nextPulse = 0;
static double framesPerPulse = 0;
static std::atomic<size_t> sentCount{0};

static int process(jack_nframes_t frames, void*)
{
    const jack_nframes_t first = jack_last_frame_time(client);
    void* buffer = jack_port_get_buffer(port, frames);
    const int64_t shift = jackToMonotonicMicros();
    if (!sending) {
        const size_t gaps = lostCount.load(std::memory_order_relaxed);
        if (expecting && first != expectedFrame && gaps < lost.size()) {
            lost[gaps] = {static_cast<int64_t>(jack_frames_to_time(client, expectedFrame)) + shift,
                          static_cast<int64_t>(jack_frames_to_time(client, first)) + shift};
            lostCount.store(gaps + 1, std::memory_order_release);
        }
        expectedFrame = first + frames;
        expecting = true;
        const uint32_t events = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < events; i++) {
            jack_midi_event_t event;
            const size_t at = heardCount.load(std::memory_order_relaxed);
            if (jack_midi_event_get(&event, buffer, i) != 0 || at >= heard.size() || event.size > kMostBytes)
                continue;
            Heard& h = heard[at];
            h.frame = first + event.time;
            h.micros = static_cast<int64_t>(jack_frames_to_time(client, h.frame)) + shift;
            h.size = static_cast<int>(event.size);
            std::memcpy(h.bytes, event.buffer, event.size);
            heardCount.store(at + 1, std::memory_order_release);
        }
        return 0;
    }
    jack_midi_clear_buffer(buffer);
    if (!started.load(std::memory_order_acquire))
        return 0;
    if (startFrame.load() < 0) {
        const unsigned char start = 0xFA;
        jack_midi_event_write(buffer, 0, &start, 1);
        const int64_t at = first + frames + kStartLead;
        firstMicros.store(static_cast<int64_t>(jack_frames_to_time(client, static_cast<jack_nframes_t>(at))) + shift);
        startFrame.store(at);
        return 0;
    }
    const int64_t origin = startFrame.load();
    while (nextPulse < pulseFrames.size()) {
        const int64_t frame = origin + static_cast<int64_t>(pulseFrames[nextPulse] + 0.5);
        if (frame >= static_cast<int64_t>(first + frames))
            break;
        const unsigned char pulse = 0xF8;
        const jack_nframes_t offset = frame < first ? 0 : static_cast<jack_nframes_t>(frame - first);
        jack_midi_event_write(buffer, offset, &pulse, 1);
        nextPulse++;
        sentCount.store(nextPulse);
    }
    return 0;
}

int main(int argc, char** argv)
{
    sending = argc == 6 && strcmp(argv[2], "send") == 0;
    if (!startTestClient(sending || (argc == 4 && strcmp(argv[2], "listen") == 0),
                         "midi_clock_peer TARGET listen SECONDS | TARGET send BPM JITTER_MS SECONDS"))
        return 2;
    const std::string target = argv[1];
    const double seconds = atof(argv[argc - 1]);
    heard.resize(kMostHeard);
    lost.resize(kMostHeard);

    client = openTestClient("midi_clock_peer");
    if (client == nullptr)
        return 1;
    if (sending) {
        const double bpm = atof(argv[3]);
        const double jitterFrames = atof(argv[4]) / 1000 * jack_get_sample_rate(client);
        framesPerPulse = jack_get_sample_rate(client) * 60.0 / (bpm * 24);
        std::mt19937 random(kJitterSeed);
        std::uniform_real_distribution<double> jitter(-jitterFrames, jitterFrames);
        const int count = static_cast<int>(seconds * bpm / 60 * 24);
        for (int k = 0; k < count; k++)
            pulseFrames.push_back(k * framesPerPulse + (k == 0 ? 0 : jitter(random)));
    }
    port = jack_port_register(client, sending ? "out" : "in", JACK_DEFAULT_MIDI_TYPE,
                              sending ? JackPortIsOutput : JackPortIsInput, 0);
    jack_set_process_callback(client, process, nullptr);
    if (port == nullptr || jack_activate(client) != 0) {
        fprintf(stderr, "midi_clock_peer: cannot register the port or activate\n");
        return 1;
    }
    const int connected = sending ? jack_connect(client, jack_port_name(port), (target + ":midi_in").c_str())
                                  : jack_connect(client, (target + ":midi_out").c_str(), jack_port_name(port));
    if (connected != 0) {
        fprintf(stderr, "midi_clock_peer: cannot connect to %s\n", target.c_str());
        return 1;
    }
    if (sending) {
        started.store(true, std::memory_order_release);
        while (startFrame.load() < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        printf("first %lld %lld\n", static_cast<long long>(firstMicros.load()),
               static_cast<long long>(startFrame.load()));
        while (sentCount.load() < pulseFrames.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        printf("sent %zu\n", sentCount.load());
    } else {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    jack_deactivate(client);
    for (size_t i = 0; i < heardCount.load(std::memory_order_acquire); i++) {
        const Heard& h = heard[i];
        printf("got %u %lld", h.frame, static_cast<long long>(h.micros));
        for (int b = 0; b < h.size; b++)
            printf(" %02x", h.bytes[b]);
        printf("\n");
    }
    for (size_t i = 0; i < lostCount.load(std::memory_order_acquire); i++)
        printf("lost %lld %lld\n", static_cast<long long>(lost[i].first), static_cast<long long>(lost[i].second));
    jack_client_close(client);
    return 0;
}
