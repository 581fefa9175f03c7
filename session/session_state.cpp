// SPDX-License-Identifier: GPL-3.0-or-later
// A session taken from the shared state and put back into it (see
// session_state.h). Main thread.
#include "session/session_state.h"

#include "audio/playback.h"
#include "core/bars.h"
#include "core/beats.h"
#include "core/state.h"
#include "core/voice_settings.h"
#include "sync/internal_source.h"
#include "sync/sync.h"

#include <algorithm>
#include <cmath>

// Steps of single precision tried each way around the nearest fraction.
constexpr int kFractionSearch = 64;

// Each opuloid's spacing goal as the keys last set it; main thread.
static float goalSet[kMaxOpuloids];
// The lambda runs once, during static initialization, so each slot holds kStartSpacingGoal until
// noteSpacingGoalSet or applySessionVoices writes it; captureSession names goalSetReady so that
// this initializer is tied to the code that reads the table.
static bool goalSetReady = [] {
    std::fill(std::begin(goalSet), std::end(goalSet), kStartSpacingGoal);
    return true;
}();

// An index with no opuloid (opuloidAt gives null) leaves its slot as it was.
void noteSpacingGoalSet(int index)
{
    if (opuloid* op = opuloidAt(index))
        goalSet[index] = op->spacingGoal;
}

// Non-finite input gives otherwise, and finite input is clamped into [low, high]; e.g. with low
// 0.5, high 2 and otherwise 1, NaN gives 1 and 3 gives 2.
static float clampFinite(float value, float low, float high, float otherwise)
{
    return std::isfinite(value) ? std::clamp(value, low, high) : otherwise;
}

Session captureSession(const SoundKey& key, const std::string& soundPath)
{
    (void)goalSetReady;
    Session session;
    session.soundPath = soundPath;
    session.sound = key;
    const int32_t frames = static_cast<int32_t>(key.frames);
    // Bars are held to [-1, lastBar], where -1 marks a voice with no loop: loopPrefix and
    // sessionLabels both take startBar < 0 that way.
    const int32_t lastBar = barsForFrames(frames) - 1;
    const int count = opuloidCount();
    for (int i = 0; i < count; i++) {
        const opuloid* op = opuloidAt(i);
        SessionVoice voice;
        voice.startBar = std::clamp(op->stBar.load(), -1, lastBar);
        voice.stopBar = std::clamp(op->stpBar.load(), -1, lastBar);
        // The session keeps frames, measured at key.frames, not fractions; applySessionVoices
        // turns them back into fractions through boundFraction.
        voice.startFrame = loopFrame(op->stPct, frames);
        voice.endFrame = loopFrame(op->stpPct, frames);
        voice.playing = op->playing;
        // The goal the keys last set, not op->spacingGoal, which the animation is still moving.
        voice.spacingGoal = clampFinite(goalSet[i], -kMaxSpacingGoal, kMaxSpacingGoal, kStartSpacingGoal);
        voice.speed = clampFinite(op->speed, kSpeedMin, kSpeedMax, 1.0f);
        voice.tempo = clampFinite(op->tempo, kTempoMin, kTempoMax, 1.0f);
        voice.pitch = clampFinite(op->pitch, kPitchMin, kPitchMax, 0.0f);
        const double lockBpm = op->lockBpm;
        voice.lockBpm = std::isfinite(lockBpm) ? std::clamp(lockBpm, 0.0, kSyncBpmMax) : 0.0;
        session.voices.push_back(voice);
    }
    session.selectedOp = std::clamp(selectedOp.load(), 0, count - 1);
    session.solo = solo;
    session.seamless = seamless;
    session.bufInc = std::clamp(bufInc.load(), 1, kMaxBufInc);
    session.singleView = selected;
    session.zoomGoal = clampFinite(zoomGoal, -kMaxViewValue, kMaxViewValue, 1.16f);
    session.shiftGoal = clampFinite(shiftGoal, -kMaxViewValue, kMaxViewValue, 0.039f);
    session.tiltGoal = clampFinite(xgoal, -kMaxViewValue, kMaxViewValue, 0.0f);
    session.bounceHeight = clampFinite(height, -kMaxViewValue, kMaxViewValue, 15.0f);
    // The span is clamped first because the upper bound on the first position depends on it; e.g.
    // a span of 0.25 limits timelineFirst to [0, 0.75], so the shown window stays within the file.
    session.timelineSpan = std::clamp(timelineSpan, 1e-12, 1.0);
    session.timelineFirst = std::clamp(timelineFirst, 0.0, 1.0 - session.timelineSpan);
    session.snapTempoShift = std::clamp(snapTempoShift.load(), -kSnapTempoShiftMost, kSnapTempoShiftMost);
    session.syncMode = currentSyncMode();
    session.syncTempo = std::clamp(internalTempo(), kSyncBpmMin, kSyncBpmMax);
    session.syncTempoChosen = internalTempoChosen();
    return session;
}

