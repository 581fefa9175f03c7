// SPDX-License-Identifier: GPL-3.0-or-later
// MIDI clock out (`--midi-clock-out`): while Dovimar keeps the clock (the
// internal source, or JACK's timebase master), 24 pulses a beat with start
// and stop on the JACK client's midi_out, each on the frame where it is heard
// (the arithmetic is midiClockMessagesFor, sync/midi_clock.h).
#pragma once

// Main thread, once at start-up: the clock goes out from now on. False, with
// a line, where MIDI is not JACK's.
bool startMidiClockOut();
