// SPDX-License-Identifier: GPL-3.0-or-later
// From a MIDI note to sound: how long after a note that switches voice 0 on
// reaches dovimar:midi_in the first block of that voice goes to the device
// (the device's cycle tap, as the OSC benchmark stamps it: the block then
// waits in the JACK backend's ring), and how long until its first sample
// reaches a port listening to dovimar:out_L, on the JACK server's own frame
// count. The
// program's own parts, without the window: start-up with the JACK device on
// the server that JACK_DEFAULT_SERVER names (bench/run.sh starts a private
// one with the dummy driver), the MIDI ports, a toggle of voice 0 bound to
// the note and its loop to a program change, and a main thread that waits as
// the idle handler does. Two JACK clients of the benchmark's own, so that the
// graph has no cycle: one sends at a period's start, the other hears the
// sound.
//
// usage: midi_bench DIR     (prints "name value" lines; progress on stderr)
#include "app/setup.h"
#include "bench/control_bench.h"
#include "core/bars.h"
#include "core/state.h"
#include "input/actions.h"
#include "input/midi_bindings.h"
#include "input/midi_port.h"
#include "tests/support/measure.h"

#include <jack/jack.h>
#include <jack/midiport.h>


#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

constexpr int kRate = 48000;                  // the fixture's, as the server's in bench/run.sh
constexpr int kSeconds = 90;                  // longer than the rounds: the voice never reaches its end
constexpr int kRounds = 100;
constexpr int kPadNote = 36;
constexpr int kLoopProgram = 3;
constexpr int kLoopStart = 1, kLoopStop = 8; // bars
constexpr uint8_t kPress[3] = {0x90, kPadNote, 0x7F};
constexpr uint8_t kRelease[3] = {0x80, kPadNote, 0x00};
constexpr uint8_t kLoopChange[2] = {0xC0, kLoopProgram};
constexpr float kLoud = 1e-4f;                // a sample past this is the voice
constexpr auto kSilentWait = std::chrono::milliseconds(150);   // past the off's bound, before the next on
constexpr auto kMostWait = std::chrono::milliseconds(400);

static jack_client_t* sender;
static jack_client_t* ear;
static jack_port_t* notes;
static jack_port_t* heard;
enum class Wanted { nothing, press, loop };
static std::atomic<Wanted> wanted{Wanted::nothing};
static std::atomic<int64_t> sentFrame{-1};    // the first frame of the period it went out in
static std::atomic<int64_t> sentAt{0};        // steady_clock ticks when it went out
static std::atomic<bool> armed{false};
static std::atomic<int64_t> soundFrame{-1};   // the first loud frame once armed
static std::atomic<bool> finished{false};

// JACK's process threads: no allocation, no lock, no print.
static int sendWanted(jack_nframes_t frames, void*)
{
    void* buffer = jack_port_get_buffer(notes, frames);
    jack_midi_clear_buffer(buffer);
    const Wanted what = wanted.load();
    const bool sent = what == Wanted::press ? jack_midi_event_write(buffer, 0, kPress, 3) == 0 &&
                                                  jack_midi_event_write(buffer, 0, kRelease, 3) == 0
                      : what == Wanted::loop ? jack_midi_event_write(buffer, 0, kLoopChange, 2) == 0
                                             : false;
    if (sent) {
        sentAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
        sentFrame.store(jack_last_frame_time(sender));
        wanted.store(Wanted::nothing);
    }
    return 0;
}

static int hear(jack_nframes_t frames, void*)
{
    const float* samples = static_cast<const float*>(jack_port_get_buffer(heard, frames));
    if (!armed.load() || soundFrame.load() >= 0)
        return 0;
    for (jack_nframes_t k = 0; k < frames; k++)
        if (std::fabs(samples[k]) > kLoud) {
            soundFrame.store(jack_last_frame_time(ear) + k);
            break;
        }
    return 0;
}

