// SPDX-License-Identifier: GPL-3.0-or-later
// A session: what a person set up for one sound file (every opuloid's loop,
// whether it plays, its spacing goal, speed, tempo and pitch; the selection,
// solo, seamless and bufInc; the view and the zoom; the tempo that snapping
// uses), as a plain record that is written to and read from versioned JSON
// (session/session_json.cpp, the only file that sees the JSON library) and
// put into the shared state or taken from it (session/session_state.cpp).
// Beside it the file's beat analysis is kept, in JSON of its own.
#pragma once

#include "core/beats.h"
#include "core/state.h"
#include "sync/sync_math.h"

#include <cstdint>
#include <string>
#include <vector>

// The format's version; a file of a later version is refused.
constexpr int kSessionVersion = 1;
// Bytes of a session file read at most; a larger one is refused unread.
constexpr int64_t kSessionMaxBytes = 4 * 1024 * 1024;
// Nesting of JSON arrays and objects accepted at most.
constexpr int kSessionMaxDepth = 8;

// What the session was saved for: the sound file's content, so that a moved
// or renamed file still finds its session.
struct SoundKey {
    int64_t frames = 0;
    int32_t rate = 0;
    int32_t channels = 0;
    std::string hash;    // SHA-256 of its first and last 64 KiB, 64 hex digits
    bool operator==(const SoundKey&) const = default;
};

// One opuloid. Loop bounds are frames at the file's rate, as playback uses
// them (the nudged fractions included); the bars are the picked ones.
struct SessionVoice {
    int32_t startBar = -1;             // -1: no loop start picked
    int32_t stopBar = -1;
    int64_t startFrame = 0;            // 0 .. frames
    int64_t endFrame = 0;
    bool playing = false;
    float spacingGoal = kStartSpacingGoal;   // as the keys last set it (1, Up, Down)
    float speed = 1.0f, tempo = 1.0f, pitch = 0.0f;
    double lockBpm = 0.0;              // locked to the shared tempo: the loop's own tempo; 0 free
    bool operator==(const SessionVoice&) const = default;
};

struct Session {
    std::string savedAt;               // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::string soundPath;             // absolute path of the sound file when saved
    SoundKey sound;
    std::vector<SessionVoice> voices;  // one per opuloid, in list order; at least one
    int32_t selectedOp = 0;
    bool solo = true;
    bool seamless = false;
    int32_t bufInc = 512;
    bool singleView = true;
    float zoomGoal = 1.16f, shiftGoal = 0.039f, tiltGoal = 0.0f, bounceHeight = 15.0f;
    double timelineFirst = 0.0, timelineSpan = 1.0;   // fractions of the file
    int32_t snapTempoShift = 0;        // keys u and j (core/beats.h)
    // The shared tempo (sync/sync.h): the mode, and the internal clock's
    // tempo with whether a person chose it (else it is the file's).
    int32_t syncMode = kSyncInternal;
    double syncTempo = kDefaultSyncBpm;
    bool syncTempoChosen = false;
    bool operator==(const Session&) const = default;
};

// The voices with a loop (a start bar), as the overlay and export count them.
int sessionLoopCount(const Session& session);

// The session as JSON text, ending in a line end.
std::string sessionToJson(const Session& session);

// Reads JSON text into *session, checking every field. False, with *why set
// to one short reason, for anything not to trust: not JSON, deeper than
// kSessionMaxDepth, another or a later version, a missing field, a field of
// the wrong type or out of range. Members it does not know are ignored, so
// that a later addition leaves a version-1 reader working; the ones that
// came later (snapTempoShift, sync, a voice's lockBpm) are optional.
bool sessionFromJson(const std::string& text, Session* session, std::string* why);

// Bytes of a kept beat analysis read at most: a 3-hour file with an onset
// every 20 ms takes about 4 MB.
constexpr int64_t kBeatsMaxBytes = 32 * 1024 * 1024;

// A complete beat analysis as compact JSON, to keep beside the session of
// the sound file it was made for.
std::string beatAnalysisToJson(const BeatAnalysis& analysis);
// Reads a kept analysis, complete, checking every field. False, with *why set
// to one short reason, for one not to trust: not JSON, another format or
// version, made by another version of the analysis, for another rate or
// length than key's, or not holding together (frames outside the file or out
// of order, a steady beat without beats or a tempo, beats without a steady
// beat).
bool beatAnalysisFromJson(const std::string& text, const SoundKey& key, BeatAnalysis* analysis, std::string* why);
