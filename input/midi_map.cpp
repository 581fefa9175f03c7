// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI map at work (see midi_map.h). Switches (notes, program changes,
// CCs bound as switches) keep whether they are held, so that a long press
// can be told from a short one and a momentary binding let go; continuous
// CCs go straight to their row. Main thread only.
#include "input/midi_map.h"

#include "core/help_card.h"
#include "core/state.h"
#include "input/actions.h"
#include "input/control_queue.h"
#include "input/hooks.h"
#include "input/input.h"
#include "input/midi_bindings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>

// Status bytes carry the message kind in the high nibble and the channel in the low one;
// midiMessageArrived masks the channel off with 0xF0 before comparing with these, and sendLight
// ORs it back in.
constexpr uint8_t kNoteOff = 0x80, kNoteOn = 0x90, kControlChange = 0xB0, kProgramChange = 0xC0;
// kFourteenBitMost is 16383, the top of a 14-bit pair made as MSB << 7 | LSB.
constexpr int kSevenBitMost = 127, kFourteenBitMost = (1 << 14) - 1;
constexpr int kLsbOffset = 32;         // a 14-bit CC's LSB is its MSB's number plus 32
// A relative encoder's value 64 is also read as no movement by turnKnob, and values above it count
// down.
constexpr int kPressedFrom = 64;       // a CC at this value or above is a pressed switch
constexpr uint8_t kLightOn = 127, kLightOff = 0;
// In learnt, a CC that sent the same value at least twice running and ended below 16 or above 112
// is bound as a relative encoder, since such an encoder keeps sending one small step value.
constexpr int kLearntRepeats = 2;      // a CC value seen this often running while learning:
constexpr int kRelativeNear = 16;      // ... within this of 0 or 128, a relative encoder

// learnt matches the learnt key and its special flag against this table; a match binds the named
// row, with the voice flag and the continuous flag, instead of the key itself.
static const MidiLearnKey learnKeys[] = {
    {'1', false, "on", true, false},
    {'s', false, "solo", false, false},
    {kKeyEnter, false, "view", false, false},
    {'x', false, "seamless", false, false},
    {kKeySnap, false, "snap", false, false},
    {kKeyRecord, false, "record", false, false},
    {kKeyOverlay, false, "overlay", false, false},
    {kKeyShaped, false, "shaped", false, false},
    {kKeyHelp, false, "help", false, false},
    {kKeyF1, true, "help", false, false},
    {kKeyLight, false, "light", false, false},
    {kKeySpeedDown, false, "speed", true, true},
    {kKeySpeedUp, false, "speed", true, true},
    {kKeySpeedCentDown, false, "speed", true, true},
    {kKeySpeedCentUp, false, "speed", true, true},
    {kKeyTempoDown, false, "tempo", true, true},
    {kKeyTempoUp, false, "tempo", true, true},
    {kKeyPitchDown, false, "pitch", true, true},
    {kKeyPitchUp, false, "pitch", true, true},
    {kKeyUp, true, "spacing", true, true},
    {kKeyDown, true, "spacing", true, true},
};

// The span views the static table, so it stays valid for the program's whole run.
std::span<const MidiLearnKey> midiLearnKeys()
{
    return learnKeys;
}

// The value at a knob's centre, where a row has a neutral one (speed, tempo,
// pitch as key 0 leaves them; spacing's knob is centred on nothing added).
struct KnobCentre {
    const char* action;
    double centre;
};
// Speed and tempo rest at 1, and pitch and spacing at 0.
static const KnobCentre knobCentres[] = {{"speed", 1}, {"tempo", 1}, {"pitch", 0}, {"spacing", 0}};

// The centre from the table counts only when it lies strictly inside the binding's range;
// otherwise the midpoint is used, e.g. speed bound over 1 to 4 is centred at 2.5, not at 1.
static double knobCentre(const MidiBinding& b)
{
    for (const KnobCentre& k : knobCentres)
        if (b.action == k.action && b.low < k.centre && k.centre < b.high)
            return k.centre;
    return (b.low + b.high) / 2;
}

// A position on the control, 0 to 1, with the control's middle value (64,
// or 8192 of 14 bits) at one half, to a value of the binding's range with
// the row's centre there; and back.
static double knobValue(const MidiBinding& b, double position)
{
    // Each half of the travel is linear on its own side of the centre: with low 0.5, centre 1 and
    // high 4, position 0.25 gives 0.75 and position 0.75 gives 2.5.
    const double centre = knobCentre(b);
    if (position <= 0.5)
        return b.low + (centre - b.low) * position * 2;
    return centre + (b.high - centre) * (position - 0.5) * 2;
}

