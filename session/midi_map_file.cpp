// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI map as JSON (nlohmann-json), and its file. Reading checks every
// field against the action table before any binding is believed.
#include "session/midi_map_file.h"

#include "core/state.h"
#include "input/actions.h"
#include "input/midi_map.h"
#include "session/session_store.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

using nlohmann::json;

constexpr int kChannels = 16;
constexpr int kDataMost = 127;
constexpr int kFourteenBitNumbers = 32;   // MSBs 0 to 31

static const char* const controlNames[] = {"note", "cc", "cc14", "program"};
static const char* const modeNames[] = {"press", "toggle", "momentary", "absolute", "relative"};

// Hands out the same arrays the reader and writer use, so a name's position is its enum value:
// reordering either array changes what every stored file means.
std::span<const char* const> midiControlNames()
{
    return controlNames;
}

std::span<const char* const> midiModeNames()
{
    return modeNames;
}

std::string midiMapPath()
{
    // A session manager's folder, set by the NSM open, takes precedence. XDG_CONFIG_HOME counts
    // only when it is an absolute path; with HOME unset too, the path falls back to
    // ./.config/dovimar/midi-map.json, relative to the working directory.
    if (!managedFolder.empty())
        return managedFolder + "/midi-map.json";
    const char* config = getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = getenv("HOME");
        base = std::string(home != nullptr ? home : ".") + "/.config";
    }
    return base + "/dovimar/midi-map.json";
}

// The channel is written 1-based. A key binding writes only its key, never values or a range.
// "low" and "high" appear only for the two knob modes. nsm.cpp compares this text as a whole to
// tell a changed map, so equal bindings must give equal text.
std::string midiMapToJson(const std::vector<MidiBinding>& bindings)
{
    json list = json::array();
    for (const MidiBinding& b : bindings) {
        json entry = {{"control", controlNames[static_cast<int>(b.control)]},
                      {"channel", b.channel + 1},
                      {"number", b.number},
                      {"press", b.longPress ? "long" : "short"},
                      {"mode", modeNames[static_cast<int>(b.mode)]}};
        if (b.action.empty()) {
            entry["key"] = midiKeyName(b.key, b.specialKey);
        } else {
            entry["action"] = b.action;
            if (b.voiceAction)
                entry["voice"] = b.voice;
            if (b.valueCount > 0)
                entry["values"] = std::vector<double>(b.values, b.values + b.valueCount);
            if (b.mode == MidiMode::absolute || b.mode == MidiMode::relative) {
                entry["low"] = b.low;
                entry["high"] = b.high;
            }
        }
        list.push_back(entry);
    }
    const json map = {{"format", kMidiMapFormat}, {"version", kMidiMapVersion}, {"bindings", list}};
    return map.dump(2) + "\n";
}

// ---- Reading: each helper sets *why and returns false on the first fault.

static bool wholeNumber(const json& entry, const char* name, int low, int high, int* value, std::string* why)
{
    // Accepts a JSON integer of either sign kind and checks it inclusively: with channel limits 1
    // and 16, 0 and 17 are both refused, and 3.0 is refused as not whole.
    if (!entry.contains(name) || !entry[name].is_number_integer()) {
        *why = std::string("\"") + name + "\" is missing or not a whole number";
        return false;
    }
    const int64_t number = entry[name].get<int64_t>();
    if (number < low || number > high) {
        *why = std::string("\"") + name + "\" out of range";
        return false;
    }
    *value = static_cast<int>(number);
    return true;
}

static bool named(const json& entry, const char* name, std::span<const char* const> names, int* index,
                  std::string* why)
{
    if (!entry.contains(name) || !entry[name].is_string()) {
        *why = std::string("\"") + name + "\" is missing or not a string";
        return false;
    }
    const std::string text = entry[name].get<std::string>();
    // The match is exact and case-sensitive; the index returned is the name's position in names.
    for (size_t i = 0; i < names.size(); i++) {
        if (text == names[i]) {
            *index = static_cast<int>(i);
            return true;
        }
    }
    *why = std::string("unknown ") + name + " \"" + text + "\"";
    return false;
}

static bool number(const json& entry, const char* name, double* value, std::string* why)
{
    // An integer or a fractional number is taken, read as a double.
    if (!entry.contains(name) || !entry[name].is_number() || !std::isfinite(entry[name].get<double>())) {
        *why = std::string("\"") + name + "\" is missing or not a number";
        return false;
    }
    *value = entry[name].get<double>();
    return true;
}

static bool switchRow(const ActionRow& row)
{
    // A switch is an action taking one integer whose range is exactly 0 to 1.
    return strcmp(row.types, "i") == 0 && row.low == 0 && row.high == 1;
}

