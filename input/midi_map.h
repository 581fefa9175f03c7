// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI map at work: each message that arrives runs what its control is
// bound to (input/midi_bindings.h) through the action table, MIDI learn makes
// bindings from a control and a key or a click, and the lights of bound
// switches follow the state. Main thread only: the ports hand each message
// over through the control queue.
#pragma once

#include "input/midi.h"

#include <cstdint>
#include <span>

// A CC turned by one tick of a relative encoder moves its value by this
// part of the binding's range, as one step of a 7-bit knob does.
constexpr int kMidiRelativeTicksPerRange = 127;
// A knob bound to the spacing goal sweeps it over plus and minus this (scene
// units): silent to twice as loud when solo.
constexpr double kMidiSpacingKnobMost = 1.0;

// The keys that learn binds to a row of the action table, not to the key
// itself: switches (a note toggles the row; a CC's value of 64 or more is a
// press) and the steps of a continuous row (a CC drives the row over its range;
// a note steps as the key does).
struct MidiLearnKey {
    int key;
    bool special;
    const char* action;
    bool voice;
    bool continuous;
};
std::span<const MidiLearnKey> midiLearnKeys();

// The hooks of input/midi.h, and the control cycle that sends lights that
// changed and runs long presses held past their time. startMidiMap points
// the hooks at them and adds the cycle.
void midiMessageArrived(const MidiMessage& message);
void midiControllerConnected();
void midiMapCycle();
void startMidiMap();

// At monotonic time nowMicros: long presses held that long act.
void runHeldMidiPresses(int64_t nowMicros);
// The state of every lit binding, sent whether it changed or not; and only
// those that changed since they were last sent.
void sendAllMidiLights();
void sendChangedMidiLights();

// MIDI learn's targets: a key pressed (the keyboard), and a click that made
// a loop or selected a voice (the mouse). Nothing unless learn waits.
void midiLearnKey(int key, bool special);
void midiLearnClick(bool picksBars);