static double knobPosition(const MidiBinding& b, double value)
{
    const double centre = knobCentre(b);
    // This inverts knobValue. The result is clamped because a value set by other means may lie
    // outside the binding's range.
    const double position = value <= centre ? 0.5 * (value - b.low) / (centre - b.low)
                                            : 0.5 + 0.5 * (value - centre) / (b.high - centre);
    return std::clamp(position, 0.0, 1.0);
}

// For 7 bits the middle is 64, so 32 maps to 0.25, 64 to 0.5 and 127 to 1; for 14 bits the middle
// is 8192.
static double controlPosition(int value, int most)
{
    const int middle = (most + 1) / 2;
    if (value <= middle)
        return 0.5 * value / middle;
    return 0.5 + 0.5 * (value - middle) / (most - middle);
}

// ---- Running a binding.

static double readValues[2 * kMaxOpuloids];

// A row's state as a switch: on when every voice it names is on.
static bool rowIsOn(const ActionRow& row, int voice)
{
    // A read that fails (readAction returns a reason) or that yields no values counts as off, so
    // toggling such a row sends 1.
    int count = 0;
    if (readAction(row, voice, readValues, std::size(readValues), &count) != nullptr || count == 0)
        return false;
    return std::all_of(readValues, readValues + count, [](double v) { return v != 0; });
}

static void run(const ActionRow& row, const MidiBinding& b, const double* values)
{
    // runAction returns a reason on failure, and it is printed beside the binding's row name.
    if (const char* why = runAction(row, b.voice, values))
        printf("MIDI: %s: %s\n", b.action.c_str(), why);
}

// The row is looked up by name at each message, so a binding whose row is not found does nothing.
// Absolute and relative bindings fall to the default case, because controlChanged sends them to
// setKnob and turnKnob instead.
static void act(const MidiBinding& b, bool pressed)
{
    if (b.action.empty()) {
        if (pressed)
            b.specialKey ? runSpecialKey(b.key) : runKey(static_cast<unsigned char>(b.key));
        return;
    }
    const ActionRow* row = actionNamed(b.action.c_str(), b.voiceAction);
    if (row == nullptr)
        return;
    // A single value is passed by address as a one-element array.
    double value;
    switch (b.mode) {
    case MidiMode::press:
        if (pressed)
            run(*row, b, b.values);
        break;
    case MidiMode::toggle:
        if (pressed) {
            // The toggle reads the row's present state and writes its opposite, so changes made by
            // other means are respected.
            value = rowIsOn(*row, b.voice) ? 0 : 1;
            run(*row, b, &value);
        }
        break;
    case MidiMode::momentary:
        // A momentary binding acts on release as well: 1 while held, 0 when let go.
        value = pressed ? 1 : 0;
        run(*row, b, &value);
        break;
    default:
        break;
    }
}

static void setKnob(const MidiBinding& b, double position)
{
    const ActionRow* row = actionNamed(b.action.c_str(), b.voiceAction);
    if (row == nullptr)
        return;
    // The binding's range can exceed the row's (spacing's ±kMidiSpacingKnobMost), so the value is
    // clamped to what the row accepts.
    const double value = std::clamp(knobValue(b, position), row->low, row->high);
    run(*row, b, &value);
}

// A relative encoder's ticks (1 to 63 up, 65 to 127 down: two's complement)
// from where the value now stands. Where the row keeps a grid (whole
// semitones) the position is kept between ticks, so that ticks smaller than
// the grid add up; a change by other means starts it afresh.
struct RelativeKnob {
    int channel, number;
    double position, valueSet;
};
// One entry is kept per channel and CC number. learnt clears the list whenever the bindings
// change.
static std::vector<RelativeKnob> relativeKnobs;

