// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI map driven by messages given straight to it, with a recorder in
// place of the out port: each kind of control against the action it is
// bound to, MIDI learn (replacing, cancelling, long presses, knobs),
// long and short presses by their arrival times, the lights, the map's file
// (written and read back, refused and set aside), its OSC listing, and
// docs/midi.md against the code.
#include "core/state.h"
#include "core/voice_settings.h"
#include "input/actions.h"
#include "input/hooks.h"
#include "input/input.h"
#include "input/midi.h"
#include "input/midi_bindings.h"
#include "input/midi_map.h"
#include "input/osc.h"
#include "input/osc_message.h"
#include "session/midi_map_file.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// ---- Messages and the recording out port.

constexpr int64_t kMs = 1000;   // microseconds

// Builds a MidiMessage. A program change (status 0xC0–0xCF) is two bytes long; every other message
// here is three. The third byte is written either way but lies outside a two-byte size.
static MidiMessage message(uint8_t status, uint8_t number, uint8_t data, int64_t micros = 0)
{
    MidiMessage m;
    m.bytes[0] = status;
    m.bytes[1] = number;
    m.bytes[2] = data;
    m.size = (status & 0xF0) == 0xC0 ? 2 : 3;
    m.micros = micros;
    return m;
}
// The channel is a 0-based index ORed into the status, so channel 1 gives 0x91. Presses use
// velocity 100.
static MidiMessage noteOn(int note, int64_t micros = 0, int channel = 0) { return message(0x90 | channel, note, 100, micros); }
static MidiMessage noteOff(int note, int64_t micros = 0, int channel = 0) { return message(0x80 | channel, note, 0, micros); }
static MidiMessage cc(int number, int value, int channel = 0) { return message(0xB0 | channel, number, value); }
static MidiMessage program(int number) { return message(0xC0, number, 0); }

// Feeds the map directly, as if the message had come in on the in port.
static void send(const MidiMessage& m)
{
    midiMessageArrived(m);
}

// Everything the map sends out, in order, with recordLight installed as midiSendHook. Returning
// true reports each send as having gone.
static std::vector<MidiMessage> lights;
static bool recordLight(const MidiMessage& m)
{
    lights.push_back(m);
    return true;
}

// Status in hex, then number and value in decimal, for example "b0 20 127".
static std::string lightText(const MidiMessage& m)
{
    char text[32];
    snprintf(text, sizeof text, "%02x %d %d", m.bytes[0], m.bytes[1], m.bytes[2]);
    return text;
}

// Empties the record, so each check sees only what was sent since the previous one.
static std::vector<std::string> lightTexts()
{
    std::vector<std::string> texts;
    for (const MidiMessage& m : lights)
        texts.push_back(lightText(m));
    lights.clear();
    return texts;
}

// For absolute and relative modes, the range is copied from the action's row. actionNamed must
// find a row for those modes.
static MidiBinding binding(MidiControl control, int number, MidiMode mode, const char* action, bool voice = false,
                           int voiceIndex = kSelectedVoice)
{
    MidiBinding b;
    b.control = control;
    b.number = number;
    b.mode = mode;
    b.action = action;
    b.voiceAction = voice;
    b.voice = voiceIndex;
    if (mode == MidiMode::absolute || mode == MidiMode::relative) {
        const ActionRow* row = actionNamed(action, voice);
        b.low = row->low;
        b.high = row->high;
    }
    return b;
}

// A binding to a key press rather than an action. special selects the special-key codes, and mode
// and action keep their defaults.
static MidiBinding keyBinding(MidiControl control, int number, int key, bool special = false)
{
    MidiBinding b;
    b.control = control;
    b.number = number;
    b.key = key;
    b.specialKey = special;
    return b;
}

// mkdtemp fills in the X's in the writable array and returns the created path.
static std::string freshFolder()
{
    char name[] = "/tmp/dovimar-midi-XXXXXX";
    return mkdtemp(name);
}

// Names not starting with a dot, so "." and ".." are skipped. A folder that cannot be opened gives
// an empty list.
static std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = dir ? readdir(dir) : nullptr)
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    if (dir)
        closedir(dir);
    return names;
}

