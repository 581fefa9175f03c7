// SPDX-License-Identifier: GPL-3.0-or-later
// The shared tempo from JACK's transport: following the timebase master
// (`--sync jack`), or being it (`--sync jack-master`).
#pragma once

#include "sync/tempo_source.h"

#include <cstdint>
#include <string>

const TempoSource& jackFollowerTempoSource();
const TempoSource& jackMasterTempoSource();
// The transport client's name: "dovimar-transport" unless a session manager
// names the program's clients (its client id, then "-transport"). Main
// thread, before the source is opened.
void setJackTransportClientName(const std::string& clientId);

// A transport position as JACK's BBT fields give it: bar and beat counted
// from 1, ticks within the beat.
struct JackBarBeat {
    int32_t bar = 1;
    int32_t beat = 1;
    int32_t tick = 0;
    double beatsPerBar = kSyncQuantum;
    double ticksPerBeat = 1920;
};

// Beats since bar 1 beat 1.
double jackBeatsOf(const JackBarBeat& position);
// The position beats after bar 1 beat 1, in bars of kSyncQuantum beats, as the
// timebase master writes it (beats >= 0).
JackBarBeat jackBarBeatAt(double beats);

// The follower's course: where the transport has rolled without a new
// position or a new stated tempo, from its first period to its last (server
// frames, beats since bar 1 beat 1, stated beats per minute).
struct JackCourse {
    bool valid = false;
    int64_t firstFrame = 0, lastFrame = 0;
    double firstBeat = 0, lastBeat = 0;
    double bpm = 0;
    uint32_t jumps = 0;      // new positions while rolling, kept from course to course
    // A period off the course, believed only if the next goes on from it (a
    // master's momentary slip moves no locked voice).
    bool doubt = false;
    int64_t doubtFrame = 0;
    double doubtBeat = 0, doubtBpm = 0;
};

// What a rolling period tells.
struct JackCourseStep {
    bool believed = true;    // false: a period off the course, until the next confirms it
    double paceBpm = 0;      // the pace of the course's beats, beats per minute; 0 until long enough to tell
};

// A rolling period at frame, where the master puts beat and states bpm, added
// to course: a new tempo starts another course, and so does a new position,
// once confirmed, counted in jumps.
JackCourseStep jackCourseStep(JackCourse* course, int64_t frame, double beat, double bpm, double rate);
