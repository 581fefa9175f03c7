// SPDX-License-Identifier: GPL-3.0-or-later
// A JACK MIDI controller and listener for the JACK MIDI test:
//
//   midi_peer TARGET SECONDS
//
// Opens the client "midi_peer" with the ports out and in, connects
// TARGET:midi_out to in and out to TARGET:midi_in, and waits for the first message
// back (the target's answer to a connection). Then it sends the table below,
// one entry a period, an entry being one message or a burst of messages in
// the same period, and listens for SECONDS more. It prints "peer: sent FRAME
// HEX" and "peer: got FRAME HEX" for every message (FRAME: the server's frame
// count at the period's start plus the message's offset), in order.
#include <jack/jack.h>
#include <jack/midiport.h>

#include "support/jack_client.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

constexpr int kMostBytes = 4;
constexpr size_t kMostHeard = 8192;
constexpr int kBurst = 200;        // messages in one period: more than a period's port buffer
constexpr auto kConnectWait = std::chrono::seconds(10);

struct Message {
    int size;
    unsigned char bytes[kMostBytes];
};

struct Heard {
    jack_nframes_t frame;
    Message message;
};

// Entries of one period each; the burst is made in main.
static std::vector<std::vector<Message>> script = {
    {{3, {0x90, 0x3C, 0x64}}},            // note on, channel 1
    {{3, {0x80, 0x3C, 0x00}}},            // note off
    {{3, {0x9F, 0x24, 0x7F}}},            // note on, channel 16
    {{3, {0x99, 0x24, 0x00}}},            // note on with velocity 0
    {{3, {0xB0, 0x07, 0x00}}},            // CC 7 = 0
    {{3, {0xB0, 0x07, 0x7F}}},            // CC 7 = 127
    {{3, {0xB3, 0x21, 0x40}}},            // CC 33 (a 14-bit pair's low half)
    {{2, {0xC2, 0x05}}},                  // program change
    {{2, {0xD0, 0x40}}},                  // channel pressure
    {{3, {0xE0, 0x00, 0x40}}},            // pitch bend
    {{1, {0xF8}}},                        // clock: not the map's
    {{1, {0xFA}}},                        // start: not the map's
    {{4, {0xF0, 0x7E, 0x7F, 0xF7}}},      // sysex: not the map's
    {{1, {0xFE}}},                        // active sensing: not the map's
    {{3, {0x90, 0x80, 0x10}}},            // a data byte above 127: not a message
    {{2, {0x90, 0x3C}}},                  // a note on cut short: not a message
    {{3, {0x90, 0x3D, 0x64}}, {1, {0xF8}}, {3, {0xB1, 0x10, 0x20}}},   // mixed in one period
};

static jack_client_t* client;
static jack_port_t* out;
static jack_port_t* in;
static std::atomic<bool> sending{false};
static std::atomic<size_t> nextEntry{0};
// Filled by the process thread, read by main after the counts.
static std::vector<Heard> sent;
static std::atomic<size_t> sentCount{0};
static std::vector<Heard> heard;
static std::atomic<size_t> heardCount{0};

static void note(std::vector<Heard>& list, std::atomic<size_t>& count, jack_nframes_t frame, const unsigned char* bytes,
                 size_t size)
{
    const size_t at = count.load(std::memory_order_relaxed);
    if (at >= list.size() || size > kMostBytes)
        return;
    list[at].frame = frame;
    list[at].message.size = static_cast<int>(size);
    std::copy(bytes, bytes + size, list[at].message.bytes);
    count.store(at + 1, std::memory_order_release);
}

static int process(jack_nframes_t frames, void*)
{
    const jack_nframes_t first = jack_last_frame_time(client);
    void* input = jack_port_get_buffer(in, frames);
    const uint32_t events = jack_midi_get_event_count(input);
    for (uint32_t i = 0; i < events; i++) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, input, i) == 0)
            note(heard, heardCount, first + event.time, event.buffer, event.size);
    }
    void* output = jack_port_get_buffer(out, frames);
    jack_midi_clear_buffer(output);
    const size_t entry = nextEntry.load(std::memory_order_relaxed);
    if (sending.load(std::memory_order_acquire) && entry < script.size()) {
        jack_nframes_t offset = 0;
        for (const Message& message : script[entry]) {
            if (jack_midi_event_write(output, offset, message.bytes, message.size) == 0)
                note(sent, sentCount, first + offset, message.bytes, message.size);
            offset = (offset + 1) % frames;
        }
        nextEntry.store(entry + 1, std::memory_order_relaxed);
    }
    return 0;
}

static void print(const char* what, const Heard& h)
{
    printf("peer: %s %u", what, h.frame);
    for (int i = 0; i < h.message.size; i++)
        printf(" %02x", h.message.bytes[i]);
    printf("\n");
}

int main(int argc, char** argv)
{
    if (!startTestClient(argc == 3, "midi_peer TARGET SECONDS"))
        return 2;
    const std::string target = argv[1];
    const double seconds = atof(argv[2]);
    // A burst of control changes, each one its own.
    std::vector<Message> burst;
    for (int k = 0; k < kBurst; k++)
        burst.push_back({3, {static_cast<unsigned char>(0xB0 | (k % 16)), static_cast<unsigned char>(k / 16),
                             static_cast<unsigned char>(k % 128)}});
    script.push_back(burst);
    script.push_back({{3, {0x80, 0x3D, 0x00}}});
    sent.resize(kMostHeard);
    heard.resize(kMostHeard);

    client = openTestClient("midi_peer");
    if (client == nullptr)
        return 1;
    out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, process, nullptr);
    if (out == nullptr || in == nullptr || jack_activate(client) != 0) {
        fprintf(stderr, "midi_peer: cannot register the ports or activate\n");
        return 1;
    }
    // Listening first, so that the answer to the connection finds us.
    if (jack_connect(client, (target + ":midi_out").c_str(), jack_port_name(in)) != 0 ||
        jack_connect(client, jack_port_name(out), (target + ":midi_in").c_str()) != 0) {
        fprintf(stderr, "midi_peer: cannot connect to %s:midi_in and %s:midi_out\n", target.c_str(), target.c_str());
        return 1;
    }
    // The answer to the connection comes before anything is sent.
    const auto until = std::chrono::steady_clock::now() + kConnectWait;
    while (heardCount.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sending.store(true, std::memory_order_release);
    while (nextEntry.load() < script.size())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    jack_deactivate(client);
    for (size_t i = 0; i < sentCount.load(std::memory_order_acquire); i++)
        print("sent", sent[i]);
    for (size_t i = 0; i < heardCount.load(std::memory_order_acquire); i++)
        print("got", heard[i]);
    printf("peer: period %u\n", jack_get_buffer_size(client));
    jack_client_close(client);
    return 0;
}
