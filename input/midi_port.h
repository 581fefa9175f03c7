// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI ports. In JACK mode (DOVIMAR_AUDIO=jack) they are dovimar:midi_in
// and dovimar:midi_out of the program's own JACK client (output/device_jack.h);
// otherwise the ALSA sequencer client "Dovimar" with the ports midi_in and
// midi_out, through RtMidi, which this file alone includes. Either way the
// channel messages that come in reach the main thread in order, woken through
// the control queue's eventfd, and go to midiMessageHook (input/midi.h), a
// controller connected to the JACK port goes to midiConnectHook, and
// midiSendHook sends on the out port.
#pragma once

// Main thread, once, after start-up: opens the ports and sets midiSendHook.
// Where there are none (no sequencer) it prints one line and MIDI stays off.
void startMidi();