class Midi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two voices at least, since several cases address voice 1.
        while (opuloidCount() < 2)
            createAddedOpuloid();
        for (int v = 0; v < opuloidCount(); v++) {
            opuloid* op = opuloidAt(v);
            op->playing = false;
            op->speed = op->tempo = 1.0f;
            op->pitch = 0.0f;
        }
        // Playback and display hooks are cleared so that actions run without a window or sound.
        selectedOp = 0;
        selected = false;
        solo = false;
        seamless = false;
        midiBindings.clear();
        cancelMidiLearn();
        midiBindingsChanged = nullptr;
        midiSendHook = recordLight;
        lights.clear();
        startPlayback = nullptr;
        requestRedisplay = nullptr;
        runDisplay = nullptr;
        managedFolder.clear();
        // Each test's map file lands in its own new folder under XDG_CONFIG_HOME, at config +
        // "/dovimar/midi-map.json".
        config = freshFolder();
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    void TearDown() override
    {
        // Let every switch go, so that none is held into the next test.
        for (int n = 0; n < 128; n++) {
            // A release at 100 s comes after every press moment these tests use. A CC value of 0
            // lets go of CC switches.
            send(noteOff(n, 100'000'000));
            send(cc(n, 0));
        }
        midiBindings.clear();
        cancelMidiLearn();
        midiSendHook = nullptr;
        unsetenv("XDG_CONFIG_HOME");
        seamless = false;
        solo = false;
        for (int v = 0; v < opuloidCount(); v++) {
            opuloidAt(v)->playing = false;
            opuloidAt(v)->speed = opuloidAt(v)->tempo = 1.0f;
            opuloidAt(v)->pitch = 0.0f;
            opuloidAt(v)->spacingGoal = kStartSpacingGoal;
        }
    }
    std::string config;
};

// ---- Each kind of control against its action.

TEST_F(Midi, EachKindOfControlDrivesItsAction)
{
    // One message and the value read right after it.
    struct Step {
        MidiMessage message;
        double expected;
    };
    // A binding, a reader for the value it drives, and the steps taken in order.
    struct Case {
        const char* name;
        MidiBinding binding;
        double (*value)();
        std::vector<Step> steps;
    };
    auto playing = [] { return static_cast<double>(opuloidAt(0)->playing); };
    auto speed = [] { return static_cast<double>(opuloidAt(0)->speed); };
    // The speed after one semitone step down from 1, which a bound step key must reach in a single
    // press.
    const double semitoneDown = steppedSpeed(1.0f, -kSemitoneCents);
    const Case cases[] = {
        {"note toggles", binding(MidiControl::note, 36, MidiMode::toggle, "on", true), playing,
         {{noteOn(36), 1}, {noteOff(36), 1}, {noteOn(36), 0}, {noteOff(36), 0}, {noteOn(37), 0}}},
        {"note is momentary", binding(MidiControl::note, 36, MidiMode::momentary, "solo"),
         [] { return static_cast<double>(solo); }, {{noteOn(36), 1}, {noteOff(36), 0}}},
        {"a note on with velocity 0 lets go", binding(MidiControl::note, 36, MidiMode::momentary, "solo"),
         [] { return static_cast<double>(solo); }, {{noteOn(36), 1}, {message(0x90, 36, 0), 0}}},
        {"channel counts", binding(MidiControl::note, 36, MidiMode::toggle, "on", true), playing,
         {{noteOn(36, 0, 1), 0}, {noteOn(36, 0, 0), 1}}},
        {"a CC switch toggles at 64 and above", binding(MidiControl::cc, 64, MidiMode::toggle, "seamless"),
         [] { return static_cast<double>(seamless); },
         {{cc(64, 127), 1}, {cc(64, 100), 1}, {cc(64, 0), 1}, {cc(64, 64), 0}, {cc(64, 63), 0}}},
        {"absolute CC over the speed's range, neutral in the middle",
         binding(MidiControl::cc, 7, MidiMode::absolute, "speed", true), speed,
         {{cc(7, 0), kSpeedMin}, {cc(7, 64), 1}, {cc(7, 127), kSpeedMax}}},
        {"absolute CC over the tempo's range", binding(MidiControl::cc, 7, MidiMode::absolute, "tempo", true),
         [] { return static_cast<double>(opuloidAt(0)->tempo); },
         {{cc(7, 0), kTempoMin}, {cc(7, 64), 1}, {cc(7, 127), kTempoMax}}},
        {"relative CC: ticks up and down, held at the ends",
         binding(MidiControl::cc, 16, MidiMode::relative, "pitch", true),
         [] { return static_cast<double>(opuloidAt(0)->pitch); },
         // A tick is 12/63.5 semitones: whole semitones only once they add up.
         {{cc(16, 1), 0}, {cc(16, 1), 0}, {cc(16, 1), 1}, {cc(16, 10), 2}, {cc(16, 65), -9},
          {cc(16, 65), kPitchMin + 0.0}, {cc(16, 63), 0}, {cc(16, 63), kPitchMax + 0.0}}},
        {"14-bit CC: the LSB refines the MSB", binding(MidiControl::cc14, 1, MidiMode::absolute, "speed", true),
         speed,
         // 14 bits: 8192 is the middle, 16383 the top.
         {{cc(1, 64), 1}, {cc(33, 0), 1}, {cc(33, 64), steppedSpeed(1.0f + 3.0f * 64 / 8191, 0)},
          {cc(33, 127), steppedSpeed(1.0f + 3.0f * 127 / 8191, 0)}, {cc(1, 127), kSpeedMax},
          {cc(1, 0), steppedSpeed(0.25f + 0.75f * 127 / 8192, 0)}, {cc(33, 0), kSpeedMin}}},
        {"program change with its values", [] {
             // Program 5 with value 1 selects voice 1, while program 4 leaves the selection at 0.
             MidiBinding b = binding(MidiControl::program, 5, MidiMode::press, "select");
             b.valueCount = 1;
             b.values[0] = 1;
             return b;
         }(), [] { return static_cast<double>(selectedOp); }, {{program(4), 0}, {program(5), 1}}},
        {"a note presses a step key", keyBinding(MidiControl::note, 40, kKeySpeedDown), speed,
         {{noteOn(40), semitoneDown}, {noteOff(40), semitoneDown}}},
        {"an index of a voice", binding(MidiControl::note, 36, MidiMode::toggle, "on", true, 1),
         [] { return static_cast<double>(opuloidAt(1)->playing); }, {{noteOn(36), 1}}},
    };
    for (const Case& c : cases) {
        // The cases share one TEST_F, so each is reset by hand and its single binding replaces the
        // map.
        SetUp();
        midiBindings = {c.binding};
        int step = 0;
        for (const Step& s : c.steps) {
            send(s.message);
            EXPECT_NEAR(c.value(), s.expected, 1e-6) << c.name << ", step " << step;
            step++;
        }
        TearDown();
    }
}