static void turnKnob(const MidiBinding& b, int data)
{
    const ActionRow* row = actionNamed(b.action.c_str(), b.voiceAction);
    // Value 3 gives +3 ticks and value 125 gives 125 - 128 = -3.
    if (row == nullptr || data == 0 || data == kPressedFrom)
        return;
    const int ticks = data < kPressedFrom ? data : data - (kSevenBitMost + 1);
    int count = 0;
    if (readAction(*row, b.voice, readValues, std::size(readValues), &count) != nullptr || count == 0)
        return;
    auto knob = std::find_if(relativeKnobs.begin(), relativeKnobs.end(),
                             [&](const RelativeKnob& k) { return k.channel == b.channel && k.number == b.number; });
    if (knob == relativeKnobs.end())
        knob = relativeKnobs.insert(relativeKnobs.end(), {b.channel, b.number, 0, NAN});
    // If the row's value is no longer the one this knob last set, something else moved it, and the
    // position starts again from that value.
    if (knob->valueSet != readValues[0])
        knob->position = knobPosition(b, readValues[0]);
    // Each tick moves the position by 1/127 of the travel, so 127 ticks sweep from one end to the
    // other.
    knob->position = std::clamp(knob->position + static_cast<double>(ticks) / kMidiRelativeTicksPerRange, 0.0, 1.0);
    setKnob(b, knob->position);
    // The value read back is the one the row actually kept, possibly rounded to its grid.
    // Recording it lets the next tick tell its own setting from a change by other means, while
    // position keeps the fraction that was rounded away.
    if (readAction(*row, b.voice, readValues, std::size(readValues), &count) == nullptr && count > 0)
        knob->valueSet = readValues[0];
}

// ---- Switches held.

struct Held {
    MidiControl control;
    int channel, number;
    int64_t pressMicros;
    bool longDone;
};
// Switches currently pressed, one entry per control. Entries are added at press and removed at
// release, and learnt clears them all.
static std::vector<Held> held;

static bool isSwitch(const MidiBinding& b)
{
    return b.mode != MidiMode::absolute && b.mode != MidiMode::relative;
}

// The first match in listing order wins. Absolute and relative bindings are never switches.
static const MidiBinding* switchBinding(MidiControl control, int channel, int number, bool longPress)
{
    for (const MidiBinding& b : midiBindings)
        if (b.control == control && b.channel == channel && b.number == number && b.longPress == longPress &&
            isSwitch(b))
            return &b;
    return nullptr;
}

// A press or a release of a switch. With a long press bound, the short one
// acts at its release, once it is known to be short.
static void switchMoved(MidiControl control, int channel, int number, bool pressed, int64_t micros)
{
    // One control can carry both a short-press and a long-press binding; they are told apart by
    // how long the switch is held.
    const MidiBinding* shortPress = switchBinding(control, channel, number, false);
    const MidiBinding* longPress = switchBinding(control, channel, number, true);
    if (shortPress == nullptr && longPress == nullptr)
        return;
    auto it = std::find_if(held.begin(), held.end(), [&](const Held& h) {
        return h.control == control && h.channel == channel && h.number == number;
    });
    if (pressed) {
        // A second press with no release between them is ignored.
        if (it != held.end())
            return;   // still held: a repeat
        held.push_back({control, channel, number, micros, false});
        // With no long press bound there is nothing to wait for, so the short binding acts at
        // once.
        if (longPress == nullptr && shortPress != nullptr)
            act(*shortPress, true);
        return;
    }
    if (it == held.end())
        return;
    // The entry is copied first because erasing it invalidates the iterator.
    const Held was = *it;
    held.erase(it);
    // Without a long press, the release matters only to momentary bindings; act ignores releases
    // for press and toggle.
    if (longPress == nullptr) {
        if (shortPress != nullptr)
            act(*shortPress, false);
        return;
    }
    // runHeldMidiPresses already fired the long press while the switch was held, so the release
    // does nothing more.
    if (was.longDone)
        return;
    // A long hold that ends before any cycle noticed it still counts as long; here each binding
    // gets its press and release together at the release.
    if (micros - was.pressMicros > kMidiLongPressMicros) {
        act(*longPress, true);
        act(*longPress, false);
    } else if (shortPress != nullptr) {
        act(*shortPress, true);
        act(*shortPress, false);
    }
}

// Called by midiMapCycle. A long press fires while still held, at the first cycle more than
// kMidiLongPressMicros after the press, and longDone keeps it from firing again.
void runHeldMidiPresses(int64_t nowMicros)
{
    for (Held& h : held) {
        if (h.longDone || nowMicros - h.pressMicros <= kMidiLongPressMicros)
            continue;
        const MidiBinding* longPress = switchBinding(h.control, h.channel, h.number, true);
        if (longPress == nullptr)
            continue;
        h.longDone = true;
        act(*longPress, true);
    }
}

// ---- Continuous controls.

// 14-bit pairs' last halves, by channel and MSB number.
static int msbs[16][kLsbOffset], lsbs[16][kLsbOffset];

