// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/midi.h"

// All three stay null until the ports or the map point them at their functions.
void (*midiMessageHook)(const MidiMessage& message) = nullptr;
void (*midiConnectHook)() = nullptr;
bool (*midiSendHook)(const MidiMessage& message) = nullptr;
