// SPDX-License-Identifier: GPL-3.0-or-later
// The table of actions: everything a key does and every value a key changes,
// by name, with its arguments and what it prints, and one action of its own
// (panic). The keys (input/keyboard.cpp) call the typed functions below;
// remote control (OSC, input/osc.h) reaches the same functions through the
// table, so a key and a message print the same lines (the "key: N" line
// belongs to the key alone). docs/osc.md lists the table as addresses, and a
// test holds it to the table.
//
// Main thread only: other threads queue their requests (input/control_queue.h).
#pragma once

#include <span>
#include <string>

// A voice index as remote control names it: every voice, or the selected one.
constexpr int kEveryVoice = -1;
constexpr int kSelectedVoice = -3;
// Loop requests by bar start a playback thread each: a few a second per voice.
constexpr double kLoopRequestSeconds = 0.25;

// One action. A voice action's address carries the voice's index
// (/dovimar/voice/N/<name>), a global one is /dovimar/<name>.
struct ActionRow {
    const char* name;          // "on", "snap_tempo"
    bool voice;                // takes a voice index
    const char* types;         // what it takes: 'i' (a whole number), 'f'; "" for a trigger
    const char* valueTypes;    // what a query answers; "" for a trigger
    const char* keys;          // the keys (or the mouse) that call it, as the help card names them; "" for none
    const char* prints;        // what it prints, "" for nothing
    const char* text;          // what it does, one sentence for docs/osc.md
    double low, high;          // each argument's range, bounds included
    // Acts on one voice (or none, for a global action) with values already
    // checked against types, low and high: null when done, else why not
    // (nothing changed then).
    const char* (*act)(int voice, const double* values);
    void (*read)(int voice, double* values);   // null for a trigger
};
std::span<const ActionRow> actionRows();
const ActionRow* actionNamed(const char* name, bool voice);

// Runs a row on voice (kEveryVoice, kSelectedVoice or an index; ignored by a
// global row) with values in range of the row: null when done, else why not.
// A query reads into values instead, every voice's in turn for kEveryVoice
// (count set to the values read).
const char* runAction(const ActionRow& row, int voice, const double* values);
const char* readAction(const ActionRow& row, int voice, double* values, int capacity, int* count);
// Held in range and finite, and whole where the row takes whole numbers.
const char* checkActionValues(const ActionRow& row, const double* values, int count);

// Called after every key and every remote request: lets a listener (OSC
// subscriptions) send what changed at once. Null until one listens.
extern void (*actionsApplied)();
void noteActionsApplied();

// ---- The typed actions the keys call. Every voice argument is a valid index.
void setVoicePlaying(int voice, bool on);     // key 1
void setVoiceSpeed(int voice, float speed);   // [ ] { }
void setVoiceTempo(int voice, float tempo);   // , .
void setVoicePitch(int voice, float pitch);   // ; '
void setVoiceNeutral(int voice);              // 0
void setVoiceSpacing(int voice, float goal);  // Up, Down
void nudgeVoiceLoop(int voice, bool later);   // Left, Right in the single view
void saveVoiceLoop(int voice);                // w
void selectVoice(int voice);                  // Left, Right in the all view
void addVoice();                              // space
void setSolo(bool on);                        // s
void setSingleView(bool single);              // Enter
void setAdjustStart(bool start);              // b, n
void setFftdiv(float value, bool printed);    // d (printed), e
void setStep(int frames);                     // f
void setBounceHeight(float level);            // g, h
void setSeamless(bool on);                    // x
void setSnapping(bool on);                    // m
void setSnapTempoShift(int shift);            // u, j
void setRecording(bool on);                   // r
void restoreLastSession();                    // o
void setOverlay(bool shown);                  // i
void setShapedStack(bool on);                 // l
void setHelpShown(bool shown);                // ? F1 Escape
void setFrameRate(int rate);                  // t
void setLightDrawing(bool on);                // k
void panic();                                 // every voice off, a recording stopped
void setMidiLearning(bool on);                // c

// ---- Playing with others: the shared tempo (sync/sync.h) and the voices
// locked to it.
// y: locks the voice (its loop snapped to whole beats first) or frees it;
// null when done, else why not, which is printed and the overlay shows.
const char* setVoiceLocked(int voice, bool on);
void chooseSyncMode(int mode);                // v cycles: a mode that cannot open says why
void setSharedTempo(double bpm);
void tapSharedTempoNow();                     // a
void nudgeSharedPhase(double millis);         // beats this much earlier (negative: later)
void setSharedPlaying(bool playing);
// Why the voice's last lock was refused, for the overlay, while its loop is
// the one refused; empty otherwise.
const std::string& voiceLockRefusal(int voice);
// Printed for the tempo keys on a locked voice, with its index.
constexpr const char* kTempoLockedLine = "Voice %d is locked to the shared tempo: its tempo follows it (y frees it)\n";

// The spacing goal the keys or a request last set for a voice (the views
// animate the goal itself), 0.04 until then.
float voiceSpacingSet(int voice);