// A message sent at the next period; its frame, -1 when it did not go.
static int64_t send(Wanted what)
{
    sentFrame = -1;
    wanted = what;
    const auto until = std::chrono::steady_clock::now() + kMostWait;
    while (sentFrame.load() < 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return sentFrame.load();
}

static bool connectEar()
{
    // The audio ports come with the loop's playback.
    for (int k = 0; k < 1000 && jack_port_by_name(ear, "dovimar:out_L") == nullptr; k++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return jack_connect(ear, "dovimar:out_L", jack_port_name(heard)) == 0;
}

static void rounds(double rate, std::vector<double>* toBlock, std::vector<double>* toPort)
{
    send(Wanted::loop);
    if (!connectEar()) {
        fprintf(stderr, "cannot connect to dovimar:out_L\n");
        finished = true;
        return;
    }
    std::mt19937 random(7);
    for (int round = 0; round < kRounds; round++) {
        // The voice is off: past the sound's end, at a point of the period that varies.
        std::this_thread::sleep_for(kSilentWait + std::chrono::milliseconds(random() % 20));
        soundFrame = -1;
        controlHeardAt = 0;
        armed = true;
        controlArmed = true;
        const int64_t sent = send(Wanted::press);
        const int64_t sentTicks = sentAt.load();
        const auto until = std::chrono::steady_clock::now() + kMostWait;
        while ((soundFrame.load() < 0 || controlHeardAt.load() == 0) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        armed = false;
        controlArmed = false;
        send(Wanted::press);   // off again
        if (sent < 0 || soundFrame.load() < sent || controlHeardAt.load() == 0) {
            fprintf(stderr, "round %d: no sound within %lld ms of the note\n", round,
                    static_cast<long long>(kMostWait.count()));
            continue;
        }
        toBlock->push_back(1e3 * std::chrono::duration<double>(std::chrono::steady_clock::duration(
                                     controlHeardAt.load() - sentTicks)).count());
        toPort->push_back(1000.0 * static_cast<double>(soundFrame.load() - sent) / rate);
    }
    finished = true;
}

static bool openClients()
{
    sender = jack_client_open("midi_bench", JackNoStartServer, nullptr);
    ear = jack_client_open("midi_bench_ear", JackNoStartServer, nullptr);
    if (sender == nullptr || ear == nullptr)
        return false;
    notes = jack_port_register(sender, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    heard = jack_port_register(ear, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(sender, sendWanted, nullptr);
    jack_set_process_callback(ear, hear, nullptr);
    if (notes == nullptr || heard == nullptr || jack_activate(sender) != 0 || jack_activate(ear) != 0)
        return false;
    return jack_connect(sender, jack_port_name(notes), "dovimar:midi_in") == 0;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    if (getenv("JACK_DEFAULT_SERVER") == nullptr) {
        fprintf(stderr, "no private JACK server: no MIDI figures\n");
        return 0;
    }
    const std::string dir = argv[1];
    static const std::string sound = prepareControlRun(dir, kRate, kSeconds);
    if (sound.empty())
        return 1;
    setenv("DOVIMAR_AUDIO", "jack", 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);   // no person's map
    startUp(sound.c_str());
    deviceSetCycleTap(stampFirstSound);
    startMidi();
    MidiBinding pad;
    pad.control = MidiControl::note;
    pad.number = kPadNote;
    pad.mode = MidiMode::toggle;
    pad.action = "on";
    pad.voiceAction = true;
    pad.voice = 0;
    midiBindings.push_back(pad);
    MidiBinding loop;
    loop.control = MidiControl::program;
    loop.number = kLoopProgram;
    loop.action = "loop";
    loop.voiceAction = true;
    loop.valueCount = 2;
    loop.values[0] = kLoopStart;
    loop.values[1] = kLoopStop;
    midiBindings.push_back(loop);
    for (int k = 0; k < 500 && objs.load() == 0; k++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        objs = barsForFrames(totalFrames);   // the views count the bars as they draw
    }
    if (!openClients()) {
        fprintf(stderr, "cannot open the benchmark's JACK clients or connect them to dovimar\n");
        return 1;
    }
    const double rate = jack_get_sample_rate(ear);
    const double period = 1000.0 * jack_get_buffer_size(ear) / rate;

    std::vector<double> toBlock, toPort;
    std::thread pads(rounds, rate, &toBlock, &toPort);
    serveControlLikeIdleHandler(finished);
    pads.join();
    if (toBlock.empty())
        return 1;
    const double blockWorst = *std::max_element(toBlock.begin(), toBlock.end());
    const double portWorst = *std::max_element(toPort.begin(), toPort.end());
    fprintf(stderr, "MIDI note to the device's block: %zu rounds, median %.2f ms, worst %.2f ms; to the port: "
            "median %.2f ms, worst %.2f ms (a period is %.2f ms)\n", toBlock.size(), median(toBlock), blockWorst,
            median(toPort), portWorst, period);
    controlFigure("control.midi.to_sound.ms.median", median(toBlock));
    controlFigure("control.midi.to_sound.ms.worst", blockWorst);
    controlFigure("control.midi.to_port.ms.median", median(toPort));
    controlFigure("control.midi.to_port.ms.worst", portWorst);
    controlFigure("control.midi.period_ms", period);
    fflush(nullptr);
    _exit(0);   // the playback threads and the clients run on; nothing is shut down in order
}
