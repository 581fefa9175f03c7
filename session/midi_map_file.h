// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI map on disk: the person's bindings (input/midi_bindings.h) as
// versioned JSON, written as a session is (temporary name, fsync, rename)
// and read with every field checked. docs/midi.md describes the format.
// Main thread only.
#pragma once

#include "input/midi_bindings.h"

#include <span>
#include <string>
#include <vector>

constexpr int kMidiMapVersion = 1;
constexpr long kMidiMapMaxBytes = 1 << 20;
constexpr const char* kMidiMapFormat = "dovimar-midi-map";

// In the folder a session manager gave (managedFolder), else
// $XDG_CONFIG_HOME/dovimar/midi-map.json (~/.config when unset).
std::string midiMapPath();

std::string midiMapToJson(const std::vector<MidiBinding>& bindings);
// False with *why for a text that is not a map this version can trust.
bool midiMapFromJson(const std::string& text, std::vector<MidiBinding>* bindings, std::string* why);

// The names the file gives controls and modes, in the enums' order.
std::span<const char* const> midiControlNames();
std::span<const char* const> midiModeNames();

// Reads the map at midiMapPath() into midiBindings and sends every light. No
// file: no bindings, in silence. A file that cannot be read: one line, the
// file renamed aside (session_store.h's setSessionAside), no bindings.
void loadMidiMap();
// Writes midiBindings to midiMapPath(); a line when it cannot. Start-up
// points midiBindingsChanged here.
void saveMidiMap();
