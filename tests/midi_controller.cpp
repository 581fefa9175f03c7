// SPDX-License-Identifier: GPL-3.0-or-later
// A MIDI controller played by a test through standard input, and an ear on
// the target's sound, for the MIDI test of the whole program
// (tests/midi_play_test.py):
//
//   midi_controller TARGET
//
// Two JACK clients in one process, so that the graph has no cycle and every
// frame count below is the same server's: "midi_controller" with the MIDI
// port out, and "midi_listener" with the MIDI port in (the target's lights)
// and the audio port sound. Commands, one a line:
//
//   connect in | out | sound PORT     TARGET:midi_in, TARGET:midi_out, TARGET:PORT
//   disconnect in | out
//   send HEX HEX [HEX]                one message, at the next period's start
//   quit
//
// Each command is answered by "done COMMAND" (or "failed COMMAND"). Lines
// printed as things happen: "sent FRAME HEX", "got FRAME HEX" (a message on
// in), "sound FRAME" (the first sample past the threshold after silence) and
// "silence FRAME" (the first sample after the last loud one, once a whole
// period was quiet). FRAME: the server's frame count at the period's start
// plus the offset. The process callbacks only write a ring; the main thread
// prints.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include "support/jack_client.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

constexpr int kMostBytes = 3;
constexpr float kLoud = 1e-4f;                 // a sample past this is sound
constexpr size_t kRingRecords = 4096;
constexpr auto kPrintEvery = std::chrono::milliseconds(2);

enum class Kind : uint8_t { sent, got, sound, silence };

struct Record {
    Kind kind;
    uint8_t size;
    uint8_t bytes[kMostBytes];
    jack_nframes_t frame;
};

static jack_client_t* controller;
static jack_client_t* listener;
static jack_port_t* out;
static jack_port_t* in;
static jack_port_t* sound;
static jack_ringbuffer_t* toSend;              // main thread -> controller's callback, whole Records
static jack_ringbuffer_t* happened;            // listener's callback -> main thread
static jack_ringbuffer_t* wasSent;             // controller's callback -> main thread
static bool loud = false;                      // listener's callback only
static jack_nframes_t lastLoud = 0;

static void put(jack_ringbuffer_t* ring, const Record& record)
{
    if (jack_ringbuffer_write_space(ring) >= sizeof record)
        jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&record), sizeof record);
}

static int sendSome(jack_nframes_t frames, void*)
{
    const jack_nframes_t first = jack_last_frame_time(controller);
    void* buffer = jack_port_get_buffer(out, frames);
    jack_midi_clear_buffer(buffer);
    Record record;
    while (jack_ringbuffer_read_space(toSend) >= sizeof record) {
        jack_ringbuffer_read(toSend, reinterpret_cast<char*>(&record), sizeof record);
        if (jack_midi_event_write(buffer, 0, record.bytes, record.size) != 0)
            continue;
        record.kind = Kind::sent;
        record.frame = first;
        put(wasSent, record);
    }
    return 0;
}

static int listen(jack_nframes_t frames, void*)
{
    const jack_nframes_t first = jack_last_frame_time(listener);
    void* buffer = jack_port_get_buffer(in, frames);
    const uint32_t events = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < events; i++) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size > kMostBytes)
            continue;
        Record record{Kind::got, static_cast<uint8_t>(event.size), {}, first + event.time};
        memcpy(record.bytes, event.buffer, event.size);
        put(happened, record);
    }
    const float* samples = static_cast<const float*>(jack_port_get_buffer(sound, frames));
    bool anyLoud = false;
    for (jack_nframes_t k = 0; k < frames; k++) {
        if (std::fabs(samples[k]) <= kLoud)
            continue;
        if (!loud)
            put(happened, {Kind::sound, 0, {}, first + k});
        loud = anyLoud = true;
        lastLoud = first + k;
    }
    if (loud && !anyLoud) {
        loud = false;
        put(happened, {Kind::silence, 0, {}, lastLoud + 1});
    }
    return 0;
}

