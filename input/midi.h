// SPDX-License-Identifier: GPL-3.0-or-later
// One MIDI message as it travels between the ports (JACK MIDI, or the ALSA
// sequencer where there is no JACK: input/midi_port.*) and what a person bound
// it to (input/midi_map.*). The ports set the send hook; the map sets the
// other two. Main thread only, each of them.
#pragma once

#include <cstdint>

// A channel message, up to three bytes. Clock and other system messages are
// kept out of the map by the ports.
struct MidiMessage {
    uint8_t bytes[3] = {0, 0, 0};
    uint8_t size = 0;
    int64_t micros = 0;    // CLOCK_MONOTONIC microseconds when it reached the port
};

// Each message that arrived, in order; nullptr drops them.
extern void (*midiMessageHook)(const MidiMessage& message);
// A controller connected to the in or the out port: the lights go out whole.
extern void (*midiConnectHook)();
// Sends on the out port; false when there is none or its ring is full.
extern bool (*midiSendHook)(const MidiMessage& message);