// One CC can drive several bindings. Every continuous binding on it is updated, but all switch
// bindings on it are noted and handled with a single switchMoved after the loop.
static void controlChanged(int channel, int number, int data, int64_t micros)
{
    bool switchBound = false;
    for (const MidiBinding& b : midiBindings) {
        if (b.channel != channel)
            continue;
        if (b.control == MidiControl::cc && b.number == number) {
            if (b.mode == MidiMode::absolute)
                setKnob(b, controlPosition(data, kSevenBitMost));
            else if (b.mode == MidiMode::relative)
                turnKnob(b, data);
            else
                switchBound = true;
        } else if (b.control == MidiControl::cc14 && (b.number == number || b.number + kLsbOffset == number)) {
            // The MSB comes first, the LSB after it; either one moves the value.
            if (b.number == number)
                msbs[channel][b.number] = data;
            else
                lsbs[channel][b.number] = data;
            // Either half updates the stored pair, so MSB 64 with LSB 0 gives 8192, position 0.5.
            // A 14-bit switch reacts only to its MSB.
            if (!isSwitch(b))
                setKnob(b, controlPosition(msbs[channel][b.number] << 7 | lsbs[channel][b.number],
                                           kFourteenBitMost));
            else if (b.number == number)
                switchMoved(MidiControl::cc14, channel, number, data >= kPressedFrom, micros);
        }
    }
    if (switchBound)
        switchMoved(MidiControl::cc, channel, number, data >= kPressedFrom, micros);
}

// ---- MIDI learn.

static void learnt()
{
    // The target's fields are combined with the control, press length included, taken from the
    // learn state.
    MidiLearnState& s = midiLearnState;
    MidiBinding b = s.target;
    b.control = s.control.control;
    b.channel = s.control.channel;
    b.number = s.control.number;
    b.longPress = s.control.longPress;
    const bool knob = b.control == MidiControl::cc || b.control == MidiControl::cc14;
    if (b.action.empty()) {
        for (const MidiLearnKey& k : learnKeys) {
            // Continuous keys are skipped unless the control is a CC or a 14-bit pair; a note then
            // binds the key itself, stepping as the key does.
            if (k.key != b.key || k.special != b.specialKey || (k.continuous && !knob))
                continue;
            b.action = k.action;
            b.voiceAction = k.voice;
            // A row bound from a key acts on the selected voice and toggles unless it is
            // continuous.
            b.voice = kSelectedVoice;
            b.mode = MidiMode::toggle;
            if (k.continuous) {
                // Only a plain 7-bit CC can be taken as relative; every 14-bit pair is absolute.
                const bool relative = b.control == MidiControl::cc && s.repeats >= kLearntRepeats &&
                                      (s.lastValue < kRelativeNear || s.lastValue > kSevenBitMost + 1 - kRelativeNear);
                b.mode = relative ? MidiMode::relative : MidiMode::absolute;
                // Knobs have no press length.
                b.longPress = false;
                const ActionRow* row = actionNamed(k.action, k.voice);
                b.low = row->low;
                b.high = row->high;
                // Spacing's knob sweeps a fixed range rather than the whole of the row's.
                if (b.action == "spacing") {
                    b.low = -kMidiSpacingKnobMost;
                    b.high = kMidiSpacingKnobMost;
                }
            }
            break;
        }
    }
    // Learn ends and its state is reset before storing, so it also ends when the binding limit
    // refuses the new binding.
    midiLearning = false;
    midiLearnState = MidiLearnState{};
    // A binding for the same control and press length replaces the old one in its place in the
    // listing, so the limit is not checked for a replacement.
    auto same = std::find_if(midiBindings.begin(), midiBindings.end(),
                             [&](const MidiBinding& other) { return sameMidiControl(other, b); });
    if (same != midiBindings.end()) {
        printf("MIDI: %s (replaces %s)\n", midiBindingText(b).c_str(), midiBindingText(*same).c_str());
        *same = b;
    } else if (static_cast<int>(midiBindings.size()) >= kMidiMostBindings) {
        printf("MIDI: no binding made: %d bindings at most\n", kMidiMostBindings);
        return;
    } else {
        printf("MIDI: %s\n", midiBindingText(b).c_str());
        midiBindings.push_back(b);
    }
    // Held switches and relative positions refer to the old bindings, so both are dropped.
    relativeKnobs.clear();
    held.clear();
    if (midiBindingsChanged)
        midiBindingsChanged();
}