static bool readTarget(const json& entry, MidiBinding* b, std::string* why)
{
    const bool knob = b->mode == MidiMode::absolute || b->mode == MidiMode::relative;
    // The two presence flags are equal when both fields are given or neither is, and either case
    // is refused.
    if (entry.contains("key") == entry.contains("action")) {
        *why = "a binding has an \"action\" or a \"key\", one of them";
        return false;
    }
    if (entry.contains("key")) {
        if (!entry["key"].is_string() || !midiKeyFromName(entry["key"].get<std::string>(), &b->key, &b->specialKey)) {
            *why = "\"key\" names no key";
            return false;
        }
        if (b->mode != MidiMode::press) {
            *why = "a key is bound in mode \"press\"";
            return false;
        }
        return true;
    }
    if (!entry["action"].is_string()) {
        *why = "\"action\" is not a string";
        return false;
    }
    b->action = entry["action"].get<std::string>();
    // The presence of "voice" decides which kind of action is looked up, so the same name may be
    // found with a voice and not without one.
    b->voiceAction = entry.contains("voice");
    const ActionRow* row = actionNamed(b->action.c_str(), b->voiceAction);
    if (row == nullptr) {
        *why = "no action \"" + b->action + "\"" + (b->voiceAction ? " of a voice" : " without a voice");
        return false;
    }
    if (b->voiceAction) {
        // The range check lets through negatives between kSelectedVoice and -1; the next test
        // keeps only kEveryVoice and kSelectedVoice among them.
        if (!wholeNumber(entry, "voice", kSelectedVoice, kMaxOpuloids - 1, &b->voice, why))
            return false;
        if (b->voice < 0 && b->voice != kEveryVoice && b->voice != kSelectedVoice) {
            *why = "\"voice\" is an index, -1 (every voice) or -3 (the selected one)";
            return false;
        }
    }
    // One type letter per value the action takes, so "i" means one value.
    const int takes = static_cast<int>(strlen(row->types));
    // A press needs "values" only when the action takes some, and then exactly that many. They are
    // stored first, then checked together by checkActionValues.
    if (b->mode == MidiMode::press) {
        if (!entry.contains("values") && takes == 0)
            return true;
        if (!entry.contains("values") || !entry["values"].is_array() || static_cast<int>(entry["values"].size()) != takes) {
            *why = "\"values\" must give " + std::to_string(takes) + " numbers to " + b->action;
            return false;
        }
        for (int k = 0; k < takes; k++) {
            if (!entry["values"][k].is_number()) {
                *why = "\"values\" must be numbers";
                return false;
            }
            b->values[k] = entry["values"][k].get<double>();
        }
        b->valueCount = takes;
        if (const char* refused = checkActionValues(*row, b->values, takes)) {
            *why = std::string("\"values\": ") + refused;
            return false;
        }
        return true;
    }
    // Toggle and momentary read no values; the action must be an on/off switch.
    if (!knob) {
        if (!switchRow(*row)) {
            *why = b->action + " is not a switch to toggle";
            return false;
        }
        return true;
    }
    if (takes != 1 || row->read == nullptr) {
        *why = b->action + " takes no single value for a knob";
        return false;
    }
    // A CC suits either knob mode, a 14-bit CC only absolute, and a note or a program change
    // neither.
    if (b->control != MidiControl::cc && (b->control != MidiControl::cc14 || b->mode == MidiMode::relative)) {
        *why = "a knob is a CC (absolute or relative) or a 14-bit CC (absolute)";
        return false;
    }
    if (!number(entry, "low", &b->low, why) || !number(entry, "high", &b->high, why))
        return false;
    // The knob's span must be strictly increasing and within the action's own range, so low equal
    // to high is refused.
    if (b->low >= b->high || b->low < row->low || b->high > row->high) {
        *why = "\"low\" and \"high\" must lie in order within " + b->action + "'s range";
        return false;
    }
    return true;
}