// Starts from frame / frames, worked in double and rounded to float. It then walks outward one
// float step each way per round, for at most kFractionSearch rounds, and keeps the candidate whose
// loopFrame lands closest to frame. It stops at the first exact hit. Within a round the lower
// candidate is tried first, and ties keep the earlier one.
float fractionForFrame(int64_t frame, int64_t frames)
{
    // An empty file has no frames to land on, so 0 is returned without a search.
    if (frames <= 0)
        return 0.0f;
    const int32_t total = static_cast<int32_t>(frames);
    const float nearest = static_cast<float>(static_cast<double>(frame) / static_cast<double>(frames));
    float best = nearest;
    int64_t bestMiss = std::llabs(loopFrame(nearest, total) - frame);
    float up = nearest, down = nearest;
    // E.g. frame 12000 of 48000 starts at exactly 0.25; if loopFrame(0.25, 48000) gives 12000,
    // bestMiss is already 0 and no step is taken.
    for (int step = 0; step < kFractionSearch && bestMiss != 0; step++) {
        up = std::nextafter(up, 2.0f);
        down = std::nextafter(down, -1.0f);
        for (float candidate : {down, up}) {
            const int64_t miss = std::llabs(loopFrame(candidate, total) - frame);
            if (miss < bestMiss) {
                best = candidate;
                bestMiss = miss;
            }
        }
    }
    return best;
}

// The fraction of a loop bound: the bar's own when it gives the stored frame
// (a loop never nudged comes back exactly as picked), else the frame's.
static float boundFraction(int32_t bar, int64_t frame, int64_t frames)
{
    const int32_t total = static_cast<int32_t>(frames);
    const float fromBar = barFraction(bar, barsForFrames(total));
    // A voice with no loop (bar -1) always takes the frame's fraction. A bar whose fraction no
    // longer lands on the stored frame means the loop was moved after it was picked.
    if (bar >= 0 && loopFrame(fromBar, total) == frame)
        return fromBar;
    return fractionForFrame(frame, frames);
}

// Counts voices from index 0 up to the first one with no start bar; e.g. start bars {3, 0, -1, 5}
// give 2.
int loopPrefix(const Session& session)
{
    int prefix = 0;
    while (prefix < static_cast<int>(session.voices.size()) && session.voices[prefix].startBar >= 0)
        prefix++;
    return prefix;
}

void applySession(const Session& session)
{
    applySessionVoices(session, 0, static_cast<int>(session.voices.size()));
}

void applySessionVoices(const Session& session, int from, int to)
{
    const int wanted = static_cast<int>(session.voices.size());
    to = std::min(to, wanted);
    // Creation stops at to or at the first null from createAddedOpuloid, so the loop below only
    // reaches opuloidCount(), which may be fewer than the session asks for.
    while (opuloidCount() < to && createAddedOpuloid() != nullptr) {
    }
    const int64_t frames = session.sound.frames;
    for (int i = from; i < opuloidCount(); i++) {
        opuloid* op = opuloidAt(i);
        // This check comes before the i >= to break, so extra opuloids are switched off only when
        // to is the session's end; with to short of it, the loop breaks at to instead.
        if (i >= wanted) {
            op->playing = false;
            continue;
        }
        if (i >= to)
            break;
        const SessionVoice& voice = session.voices[i];
        const float start = boundFraction(voice.startBar, voice.startFrame, frames);
        const float stop = boundFraction(voice.stopBar, voice.endFrame, frames);
        op->stBar = voice.startBar;
        op->stpBar = voice.stopBar;
        // As the arrow keys write the fractions, and as a wrap puts the
        // position back to the loop start.
        op->stPct = start;
        op->stpPct = stop;
        // Both positions are written in one hold of curPosLock, so the start and end set here go
        // in together.
        pthread_mutex_lock(&curPosLock);
        op->curPos = static_cast<int32_t>(voice.startFrame);
        op->endPos = static_cast<int32_t>(voice.endFrame);
        pthread_mutex_unlock(&curPosLock);
        // Only a voice with a loop hands its fractions on to the next loop-point computation.
        if (voice.startBar >= 0)
            setRestoredLoop(i, voice.startBar, voice.stopBar, start, stop);
        op->spacingGoal = voice.spacingGoal;
        // Kept in step with the opuloid, so a capture right after gives back the same goal.
        goalSet[i] = voice.spacingGoal;
        op->speed = voice.speed;
        op->tempo = voice.tempo;
        op->pitch = voice.pitch;
        op->lockBpm = voice.lockBpm;
        op->playing = voice.playing;
    }
    selectedOp = std::min(session.selectedOp, opuloidCount() - 1);
    solo = session.solo;
    seamless = session.seamless;
    bufInc = session.bufInc;
    selected = session.singleView;
    zoomGoal = session.zoomGoal;
    shiftGoal = session.shiftGoal;
    xgoal = session.tiltGoal;
    height = session.bounceHeight;
    timelineFirst = session.timelineFirst;
    timelineSpan = session.timelineSpan;
    snapTempoShift = session.snapTempoShift;
    // A chosen tempo is set as such; otherwise any earlier choice is dropped first, and the file's
    // tempo is then followed.
    if (session.syncTempoChosen) {
        chooseInternalTempo(session.syncTempo);
    } else {
        forgetChosenTempo();
        followFileTempo(session.syncTempo);
    }
}
