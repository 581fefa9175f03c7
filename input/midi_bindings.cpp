// SPDX-License-Identifier: GPL-3.0-or-later
// The bindings as data: their listing's text, the names of keys, clearing,
// and the start and end of MIDI learn. Main thread only.
#include "input/midi_bindings.h"

#include "input/hooks.h"

#include <cstdio>

std::vector<MidiBinding> midiBindings;
void (*midiBindingsChanged)() = nullptr;
bool midiLearning = false;
MidiLearnState midiLearnState;

// Keys the map names by a word: those that would be blank or unprintable.
struct KeyName {
    // The word a binding's listing shows for the key and reads back.
    const char* name;
    int key;
    // True for a GLUT special-key code, false for a character: Left (100) and the letter d (100)
    // share a code and differ only here.
    bool special;
};
static const KeyName keyNames[] = {
    {"space", ' ', false}, {"Enter", kKeyEnter, false}, {"Escape", kKeyEscape, false},
    {"Left", kKeyLeft, true}, {"Right", kKeyRight, true}, {"Up", kKeyUp, true},
    {"Down", kKeyDown, true}, {"F1", kKeyF1, true},
};

// Searches the table first, matching code and special flag together: 100 special gives "Left",
// while 100 ordinary falls through to the printable range and gives "d". Any other key outside 33
// to 126, or a special key missing from the table, gives an empty name.
std::string midiKeyName(int key, bool special)
{
    for (const KeyName& name : keyNames)
        if (name.key == key && name.special == special)
            return name.name;
    if (!special && key > ' ' && key < 127)
        return std::string(1, static_cast<char>(key));
    return "";
}

// The inverse of midiKeyName: a table name, else one printable character taken as an ordinary key;
// false leaves key and special untouched.
bool midiKeyFromName(const std::string& text, int* key, bool* special)
{
    for (const KeyName& name : keyNames) {
        if (text == name.name) {
            *key = name.key;
            *special = name.special;
            return true;
        }
    }
    if (text.size() != 1 || text[0] <= ' ' || text[0] >= 127)
        return false;
    *key = text[0];
    *special = false;
    return true;
}

bool sameMidiControl(const MidiBinding& a, const MidiBinding& b)
{
    // Mode, target and range are not compared, so two bindings with different actions on one
    // control count as the same.
    return a.control == b.control && a.channel == b.channel && a.number == b.number && a.longPress == b.longPress;
}

static const char* controlName(MidiControl control)
{
    switch (control) {
    case MidiControl::note: return "note";
    case MidiControl::cc: return "CC";
    case MidiControl::cc14: return "14-bit CC";
    case MidiControl::program: return "program";
    }
    return "";
}

static const char* modeName(MidiMode mode)
{
    switch (mode) {
    case MidiMode::press: return "press";
    case MidiMode::toggle: return "toggle";
    case MidiMode::momentary: return "momentary";
    case MidiMode::absolute: return "absolute";
    case MidiMode::relative: return "relative";
    }
    return "";
}

// Example: a note 60 binding on stored channel 0, pressing key d, reads "note 60 channel 1 -> key
// d, press".
std::string midiBindingText(const MidiBinding& b)
{
    char text[256];
    std::string target;
    // An empty action means the binding presses a key instead of running an action.
    if (b.action.empty()) {
        target = "key " + midiKeyName(b.key, b.specialKey);
    } else {
        target = b.voiceAction ? "voice " + std::to_string(b.voice) + " " + b.action : b.action;
        for (int k = 0; k < b.valueCount; k++) {
            snprintf(text, sizeof text, " %g", b.values[k]);
            target += text;
        }
    }
    std::string how = modeName(b.mode);
    // Only absolute and relative modes carry a range, so only they print theirs.
    if (b.mode == MidiMode::absolute || b.mode == MidiMode::relative) {
        snprintf(text, sizeof text, " %g to %g", b.low, b.high);
        how += text;
    }
    snprintf(text, sizeof text, "%s %d channel %d%s -> %s, %s", controlName(b.control), b.number, b.channel + 1,
             b.longPress ? " long" : "", target.c_str(), how.c_str());
    return text;
}

static void bindingsChanged()
{
    if (midiBindingsChanged)
        midiBindingsChanged();
}

void clearMidiBinding(int index)
{
    // An index out of range does nothing: no line is printed and no listener is told.
    if (index < 0 || index >= static_cast<int>(midiBindings.size()))
        return;
    // Printed before erasing, while the binding's text can still be read.
    printf("MIDI: cleared %s\n", midiBindingText(midiBindings[index]).c_str());
    midiBindings.erase(midiBindings.begin() + index);
    bindingsChanged();
}

void clearMidiBindings()
{
    // Counts before clearing, and tells the listener even when the list was already empty.
    printf("MIDI: cleared every binding (%zu)\n", midiBindings.size());
    midiBindings.clear();
    bindingsChanged();
}

void startMidiLearn()
{
    // A learn left half done earlier does not carry over into this one.
    midiLearnState = MidiLearnState{};
    midiLearning = true;
    printf("%s\n", kMidiLearnLine);
}

void cancelMidiLearn()
{
    midiLearnState = MidiLearnState{};
    // The cancelled line is printed only when a learn was running; state and flag are reset either
    // way.
    if (midiLearning)
        printf("MIDI learn cancelled\n");
    midiLearning = false;
}