static bool readBinding(const json& entry, MidiBinding* b, std::string* why)
{
    if (!entry.is_object()) {
        *why = "a binding is not an object";
        return false;
    }
    int control, mode, channel;
    if (!named(entry, "control", controlNames, &control, why) || !named(entry, "mode", modeNames, &mode, why) ||
        !wholeNumber(entry, "channel", 1, kChannels, &channel, why))
        return false;
    b->control = static_cast<MidiControl>(control);
    b->mode = static_cast<MidiMode>(mode);
    b->channel = channel - 1;
    // A 14-bit CC is named by its MSB controller, 0 to 31; every other control by a 7-bit number,
    // 0 to 127.
    const int most = b->control == MidiControl::cc14 ? kFourteenBitNumbers - 1 : kDataMost;
    if (!wholeNumber(entry, "number", 0, most, &b->number, why))
        return false;
    // When "press" is absent, longPress keeps the value the MidiBinding starts with.
    if (entry.contains("press")) {
        const json& press = entry["press"];
        if (!press.is_string() || (press != "short" && press != "long")) {
            *why = "\"press\" is \"short\" or \"long\"";
            return false;
        }
        b->longPress = press == "long";
    }
    // Checked after "press" is read and before the target, so a knob with a long press fails here
    // whatever its action.
    if (b->longPress && (b->mode == MidiMode::absolute || b->mode == MidiMode::relative)) {
        *why = "a knob has no long press";
        return false;
    }
    return readTarget(entry, b, why);
}

bool midiMapFromJson(const std::string& text, std::vector<MidiBinding>* bindings, std::string* why)
{
    // Parsed with exceptions off, so malformed text comes back discarded instead of throwing.
    const json map = json::parse(text, nullptr, false);
    if (map.is_discarded() || !map.is_object()) {
        *why = "not JSON";
        return false;
    }
    if (!map.contains("format") || map["format"] != kMidiMapFormat) {
        *why = std::string("not a MIDI map (\"format\" is not \"") + kMidiMapFormat + "\")";
        return false;
    }
    if (!map.contains("version") || map["version"] != kMidiMapVersion) {
        *why = "a version other than " + std::to_string(kMidiMapVersion);
        return false;
    }
    // Capping the count before reading bounds the duplicate scan below, which compares each
    // binding with all earlier ones.
    if (!map.contains("bindings") || !map["bindings"].is_array() ||
        map["bindings"].size() > static_cast<size_t>(kMidiMostBindings)) {
        *why = "\"bindings\" is missing, not a list or longer than " + std::to_string(kMidiMostBindings);
        return false;
    }
    std::vector<MidiBinding> read;
    // The first faulty binding ends the read, its 0-based index prefixed to the reason (the third
    // entry gives "binding 2: ..."). *bindings is replaced only when every entry passes.
    for (const json& entry : map["bindings"]) {
        MidiBinding b;
        if (!readBinding(entry, &b, why)) {
            *why = "binding " + std::to_string(read.size()) + ": " + *why;
            return false;
        }
        for (const MidiBinding& other : read) {
            if (sameMidiControl(other, b)) {
                *why = "binding " + std::to_string(read.size()) + ": a second binding of the same control";
                return false;
            }
        }
        read.push_back(b);
    }
    *bindings = std::move(read);
    return true;
}

// ---- The file.

void loadMidiMap()
{
    // Cleared first, so each failure path below leaves the map empty.
    midiBindings.clear();
    const std::string path = midiMapPath();
    std::ifstream file(path, std::ios::binary);
    // errno tells a missing file, which is silent, from any other open failure, which gets a line.
    if (!file) {
        if (errno != ENOENT)
            printf("MIDI map %s cannot be read: %s; starting with no bindings\n", path.c_str(), strerror(errno));
        // The lights are sent on every path, even with no bindings.
        sendAllMidiLights();
        return;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::string why;
    // The whole file is read before its size is checked; over kMidiMapMaxBytes, or after a failed
    // read, it is treated like text that does not parse.
    if (file.bad() || static_cast<long>(text.str().size()) > kMidiMapMaxBytes) {
        why = file.bad() ? "a read failed" : "larger than a MIDI map can be";
    } else if (midiMapFromJson(text.str(), &midiBindings, &why)) {
        sendAllMidiLights();
        return;
    }
    midiBindings.clear();
    std::string asideWhy;
    // The unreadable file is renamed aside, so a later saveMidiMap does not write over it; an
    // empty name means the rename failed, and asideWhy says why.
    const std::string aside = setSessionAside(path, &asideWhy);
    if (!aside.empty())
        printf("MIDI map %s cannot be read (%s): kept aside as %s; starting with no bindings\n", path.c_str(),
               why.c_str(), aside.c_str());
    else
        printf("MIDI map %s cannot be read (%s), nor kept aside (%s); starting with no bindings\n", path.c_str(),
               why.c_str(), asideWhy.c_str());
    sendAllMidiLights();
}

void saveMidiMap()
{
    std::string why;
    // A failed save only prints a line; midiBindings is left as it was.
    if (!writeFileAtomically(midiMapPath(), midiMapToJson(midiBindings), &why))
        printf("MIDI map: cannot save: %s\n", why.c_str());
}