static void learnControl(MidiControl control, int channel, int number, int data, bool pressed, int64_t micros)
{
    MidiLearnState& s = midiLearnState;
    const MidiBinding& seen = s.control;
    // A CC message also counts as the same control when it is either half of a 14-bit pair already
    // learnt.
    const bool same = s.controlSeen && seen.channel == channel &&
                      (seen.control == control ? seen.number == number
                                               : seen.control == MidiControl::cc14 && control == MidiControl::cc &&
                                                     (number == seen.number || number == seen.number + kLsbOffset));
    // Once a pair is known, its further messages change nothing; learnTarget binds it when the
    // target comes.
    if (same && seen.control == MidiControl::cc14)
        return;
    // A CC's LSB just after its MSB: the two are one 14-bit control.
    if (s.controlSeen && control == MidiControl::cc && seen.control == MidiControl::cc && seen.channel == channel &&
        seen.number < kLsbOffset && number == seen.number + kLsbOffset) {
        s.control.control = MidiControl::cc14;
        return;
    }
    // A note release for a control not yet seen is ignored.
    if (!same && control == MidiControl::note && !pressed)
        return;   // the release of a note pressed before learn began
    // A different control replaces the one being learnt and starts its press timing and repeat
    // count afresh.
    if (!same) {
        s.control = MidiBinding{};
        s.control.control = control;
        s.control.channel = channel;
        s.control.number = number;
        s.controlSeen = true;
        s.held = false;
        s.repeats = 0;
        s.lastValue = -1;
    }
    if (control == MidiControl::cc) {
        // Values 1, 1, 1 give repeats 0, 1, 2, reaching kLearntRepeats at the third.
        s.repeats = data == s.lastValue ? s.repeats + 1 : 0;
        s.lastValue = data;
    }
    if (pressed && !s.held) {
        s.held = true;
        s.pressMicros = micros;
    } else if (!pressed && s.held) {
        s.held = false;
        // The press length is known only at release: held longer than kMidiLongPressMicros means a
        // long-press binding.
        s.control.longPress = micros - s.pressMicros > kMidiLongPressMicros;
    }
    if (!s.targetSeen)
        return;
    // With the target known, a switch is bound at its release (its length
    // then known), a knob at once.
    bool knobTarget = false;
    // A continuous target on a CC is bound at once, since a knob is never released the way a
    // switch is.
    if (s.target.action.empty() && control == MidiControl::cc)
        for (const MidiLearnKey& k : learnKeys)
            knobTarget |= k.key == s.target.key && k.special == s.target.specialKey && k.continuous;
    // A CC below 64 and a program change count as not held, so they are bound as soon as the
    // target is known.
    if (!s.held || knobTarget)
        learnt();
}

// Control and target may come in either order; whichever comes second completes the binding.
static void learnTarget(const MidiBinding& target)
{
    midiLearnState.target = target;
    midiLearnState.targetSeen = true;
    if (midiLearnState.controlSeen)
        learnt();
}

void midiLearnKey(int key, bool special)
{
    // The learn key itself cannot be a target, since it cancels learn.
    if (!midiLearning || (!special && key == kKeyMidiLearn))
        return;
    MidiBinding target;
    target.key = key;
    target.specialKey = special;
    learnTarget(target);
}

void midiLearnClick(bool picksBars)
{
    if (!midiLearning)
        return;
    MidiBinding target;
    if (picksBars) {
        // The second click of a loop, with both its bars set.
        const opuloid* op = opuloidAt(selectedOp);
        // Only a loop with a start bar and a stop bar past it can be bound; otherwise the click is
        // no target.
        if (!firstClick || op == nullptr || op->stBar < 0 || op->stpBar <= op->stBar)
            return;
        target.action = "loop";
        target.voiceAction = true;
        target.voice = selectedOp;
        // The loop's two bars become the values the binding gives at each press, for the voice
        // selected now.
        target.valueCount = 2;
        target.values[0] = op->stBar;
        target.values[1] = op->stpBar;
    } else {
        target.action = "select";
        target.valueCount = 1;
        // The select binding gives the index of the voice selected now.
        target.values[0] = selectedOp;
    }
    learnTarget(target);
}

// ---- Messages.