TEST_F(Midi, ABoundKeyPrintsTheKeysLinesLessItsOwn)
{
    // 'x' is the key that switches seamless looping. Through a binding, its printed lines appear
    // without the "key:" line the keyboard would add.
    midiBindings = {keyBinding(MidiControl::note, 40, 'x')};
    testing::internal::CaptureStdout();
    send(noteOn(40));
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Seamless looping on\n");
    EXPECT_TRUE(seamless);
}

// ---- One pedal: a tap and a hold.

TEST_F(Midi, ALongPressIsBoundApartFromAShortOne)
{
    // A short press and a long press bound to the same note.
    MidiBinding tap = binding(MidiControl::note, 60, MidiMode::toggle, "on", true);
    MidiBinding hold = keyBinding(MidiControl::note, 60, kKeyLeft, true);
    hold.longPress = true;
    midiBindings = {tap, hold};
    // A tap: the voice starts at the release, the selection stays.
    send(noteOn(60, 1000 * kMs));
    EXPECT_FALSE(opuloidAt(0)->playing) << "the short press waits for its release";
    send(noteOff(60, 1200 * kMs));
    EXPECT_TRUE(opuloidAt(0)->playing);
    EXPECT_EQ(selectedOp, 0);
    // Exactly 500 ms is still short.
    send(noteOn(60, 2000 * kMs));
    send(noteOff(60, 2500 * kMs));
    EXPECT_FALSE(opuloidAt(0)->playing);
    EXPECT_EQ(selectedOp, 0);
    // A hold, seen at its release: the next voice, the voice left alone.
    send(noteOn(60, 3000 * kMs));
    send(noteOff(60, 3501 * kMs));
    EXPECT_EQ(selectedOp, 1);
    EXPECT_FALSE(opuloidAt(0)->playing);
    // A hold acts while still held, once, and its release does nothing more.
    selectedOp = 0;
    send(noteOn(60, 4000 * kMs));
    // At 400 ms of holding nothing fires, and at 501 ms it fires. Later checks at 900 ms and at
    // the release add nothing.
    runHeldMidiPresses(4400 * kMs);
    EXPECT_EQ(selectedOp, 0);
    runHeldMidiPresses(4501 * kMs);
    EXPECT_EQ(selectedOp, 1);
    runHeldMidiPresses(4900 * kMs);
    send(noteOff(60, 5000 * kMs));
    EXPECT_EQ(selectedOp, 1);
    EXPECT_FALSE(opuloidAt(0)->playing);
}

