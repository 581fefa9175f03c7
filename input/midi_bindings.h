// SPDX-License-Identifier: GPL-3.0-or-later
// The person's MIDI bindings and MIDI learn's state, as plain data: which
// control (a note, a CC, a 14-bit CC pair, a program change) is bound to what
// (a row of the action table, or a key), and how. input/midi_map.* runs them
// against the messages that arrive, the action table (input/actions.*) lists
// and clears them, session/midi_map_file.* keeps them on disk. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kMidiMostBindings = 512;
// A switch held longer than this is a long press (microseconds).
constexpr int64_t kMidiLongPressMicros = 500'000;
// The key that starts MIDI learn, and cancels it while it waits.
constexpr unsigned char kKeyMidiLearn = 'c';
constexpr const char* kMidiLearnLine = "MIDI learn: move a control, then press the key or click what it should do "
                                       "(c cancels)";

enum class MidiControl { note, cc, cc14, program };
// press: acts at each press (a trigger, a key, a row given its values);
// toggle, momentary: a row that is on (1) or off (0), flipped at each press,
// or on while held; absolute, relative: a CC over a continuous row's range.
enum class MidiMode { press, toggle, momentary, absolute, relative };

struct MidiBinding {
    MidiControl control = MidiControl::note;
    int channel = 0;          // 0 to 15, as in the status byte
    int number = 0;           // note, CC (a 14-bit pair's MSB, 0 to 31) or program
    bool longPress = false;   // bound to a press held past kMidiLongPressMicros
    MidiMode mode = MidiMode::press;
    // The target: a row of the action table by name, or else a key.
    std::string action;       // "" for a key
    bool voiceAction = false;
    int voice = 0;            // an index, or kEveryVoice, kSelectedVoice (input/actions.h)
    int valueCount = 0;       // values given at each press (mode press)
    double values[2] = {0, 0};
    int key = 0;              // a character, or a special key's code
    bool specialKey = false;
    double low = 0, high = 0; // absolute, relative: the row's values at the ends of the control
};

// The bindings, in the order they were made.
extern std::vector<MidiBinding> midiBindings;
// After every change of midiBindings by learn or by a clear: the map is
// saved (set at start-up; null in tests).
extern void (*midiBindingsChanged)();

// The same physical control (and the same press length).
bool sameMidiControl(const MidiBinding& a, const MidiBinding& b);
// "note 36 channel 1 -> voice -3 on, toggle": the listing's line.
std::string midiBindingText(const MidiBinding& binding);
// A key as the map names it: "[", "space", "Up".
std::string midiKeyName(int key, bool special);
bool midiKeyFromName(const std::string& name, int* key, bool* special);

// Clear one (by its place in the listing; nothing for a place without one)
// or every binding. Each prints what it cleared.
void clearMidiBinding(int index);
void clearMidiBindings();

// ---- MIDI learn: waiting for a control and a key or a click, in either order.
extern bool midiLearning;
struct MidiLearnState {
    bool controlSeen = false;
    MidiBinding control;      // the control's fields only
    int64_t pressMicros = 0;  // while a switch is held
    bool held = false;
    int lastValue = -1;       // a CC's last value, and how often it came twice running
    int repeats = 0;
    bool targetSeen = false;
    MidiBinding target;       // the target's fields only
};
extern MidiLearnState midiLearnState;
// Start and cancel print a line each; the overlay shows kMidiLearnLine while
// it waits.
void startMidiLearn();
void cancelMidiLearn();
