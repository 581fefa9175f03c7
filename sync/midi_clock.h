// SPDX-License-Identifier: GPL-3.0-or-later
// MIDI clock, both ways, on the JACK client's MIDI ports.
//
// In (`--sync midi`): a tempo source that follows 24 pulses a quarter note
// with start, stop, continue and song position. The process callback stamps
// each message with its frame's time and rings it to the follower's thread,
// which fits a line through the last pulses (least squares, so one late
// pulse moves the tempo by little) and publishes where the beat stands; the
// mixer's cycle carries that on to the moment it asks about.
//
// Out (`--midi-clock-out`): while Dovimar keeps the clock (internal, or JACK's
// timebase master), the process callback asks the running source where the
// beat is when its period is heard and puts every pulse on its frame; a start
// goes out as a song position and continue (start at beat 0) on the next
// sixteenth note, a stop as stop.
#pragma once

#include "output/device_jack.h"
#include "sync/tempo_source.h"

#include <cstdint>

constexpr int kMidiClockPulsesPerBeat = 24;
// Pulses a song position counts in one unit (a sixteenth note).
constexpr int kMidiClockPulsesPerSixteenth = 6;
// Pulses the tempo is fitted through: four beats, so that 1 ms of jitter at
// 128 BPM moves the tempo by some hundredths of a BPM, and a slow change is
// followed within a bar.
constexpr int kMidiClockWindowPulses = 96;
// A pulse this far from where the fit put it, in pulse intervals, for
// kMidiClockStepPulses pulses in a row is a new tempo: the fit starts again
// from those pulses instead of bending slowly toward them.
constexpr double kMidiClockStepFraction = 0.25;
constexpr int kMidiClockStepPulses = 3;
// A pause in the pulses longer than this, microseconds, starts the fit afresh.
constexpr int64_t kMidiClockGapMicros = 500'000;
// How often the follower's thread takes what came in, microseconds.
constexpr int kMidiClockPollMicros = 2000;
// Clock out: a source's beat that jumps by more pulses than this (a nudge
// back, a new position) is followed from where it lands, not pulse by pulse.
constexpr int kMidiClockMostJumpPulses = 2;

// The follower's state: the last pulses and the transport as the messages
// left it. Plain arithmetic, one thread.
struct MidiClockFollower {
    int64_t times[kMidiClockWindowPulses] = {};   // CLOCK_MONOTONIC microseconds of the pulses held
    int64_t counts[kMidiClockWindowPulses] = {};  // which pulse each was, counted from the first
    int held = 0;                                  // pulses in the window
    int next = 0;                                  // the window's slot for the next pulse
    int64_t pulses = 0;                            // pulses taken so far
    int offFit = 0;                                // pulses in a row far from the fit
    bool periodsLost = false;                      // the port was not read for a while: pulses may be missing
    // The fit: pulse lastCount at fittedMicros, microsPerPulse apart.
    bool fitted = false;
    int64_t fittedMicros = 0;
    int64_t lastCount = 0;
    double microsPerPulse = 0;
    int64_t lastMicros = 0;                        // the last message's time
    // The transport: while playing, pulse startPulse is at startBeat; stopped, the beat is heldBeat.
    bool playing = false;
    double startBeat = 0;
    int64_t startPulse = 0;
    double heldBeat = 0;
};

// Where the beat stands, as the follower publishes it: beat at micros, going on at bpm.
struct MidiClockLine {
    int64_t micros = 0;
    double beat = 0;
    double bpm = 0;
    bool playing = false;
};

// One message that came in (a pulse, start, continue, stop, song position),
// or none (size 0): periods of the port went unread, and the next pulse
// counts for those the fit says were lost with them (up to a beat's).
void midiClockTake(MidiClockFollower* follower, const int64_t micros, const uint8_t* bytes, int size);
// The follower's line; bpm 0 until two pulses have come.
MidiClockLine midiClockLine(const MidiClockFollower& follower);
// The line carried on to micros; fallbackBpm while it has no tempo.
SyncMoment midiClockMomentAt(const MidiClockLine& line, int64_t micros, double fallbackBpm);

// Clock out's state between periods: JACK's process thread alone.
struct MidiClockSender {
    int64_t lastPulse = 0;       // the last pulse sent, counted from the timeline's beat 0
    bool wasPlaying = false;
    bool startPending = false;   // the start goes out with the next pulse on a sixteenth
};

// The clock's messages for one period of frames, microsPerFrame each, whose
// first frame is heard at the moment first of a leading source (leading
// false: another source keeps the clock, and nothing but a stop goes out).
int midiClockMessagesFor(MidiClockSender* sender, const SyncMoment& first, bool leading, double microsPerFrame,
                         uint32_t frames, JackMidiClockByte* bytes, int most);

const TempoSource& midiClockTempoSource();
