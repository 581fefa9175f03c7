// SPDX-License-Identifier: GPL-3.0-or-later
// Counters of the JACK client (DOVIMAR_AUDIO=jack), readable while it runs,
// for the tests and the benchmark, and its worker's conversion step, which
// needs no server.
#pragma once

#include "output/midi_events.h"

#include <cstdint>
#include <string>

struct JackDeviceCounters {
    uint64_t processCalls;             // JACK process callbacks so far
    uint64_t underruns;                // of those, ones the worker had not filled in time
    int64_t worstProcessNanos;         // slowest process callback
    int64_t worstWorkerCycleNanos;     // slowest mixer cycle on the worker, with its conversion
    uint32_t period;                   // frames per process callback, as the server says now
    double serverRate;                 // frames per second, as the server says now
};

JackDeviceCounters jackDeviceCounters();
// The name the JACK client opens with ("dovimar" unless set): a session
// manager's client id. Main thread, before the device is first opened.
void setJackClientName(const std::string& name);
// Starts the two slowest-call figures afresh.
void jackDeviceResetWorst();

struct Resampler;

// The worker's conversion of the mixer's frames, made at fileRate, to the
// server's rate: as much of inFrames interleaved frames of input as fits into
// outCapacity frames of output, a plain copy when the rates are equal.
// inUsed receives the input frames taken, made the output frames given.
// *lastRatio carries the ratio from one step to the next: coming from a plain
// copy, the converter starts a new stream. False, with the converter reset and
// nothing taken, when the library refuses the ratio.
bool jackConvertStep(Resampler* converter, double* lastRatio, double serverRate, double fileRate,
                     const float* input, long inFrames, long* inUsed, float* output, long outCapacity, long* made);

// JACK MIDI of the same client: the ports midi_in and midi_out, there from
// the client's first opening (before any playback) and made again with it
// after the server came back.

// Whether DOVIMAR_AUDIO names the JACK client.
bool jackChosen();
// Main thread: the eventfd that is written when messages came in or a
// controller connected to midi_in or midi_out; -1 for none.
void jackMidiWakeWith(int descriptor);
// Main thread: the oldest channel message that came in, false when none waits.
bool jackMidiTake(MidiEvent* event);
// Main thread: whether something connected to midi_in or midi_out since the last call.
bool jackMidiConnected();
// Main thread: queues a message of 1 to 3 bytes for midi_out, sent at the
// start of the next period; false when the ring is full or there is no client yet.
bool jackMidiSend(const MidiEvent& event);
// Messages a full ring or port buffer refused, both ways, so far.
uint64_t jackMidiDropped();

// MIDI clock in: from jackMidiClockListen(true) on, the clock and transport
// messages that come in on midi_in (midiClockMessage) go, stamped like the
// others, to a ring of their own that one thread empties with
// jackMidiClockTake (false when none waits); the map never sees them. A record
// of no bytes says that periods went by unread, their messages lost.
void jackMidiClockListen(bool listening);
bool jackMidiClockTake(MidiEvent* event);
// From a clock message's stamp to when the beat it marks is heard,
// microseconds: the playback latency, less the capture latency of what
// reached midi_in; 0 without a client.
int64_t jackMidiClockHeardAfterMicros();

// Not the process thread: the playback latency of the server's first physical
// playback port, frames; 0 where it has none. Any client of the server.
typedef struct _jack_client jack_client_t;
int64_t jackPhysicalPlaybackLatencyFrames(jack_client_t* client);

// MIDI clock out: one byte or message of the clock, at a frame of the period.
struct JackMidiClockByte {
    uint32_t frame = 0;
    uint8_t size = 0;
    uint8_t bytes[kMidiMostBytes] = {0, 0, 0};
};
// Most clock messages in one period: the pulses of JACK's longest period
// (8192 frames, 186 ms at 44.1 kHz) at 999 BPM, with a start; more wait for the next.
constexpr int kMidiClockBytesPerPeriod = 128;
// Called by JACK's process thread once a period, never allocating, locking
// or waiting: the clock's messages for the period whose first frame is heard
// at firstHeardMicros (CLOCK_MONOTONIC), frames long at microsPerFrame, in
// frame order, at most `most`; returns how many. Main thread sets it (nullptr: none).
using JackMidiClockHook = int (*)(int64_t firstHeardMicros, double microsPerFrame, uint32_t frames,
                                  JackMidiClockByte* bytes, int most);
void setJackMidiClockHook(JackMidiClockHook hook);
