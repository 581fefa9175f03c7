// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI ports with a map that answers every channel message with itself,
// for the JACK MIDI test (tests/jack_midi_test.py):
//
//   midi_echo
//
// Starts the ports as the program does (startMidi), then runs the main
// thread's side of the window's idle handler with no window and no sound
// file: it sleeps on the control queue's eventfd with no timeout, so a
// message comes back only if its arrival woke the thread. Each message is
// printed as "echo: in HEX MICROS" and sent back unchanged; a controller
// connected to the in or the out port is printed as "echo: connected" and answered with
// the marker CC 127 = 127 on channel 16.
#include "app/setup.h"
#include "input/control_queue.h"
#include "input/midi.h"
#include "input/midi_port.h"

#include <cinttypes>
#include <cstdio>
#include <poll.h>

constexpr MidiMessage kMarker = {{0xBF, 0x7F, 0x7F}, 3, 0};

static void echo(const MidiMessage& message)
{
    printf("echo: in");
    for (int i = 0; i < message.size; i++)
        printf(" %02x", message.bytes[i]);
    printf(" %" PRId64 "\n", message.micros);
    if (midiSendHook == nullptr || !midiSendHook(message))
        printf("echo: cannot send\n");
}

static void connected()
{
    printf("echo: connected\n");
    if (midiSendHook == nullptr || !midiSendHook(kMarker))
        printf("echo: cannot send\n");
}

int main()
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    startUp(nullptr);
    midiMessageHook = echo;
    midiConnectHook = connected;
    startMidi();
    printf("echo: ready\n");
    pollfd wake = {controlWakeDescriptor(), POLLIN, 0};
    for (;;) {
        poll(&wake, 1, -1);
        serveControlRequests();
    }
}