// ---- MIDI learn.

TEST_F(Midi, LearnBindsTheNextControlToTheNextKeyAndReplacesItsOldBinding)
{
    keyboardCommand(kKeyMidiLearn);
    EXPECT_TRUE(midiLearning);
    // Pressed and released while learn waits: the control is taken, but its note does nothing.
    send(noteOn(36, 0));
    send(noteOff(36, 100 * kMs));
    EXPECT_TRUE(opuloidAt(0)->playing == false) << "a control does not act while learn waits";
    testing::internal::CaptureStdout();
    keyboardCommand('1');
    fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(midiLearning);
    ASSERT_EQ(midiBindings.size(), 1u);
    EXPECT_EQ(midiBindings[0].action, "on");
    EXPECT_EQ(midiBindings[0].mode, MidiMode::toggle);
    EXPECT_EQ(midiBindings[0].voice, kSelectedVoice);
    // The key's own line comes first, then the new binding, with kSelectedVoice shown as voice -3.
    EXPECT_EQ(printed, "key: 49\nMIDI: note 36 channel 1 -> voice -3 on, toggle\n");
    EXPECT_TRUE(opuloidAt(0)->playing) << "the key still does what it does";

    // The same control again: its binding replaced, not a second one.
    keyboardCommand(kKeyMidiLearn);
    send(noteOn(36, 0));
    send(noteOff(36, 100 * kMs));
    // 's' is the solo key, so the one binding now drives solo in place of "on".
    keyboardCommand('s');
    ASSERT_EQ(midiBindings.size(), 1u);
    EXPECT_EQ(midiBindings[0].action, "solo");
    // A long hold learnt is a binding of its own beside the short one; the
    // key first and the control after it do as well as the other way round.
    keyboardCommand(kKeyMidiLearn);
    keyboardCommand(' ');
    send(noteOn(36, 1000 * kMs));
    EXPECT_TRUE(midiLearning) << "a switch is learnt at its release";
    // 700 ms down, longer than 500 ms, so the learnt binding is a long press.
    send(noteOff(36, 1700 * kMs));
    ASSERT_EQ(midiBindings.size(), 2u);
    EXPECT_TRUE(midiBindings[1].longPress);
    EXPECT_TRUE(midiBindings[1].action.empty());
    EXPECT_EQ(midiBindings[1].key, ' ');
}

TEST_F(Midi, TheLearnKeyCancelsAndNothingIsBound)
{
    keyboardCommand(kKeyMidiLearn);
    // A control already taken is dropped by the cancel, so a later key binds nothing.
    send(noteOn(36));
    testing::internal::CaptureStdout();
    keyboardCommand(kKeyMidiLearn);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "key: 99\nMIDI learn cancelled\n");
    EXPECT_FALSE(midiLearning);
    EXPECT_TRUE(midiBindings.empty());
    keyboardCommand('1');
    EXPECT_TRUE(midiBindings.empty());
}