static void printRecords(jack_ringbuffer_t* ring)
{
    static const char* const names[] = {"sent", "got", "sound", "silence"};
    Record record;
    while (jack_ringbuffer_read_space(ring) >= sizeof record) {
        jack_ringbuffer_read(ring, reinterpret_cast<char*>(&record), sizeof record);
        // One write a line: the main thread prints its answers meanwhile.
        std::string text = names[static_cast<int>(record.kind)] + std::string(" ") + std::to_string(record.frame);
        for (int i = 0; i < record.size; i++) {
            char hex[4];
            snprintf(hex, sizeof hex, " %02x", record.bytes[i]);
            text += hex;
        }
        printf("%s\n", text.c_str());
    }
}

static bool command(const std::string& line, const std::string& target)
{
    std::istringstream words(line);
    std::string verb, what;
    words >> verb >> what;
    if (verb == "send") {
        Record record{Kind::sent, 0, {}, 0};
        std::string byte = what;
        while (!byte.empty() && record.size < kMostBytes) {
            record.bytes[record.size++] = static_cast<uint8_t>(std::stoul(byte, nullptr, 16));
            byte.clear();
            words >> byte;
        }
        put(toSend, record);
        return true;
    }
    if (verb != "connect" && verb != "disconnect")
        return false;
    std::string source, destination;
    if (what == "in") {
        source = jack_port_name(out);
        destination = target + ":midi_in";
    } else if (what == "out") {
        source = target + ":midi_out";
        destination = jack_port_name(in);
    } else if (what == "sound") {
        std::string port;
        words >> port;
        source = target + ":" + port;
        destination = jack_port_name(sound);
    } else {
        return false;
    }
    jack_client_t* by = what == "in" ? controller : listener;
    return (verb == "connect" ? jack_connect(by, source.c_str(), destination.c_str())
                              : jack_disconnect(by, source.c_str(), destination.c_str())) == 0;
}

int main(int argc, char** argv)
{
    if (!startTestClient(argc == 2, "midi_controller TARGET"))
        return 2;
    const std::string target = argv[1];
    toSend = jack_ringbuffer_create(kRingRecords * sizeof(Record));
    happened = jack_ringbuffer_create(kRingRecords * sizeof(Record));
    wasSent = jack_ringbuffer_create(kRingRecords * sizeof(Record));
    jack_status_t status;
    controller = jack_client_open("midi_controller", JackNoStartServer, &status);
    listener = jack_client_open("midi_listener", JackNoStartServer, &status);
    if (controller == nullptr || listener == nullptr) {
        fprintf(stderr, "midi_controller: cannot open the JACK clients (status 0x%x)\n", status);
        return 1;
    }
    out = jack_port_register(controller, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    in = jack_port_register(listener, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    sound = jack_port_register(listener, "sound", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(controller, sendSome, nullptr);
    jack_set_process_callback(listener, listen, nullptr);
    if (out == nullptr || in == nullptr || sound == nullptr || jack_activate(controller) != 0 ||
        jack_activate(listener) != 0) {
        fprintf(stderr, "midi_controller: cannot register the ports or activate\n");
        return 1;
    }
    printf("period %u rate %u\n", jack_get_buffer_size(controller), jack_get_sample_rate(controller));

    std::atomic<bool> ended{false};
    std::thread printer([&] {
        while (!ended.load()) {
            printRecords(wasSent);
            printRecords(happened);
            std::this_thread::sleep_for(kPrintEvery);
        }
    });
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        const bool done = command(line, target);
        printf("%s %s\n", done ? "done" : "failed", line.c_str());
    }
    ended = true;
    printer.join();
    jack_deactivate(controller);
    jack_deactivate(listener);
    printRecords(wasSent);
    printRecords(happened);
    jack_client_close(controller);
    jack_client_close(listener);
    return 0;
}
