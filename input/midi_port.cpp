// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI ports behind one start: JACK's through the device layer, or the
// ALSA sequencer's through RtMidi. Messages are handed to the map on the main
// thread only.
#include "input/midi_port.h"

#include "input/control_queue.h"
#include "input/midi.h"
#include "output/device.h"
#include "output/device_jack.h"
#include "output/midi_events.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <unistd.h>

constexpr const char* kSequencerDevice = "/dev/snd/seq";
constexpr const char* kSequencerClient = "Dovimar";
constexpr const char* kInPortName = "midi_in";
constexpr const char* kOutPortName = "midi_out";
// Messages RtMidi keeps for a reader that polls; ours takes them by callback.
constexpr unsigned kRtMidiQueue = 100;

static void deliver(const MidiEvent& event)
{
    if (midiMessageHook == nullptr)
        return;
    MidiMessage message;
    message.size = event.size;
    std::copy(event.bytes, event.bytes + event.size, message.bytes);
    message.micros = event.micros;
    midiMessageHook(message);
}

// ---- JACK: the process callback fills a ring and writes the control
// queue's eventfd; the main thread empties the ring after the queue's
// requests, on every cycle of the idle handler.

static void serveJackMidi()
{
    if (jackMidiConnected() && midiConnectHook != nullptr)
        midiConnectHook();
    MidiEvent event;
    while (jackMidiTake(&event))
        deliver(event);
}

static bool sendJackMidi(const MidiMessage& message)
{
    MidiEvent event;
    event.size = message.size;
    std::copy(message.bytes, message.bytes + std::min<int>(message.size, kMidiMostBytes), event.bytes);
    return jackMidiSend(event);
}

// ---- The ALSA sequencer: RtMidi's own thread puts each message on the
// control queue, carried in the request's address.

static std::unique_ptr<RtMidiIn> sequencerIn;
static std::unique_ptr<RtMidiOut> sequencerOut;

static void runSequencerMessage(const ControlRequest& request)
{
    MidiEvent event;
    event.size = static_cast<uint8_t>(request.valueCount);
    memcpy(event.bytes, request.address, kMidiMostBytes);
    event.micros = static_cast<int64_t>(request.values[0]);
    deliver(event);
}

static void sequencerArrived(double, std::vector<unsigned char>* bytes, void*)
{
    if (!midiChannelMessage(bytes->data(), bytes->size()))
        return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    ControlRequest request{};
    request.run = runSequencerMessage;
    request.action = -1;
    request.valueCount = static_cast<int>(bytes->size());
    memcpy(request.address, bytes->data(), bytes->size());
    request.values[0] = static_cast<double>(now.tv_sec * int64_t{1000000} + now.tv_nsec / 1000);
    // A full queue drops the message, as a full MIDI buffer would.
    queueControlRequest(request);
}

// RtMidi reports later errors here rather than on standard error.
static void sequencerError(RtMidiError::Type, const std::string& text, void*)
{
    printf("MIDI: %s\n", text.c_str());
}

static bool sendSequencerMidi(const MidiMessage& message)
{
    if (message.size == 0 || message.size > kMidiMostBytes)
        return false;
    try {
        sequencerOut->sendMessage(message.bytes, message.size);
    } catch (const RtMidiError&) {
        return false;
    }
    return true;
}

static void openSequencer()
{
    // Without the device ALSA would also speak on standard error. The line
    // goes there too: what the program prints on standard output stays as
    // it is on a machine with no sound hardware.
    if (access(kSequencerDevice, R_OK | W_OK) != 0) {
        fprintf(stderr, "MIDI: no sequencer; MIDI is off\n");
        return;
    }
    try {
        sequencerIn = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, kSequencerClient, kRtMidiQueue);
        sequencerIn->setErrorCallback(sequencerError);
        sequencerIn->ignoreTypes(true, true, true);
        sequencerIn->setCallback(sequencerArrived);
        sequencerIn->openVirtualPort(kInPortName);
        sequencerOut = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kSequencerClient);
        sequencerOut->setErrorCallback(sequencerError);
        sequencerOut->openVirtualPort(kOutPortName);
    } catch (const RtMidiError& error) {
        printf("MIDI: cannot open the ALSA sequencer: %s; MIDI is off\n", error.getMessage().c_str());
        sequencerIn.reset();
        sequencerOut.reset();
        return;
    }
    midiSendHook = sendSequencerMidi;
}

void startMidi()
{
    controlWakeDescriptor();
    if (!jackChosen()) {
        openSequencer();
        return;
    }
    jackMidiWakeWith(controlWakeDescriptor());
    addControlCycle(serveJackMidi);
    midiSendHook = sendJackMidi;
    // The ports come with the client: opened here if the start-up thread has
    // not yet, or by the device layer's watchdog once a server answers.
    AudioDeviceId device;
    deviceGetDefaultOutput(&device);
}