TEST_F(Midi, ACcLearntOnAStepKeyBindsTheParameterBehindIt)
{
    // CC moves made under learn, the step key pressed after them, and the binding expected from
    // them.
    struct Case {
        std::vector<MidiMessage> moves;
        int key;
        bool special;
        MidiControl control;
        MidiMode mode;
        const char* action;
        double low, high;
    };
    const Case cases[] = {
        {{cc(7, 10), cc(7, 11), cc(7, 12)}, kKeySpeedUp, false, MidiControl::cc, MidiMode::absolute, "speed",
         kSpeedMin, kSpeedMax},
        {{cc(7, 90)}, kKeyTempoDown, false, MidiControl::cc, MidiMode::absolute, "tempo", kTempoMin, kTempoMax},
        {{cc(16, 1), cc(16, 1), cc(16, 1)}, kKeyUp, true, MidiControl::cc, MidiMode::relative, "spacing",
         -kMidiSpacingKnobMost, kMidiSpacingKnobMost},
        {{cc(3, 40), cc(35, 7), cc(3, 41), cc(35, 100)}, kKeyPitchUp, false, MidiControl::cc14, MidiMode::absolute,
         "pitch", kPitchMin, kPitchMax},
        // On a switch's key a CC is a switch.
        {{cc(64, 127), cc(64, 0)}, kKeyLight, false, MidiControl::cc, MidiMode::toggle, "light", 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        startMidiLearn();
        for (const MidiMessage& m : c.moves)
            send(m);
        if (c.special)
            specialKeyCommand(c.key);
        else
            keyboardCommand(static_cast<unsigned char>(c.key));
        ASSERT_EQ(midiBindings.size(), 1u) << c.action;
        const MidiBinding& b = midiBindings[0];
        EXPECT_EQ(b.control, c.control) << c.action;
        // The bound number is always the first move's.
        EXPECT_EQ(b.number, c.moves[0].bytes[1]) << c.action;
        EXPECT_EQ(b.mode, c.mode) << c.action;
        EXPECT_EQ(b.action, c.action);
        if (c.mode == MidiMode::absolute || c.mode == MidiMode::relative) {
            EXPECT_EQ(b.low, c.low) << c.action;
            EXPECT_EQ(b.high, c.high) << c.action;
        }
        TearDown();
    }
}

TEST_F(Midi, AClickLearntBindsTheLoopItMade)
{
    startMidiLearn();
    send(noteOn(50));
    send(noteOff(50));
    selected = true;
    opuloidAt(1)->stBar = 3;
    opuloidAt(1)->stpBar = 9;
    selectedOp = 1;
    // The map reads firstClick as telling a start click from a stop click, and learn waits through
    // the start.
    firstClick = false;   // a start click: the loop is not made yet
    midiLearnClick(true);
    EXPECT_TRUE(midiLearning);
    firstClick = true;    // the stop click
    midiLearnClick(true);
    ASSERT_EQ(midiBindings.size(), 1u);
    // The stop click binds a press that sets the selected voice's loop to its bars, 3 to 9.
    EXPECT_EQ(midiBindingText(midiBindings[0]), "note 50 channel 1 -> voice 1 loop 3 9, press");
    // The bars are reset so that later tests see no loop.
    opuloidAt(1)->stBar = opuloidAt(1)->stpBar = -1;
}

// ---- Lights.

TEST_F(Midi, LightsFollowEveryBoundToggleOnChangeAndAllOnConnect)
{
    MidiBinding pad = binding(MidiControl::note, 36, MidiMode::toggle, "on", true);
    pad.channel = 9;
    MidiBinding button = binding(MidiControl::cc, 20, MidiMode::toggle, "seamless");
    MidiBinding knob = binding(MidiControl::cc, 7, MidiMode::absolute, "speed", true);
    MidiBinding hold = binding(MidiControl::note, 36, MidiMode::toggle, "solo");
    hold.channel = 9;
    hold.longPress = true;
    midiBindings = {pad, button, knob, hold};
    // Only the toggle bindings send a light: the pad, on channel index 9 (status 0x99), and the
    // button. The knob and the long press on the pad's note send none.
    sendChangedMidiLights();
    EXPECT_EQ(lightTexts(), (std::vector<std::string>{"99 36 0", "b0 20 0"})) << "the first state is sent";
    sendChangedMidiLights();
    EXPECT_TRUE(lightTexts().empty()) << "nothing changed";
    // 'x' switches seamless looping on, so only the button's light changes.
    keyboardCommand('x');
    sendChangedMidiLights();
    EXPECT_EQ(lightTexts(), (std::vector<std::string>{"b0 20 127"}));
    // The pad shows the selected voice: another selection, another light.
    opuloidAt(1)->playing = true;
    // The pad drives the selected voice. With voice 1 selected and playing, its light turns on.
    selectVoice(1);
    sendChangedMidiLights();
    EXPECT_EQ(lightTexts(), (std::vector<std::string>{"99 36 127"}));
    // Both messages carry moment 0, so this is a short press: voice 1 is toggled off at the
    // release.
    send(message(0x99, 36, 100));
    send(message(0x89, 36, 0));   // a tap: its long press bound too, it acts at the release
    sendChangedMidiLights();
    EXPECT_EQ(lightTexts(), (std::vector<std::string>{"99 36 0"}));
    // On connecting, every light is sent again, changed or not.
    midiControllerConnected();
    EXPECT_EQ(lightTexts(), (std::vector<std::string>{"99 36 0", "b0 20 127"}));
    // No out port: nothing sent, and the lights go once there is one.
    midiSendHook = nullptr;
    keyboardCommand('x');
    sendChangedMidiLights();
    midiSendHook = recordLight;
    sendChangedMidiLights();
    EXPECT_EQ(lightTexts(), (std::vector<std::string>{"b0 20 0"}));
}

// ---- The file.

TEST_F(Midi, TheMapIsWrittenAndReadBackWhole)
{
    // One binding of each shape for the round trip. They include a loop with two values on voice
    // 2, a 14-bit knob with a narrowed range, a long press on channel index 15, and every voice.
    MidiBinding loop = binding(MidiControl::program, 3, MidiMode::press, "loop", true, 2);
    loop.valueCount = 2;
    loop.values[0] = 4;
    loop.values[1] = 12;
    MidiBinding knob = binding(MidiControl::cc14, 2, MidiMode::absolute, "spacing", true);
    knob.low = -1;
    knob.high = 0.5;
    MidiBinding hold = keyBinding(MidiControl::note, 60, kKeyUp, true);
    hold.longPress = true;
    hold.channel = 15;
    const std::vector<MidiBinding> written = {
        binding(MidiControl::note, 36, MidiMode::toggle, "on", true), binding(MidiControl::cc, 64, MidiMode::momentary, "record"),
        binding(MidiControl::cc, 16, MidiMode::relative, "pitch", true, kEveryVoice), loop, knob, hold,
        keyBinding(MidiControl::note, 61, ' '), binding(MidiControl::note, 62, MidiMode::press, "panic")};
    midiBindings = written;
    saveMidiMap();
    const std::string path = config + "/dovimar/midi-map.json";
    EXPECT_EQ(midiMapPath(), path);
    midiBindings.clear();
    lights.clear();
    // Loading replaces the bindings and sends the whole light state. Here that is the note toggle
    // and the momentary CC 64.
    loadMidiMap();
    ASSERT_EQ(midiBindings.size(), written.size());
    for (size_t i = 0; i < written.size(); i++)
        EXPECT_EQ(midiBindingText(midiBindings[i]), midiBindingText(written[i]));
    // Read back, the map writes the same JSON as the map it came from.
    EXPECT_EQ(midiMapToJson(midiBindings), midiMapToJson(written));
    EXPECT_EQ(lightTexts(), (std::vector<std::string>{"90 36 0", "b0 64 0"})) << "the whole state at load";

    // Under a session manager the map is the session folder's.
    managedFolder = freshFolder();
    EXPECT_EQ(midiMapPath(), managedFolder + "/midi-map.json");
    saveMidiMap();
    EXPECT_EQ(filesIn(managedFolder), std::vector<std::string>{"midi-map.json"});
    managedFolder.clear();
}

TEST_F(Midi, AMapThatCannotBeTrustedIsRefused)
{
    // A map document with the format name, a version (kMidiMapVersion unless one is given) and the
    // given bindings.
    auto map = [](const std::string& bindings, int version = kMidiMapVersion) {
        return "{\"format\": \"dovimar-midi-map\", \"version\": " + std::to_string(version) +
               ", \"bindings\": [" + bindings + "]}";
    };
    const std::string note = R"("control": "note", "channel": 1, "number": 36, )";
    const std::string good = "{" + note + R"("mode": "toggle", "action": "on", "voice": -3})";
    std::vector<MidiBinding> read;
    std::string why;
    // The accepted binding that each refused entry below differs from.
    ASSERT_TRUE(midiMapFromJson(map(good), &read, &why)) << why;
    // Text that is not JSON or not an object, a wrong format or version, an unknown action, a
    // missing or bad voice, ranges outside the action's, a channel or number out of range, a key
    // of two characters or in toggle mode, a negative loop value, an unknown press, and a
    // duplicate control.
    const std::string refused[] = {
        "{",
        "[]",
        R"({"format": "something else", "version": 1, "bindings": []})",
        map(good, 2),
        map("{" + note + R"("mode": "toggle", "action": "nothing", "voice": -3})"),
        map("{" + note + R"("mode": "toggle", "action": "on"})"),                  // a voice row without a voice
        map("{" + note + R"("mode": "toggle", "action": "on", "voice": -2})"),
        map("{" + note + R"("mode": "toggle", "action": "speed", "voice": 0})"),   // not a switch
        map("{" + note + R"("mode": "absolute", "action": "speed", "voice": 0, "low": 0.25, "high": 4})"),
        map(R"({"control": "cc", "channel": 1, "number": 7, "mode": "absolute", "action": "speed", "voice": 0, "low": 0.1, "high": 4})"),
        map(R"({"control": "cc14", "channel": 1, "number": 40, "mode": "absolute", "action": "speed", "voice": 0, "low": 1, "high": 4})"),
        map(R"({"control": "note", "channel": 17, "number": 36, "mode": "press", "key": "x"})"),
        map(R"({"control": "note", "channel": 1, "number": 128, "mode": "press", "key": "x"})"),
        map(R"({"control": "note", "channel": 1, "number": 36, "mode": "press", "key": "xy"})"),
        map(R"({"control": "note", "channel": 1, "number": 36, "mode": "toggle", "key": "x"})"),
        map(R"({"control": "note", "channel": 1, "number": 36, "mode": "press", "action": "loop", "voice": 0, "values": [-1, 2]})"),
        map(R"({"control": "note", "channel": 1, "number": 36, "mode": "press", "press": "longer", "key": "x"})"),
        map(good + "," + good),                                                   // the same control twice
    };
    for (const std::string& text : refused) {
        read.clear();
        EXPECT_FALSE(midiMapFromJson(text, &read, &why)) << text;
        // Each refusal must come with a reason.
        EXPECT_FALSE(why.empty()) << text;
    }
}

TEST_F(Midi, AnUnreadableMapIsKeptAsideWithOneLineAndNoBindings)
{
    const std::string folder = config + "/dovimar";
    mkdir(folder.c_str(), 0700);
    // Cut off after "[": the file is not JSON.
    std::ofstream(folder + "/midi-map.json") << "{\"format\": \"dovimar-midi-map\", \"version\": 1, \"bindings\": [";
    // A binding already loaded, to show that a refused file leaves no bindings at all.
    midiBindings = {binding(MidiControl::note, 36, MidiMode::toggle, "on", true)};
    testing::internal::CaptureStdout();
    loadMidiMap();
    fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(midiBindings.empty());
    const std::vector<std::string> files = filesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    // The file is renamed with a suffix, never deleted, and it is the only file left in the
    // folder.
    EXPECT_EQ(files[0].rfind("midi-map.json.unreadable-", 0), 0u) << files[0];
    EXPECT_EQ(printed, "MIDI map " + folder + "/midi-map.json cannot be read (not JSON): kept aside as " + folder +
                           "/" + files[0] + "; starting with no bindings\n");
    // No map at all: no line, no bindings.
    unlink((folder + "/" + files[0]).c_str());
    testing::internal::CaptureStdout();
    loadMidiMap();
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Midi, LearningSavesTheMap)
{
    // With saveMidiMap as the change hook, each learnt or cleared binding is written at once.
    midiBindingsChanged = saveMidiMap;
    startMidiLearn();
    send(noteOn(36));
    send(noteOff(36));
    keyboardCommand('s');
    midiBindings.clear();
    loadMidiMap();
    ASSERT_EQ(midiBindings.size(), 1u);
    EXPECT_EQ(midiBindings[0].action, "solo");
    clearMidiBinding(0);
    // clearMidiBinding saved the now empty map, so loading finds no bindings.
    loadMidiMap();
    EXPECT_TRUE(midiBindings.empty());
}

// ---- The list and the clearing by OSC.

static std::vector<OscMessage> replies;
// Stands in for oscSend. Each packet is parsed back into a message, and a packet that fails to
// parse is dropped.
static void recordReply(const sockaddr_storage&, socklen_t, const std::vector<uint8_t>& packet)
{
    OscMessage m;
    std::string why;
    if (readOscPacket(packet.data(), packet.size(), &m, &why))
        replies.push_back(m);
}

static void oscAsk(const std::string& path, std::vector<OscArgument> arguments = {})
{
    const std::vector<uint8_t> packet = oscPacket({path, arguments});
    sockaddr_storage from{};
    auto& four = reinterpret_cast<sockaddr_in&>(from);
    four.sin_family = AF_INET;
    four.sin_port = htons(40000);
    four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ControlRequest request;
    std::vector<uint8_t> error;
    // Inside a void helper, ASSERT only ends this call; the test itself goes on.
    ASSERT_TRUE(oscRequestFromPacket(packet.data(), packet.size(), from, sizeof(sockaddr_in), &request, &error));
    request.run(request);
}

TEST_F(Midi, OscListsTheBindingsAndClearsThemOneByOneOrAll)
{
    oscSend = recordReply;
    midiBindings = {binding(MidiControl::note, 36, MidiMode::toggle, "on", true),
                    binding(MidiControl::cc, 20, MidiMode::toggle, "seamless"),
                    keyBinding(MidiControl::note, 40, '[')};
    replies.clear();
    oscAsk("/dovimar/midi_bindings");
    ASSERT_EQ(replies.size(), 1u);
    std::vector<std::string> listed;
    for (const OscArgument& a : replies[0].arguments)
        listed.push_back(a.text);
    // One reply, with one text argument for each binding, in the map's order.
    EXPECT_EQ(listed, (std::vector<std::string>{"note 36 channel 1 -> voice -3 on, toggle",
                                                "CC 20 channel 1 -> seamless, toggle", "note 40 channel 1 -> key [, press"}));
    // Clears index 1, the seamless binding, leaving the pad's and the key's.
    oscAsk("/dovimar/midi_unbind", {{'i', 1, {}}});
    ASSERT_EQ(midiBindings.size(), 2u);
    EXPECT_EQ(midiBindings[1].key, '[');
    oscAsk("/dovimar/midi_unbind", {{'i', 7, {}}});
    EXPECT_EQ(midiBindings.size(), 2u) << "no binding there: nothing";
    replies.clear();
    // Asked with no index, it clears nothing and answers with one number, 2, the bindings still in
    // the map.
    oscAsk("/dovimar/midi_unbind");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].arguments[0].number, 2);
    oscAsk("/dovimar/midi_unbind_all");
    EXPECT_TRUE(midiBindings.empty());
    oscAsk("/dovimar/midi_learn", {{'i', 1, {}}});
    EXPECT_TRUE(midiLearning);
    oscAsk("/dovimar/midi_learn", {{'i', 0, {}}});
    EXPECT_FALSE(midiLearning);
}