void midiMessageArrived(const MidiMessage& message)
{
    // Messages shorter than two bytes are dropped; a two-byte message such as a program change
    // gets data 0.
    if (message.size < 2)
        return;
    const int kind = message.bytes[0] & 0xF0, channel = message.bytes[0] & 0x0F;
    const int number = message.bytes[1] & 0x7F, data = message.size > 2 ? message.bytes[2] & 0x7F : 0;
    if (midiLearning) {
        // While learn waits, messages only feed learn and run nothing. A note-on with velocity 0
        // counts as a release.
        if (kind == kNoteOn || kind == kNoteOff)
            learnControl(MidiControl::note, channel, number, data, kind == kNoteOn && data > 0, message.micros);
        else if (kind == kControlChange)
            learnControl(MidiControl::cc, channel, number, data, data >= kPressedFrom, message.micros);
        else if (kind == kProgramChange)
            learnControl(MidiControl::program, channel, number, 0, false, message.micros);
        return;
    }
    if (kind == kNoteOn || kind == kNoteOff) {
        switchMoved(MidiControl::note, channel, number, kind == kNoteOn && data > 0, message.micros);
    } else if (kind == kControlChange) {
        controlChanged(channel, number, data, message.micros);
    } else if (kind == kProgramChange) {
        // A program change has no release, so it is pressed and released at once; with a long
        // press bound, the short one acts.
        switchMoved(MidiControl::program, channel, number, true, message.micros);
        switchMoved(MidiControl::program, channel, number, false, message.micros);
    }
    // Called after each message that ran, never during learn.
    noteActionsApplied();
}

// ---- Lights.

// A binding that shows its row's state: a short press of a switch row, on a
// note or a CC.
static bool lit(const MidiBinding& b)
{
    // Long presses and program changes show no light, and only toggle and momentary rows have an
    // on or off state to show.
    return !b.longPress && (b.mode == MidiMode::toggle || b.mode == MidiMode::momentary) &&
           b.control != MidiControl::program;
}

struct Light {
    MidiControl control;
    int channel, number;
    int value;   // -1: never sent
};
// Each entry holds what was last sent for the binding at the same index, with its control, so that
// a changed binding can be noticed.
static std::vector<Light> lightsSent;   // parallel to midiBindings

// Returns false without a send hook or when sending fails; the light is then not recorded as sent
// and is tried again at the next cycle.
static bool sendLight(const MidiBinding& b, bool on)
{
    if (midiSendHook == nullptr)
        return false;
    MidiMessage message;
    message.bytes[0] = static_cast<uint8_t>((b.control == MidiControl::note ? kNoteOn : kControlChange) | b.channel);
    message.bytes[1] = static_cast<uint8_t>(b.number);
    message.bytes[2] = on ? kLightOn : kLightOff;
    message.size = 3;
    return midiSendHook(message);
}

static void sendLights(bool all)
{
    // New entries start as never sent, and a shorter binding list truncates the vector.
    lightsSent.resize(midiBindings.size(), {MidiControl::note, -1, -1, -1});
    for (size_t i = 0; i < midiBindings.size(); i++) {
        const MidiBinding& b = midiBindings[i];
        Light& last = lightsSent[i];
        // A different control now at this index resets the entry, so its light is sent again.
        if (last.control != b.control || last.channel != b.channel || last.number != b.number)
            last = {b.control, b.channel, b.number, -1};
        if (!lit(b))
            continue;
        const ActionRow* row = actionNamed(b.action.c_str(), b.voiceAction);
        if (row == nullptr)
            continue;
        const int on = rowIsOn(*row, b.voice) ? 1 : 0;
        // With all set, each lit binding is sent even when unchanged.
        if ((all || on != last.value) && sendLight(b, on))
            last.value = on;
    }
}

void sendAllMidiLights()
{
    sendLights(true);
}

void sendChangedMidiLights()
{
    sendLights(false);
}

void midiControllerConnected()
{
    // A controller just connected has lights in an unknown state, so every one is sent.
    sendAllMidiLights();
}

void midiMapCycle()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Microseconds on the monotonic clock, the same clock the ALSA path uses to stamp messages, so
    // long presses compare like with like.
    runHeldMidiPresses(static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000);
    sendChangedMidiLights();
}

// "0: note 36 channel 1 -> ...", numbered as midi_unbind counts them.
static std::vector<std::string> bindingLines()
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < midiBindings.size(); i++)
        lines.push_back(std::to_string(i) + ": " + midiBindingText(midiBindings[i]));
    return lines;
}

void startMidiMap()
{
    // Wiring the hooks and the cycle makes this file the receiver of every message, connection and
    // control cycle.
    helpCardBindings = bindingLines;
    midiMessageHook = midiMessageArrived;
    midiConnectHook = midiControllerConnected;
    addControlCycle(midiMapCycle);
}