// ---- docs/midi.md against the code.

TEST(MidiDocument, NamesTheControlsModesAndLearnKeysOfTheCode)
{
    // DOVIMAR_SOURCE_DIR is a macro that names the source tree, so the document is read from
    // there.
    std::ifstream file(DOVIMAR_SOURCE_DIR "/docs/midi.md");
    ASSERT_TRUE(file) << "docs/midi.md";
    std::set<std::string> controls, modes, keys;
    // Table rows naming a control, a mode, or a learn key with its action and whether it is a
    // switch or a knob.
    const std::regex control(R"(^\| control \| `([a-z0-9]+)` \|)"), mode(R"(^\| mode \| `([a-z]+)` \|)"),
        key(R"(^\| key \| `(.+)` \| `([a-z_]+)` \| (switch|knob) \|)");
    std::string line;
    while (std::getline(file, line)) {
        std::smatch match;
        if (std::regex_search(line, match, control))
            controls.insert(match[1]);
        else if (std::regex_search(line, match, mode))
            modes.insert(match[1]);
        else if (std::regex_search(line, match, key))
            keys.insert(match[1].str() + " " + match[2].str() + " " + match[3].str());
    }
    // Compared as sets, so neither order nor repeats in the document matter.
    const std::set<std::string> codeControls(midiControlNames().begin(), midiControlNames().end());
    const std::set<std::string> codeModes(midiModeNames().begin(), midiModeNames().end());
    std::set<std::string> codeKeys;
    for (const MidiLearnKey& k : midiLearnKeys())
        codeKeys.insert(midiKeyName(k.key, k.special) + " " + k.action + (k.continuous ? " knob" : " switch"));
    EXPECT_EQ(controls, codeControls);
    EXPECT_EQ(modes, codeModes);
    EXPECT_EQ(keys, codeKeys);
    EXPECT_EQ(std::string(kMidiMapFormat), "dovimar-midi-map");
}
