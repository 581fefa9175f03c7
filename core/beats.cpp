// SPDX-License-Identifier: GPL-3.0-or-later
// The beat analysis as published, and what snapping does to each opuloid's
// loop.
#include "core/beats.h"

#include "core/bars.h"
#include "core/state.h"

#include <mutex>

std::atomic<bool> snapping{false};
std::atomic<int32_t> snapTempoShift{0};

// ---- Published analysis (analysis thread writes, any thread reads).

static std::mutex publishedLock;
static std::shared_ptr<const BeatAnalysis> published;

std::shared_ptr<const BeatAnalysis> beatAnalysis()
{
    std::lock_guard<std::mutex> guard(publishedLock);
    return published;
}

void publishBeatAnalysis(const BeatAnalysis& analysis)
{
    auto copy = std::make_shared<const BeatAnalysis>(analysis);
    std::lock_guard<std::mutex> guard(publishedLock);
    published = std::move(copy);
}

void forgetBeatAnalysis()
{
    std::lock_guard<std::mutex> guard(publishedLock);
    published.reset();
}

// ---- Records of what snapping did.

static std::mutex heldLock;
static HeldLoop held[kMaxOpuloids];

static bool validIndex(int index)
{
    return index >= 0 && index < kMaxOpuloids;
}

void noteLoopMade(int index)
{
    if (!validIndex(index))
        return;
    std::lock_guard<std::mutex> guard(heldLock);
    held[index] = HeldLoop{};
}

void noteLoopNudged(int index, float stPct, float stpPct)
{
    if (!validIndex(index))
        return;
    std::lock_guard<std::mutex> guard(heldLock);
    HeldLoop& record = held[index];
    if (record.state == HeldState::none)
        return;
    record.state = HeldState::nudged;
    record.stPct = stPct;
    record.stpPct = stpPct;
    // A snap that landed between the nudge and this call is undone: the person wins.
    if (opuloid* voice = opuloidAt(index)) {
        voice->stPct = stPct;
        voice->stpPct = stpPct;
    }
}

HeldLoop heldLoop(int index)
{
    if (!validIndex(index))
        return {};
    std::lock_guard<std::mutex> guard(heldLock);
    return held[index];
}

void forgetHeldLoops()
{
    std::lock_guard<std::mutex> guard(heldLock);
    for (HeldLoop& record : held)
        record = HeldLoop{};
}

// The fractions of the loop [stFraction, stpFraction) snapped by the analysis.
static void snapFractions(const BeatAnalysis& analysis, int32_t totalFrames, float* stFraction, float* stpFraction,
                          const ZeroCrossingFinder& zeroCrossing)
{
    const int64_t start = loopFrame(*stFraction, totalFrames), end = loopFrame(*stpFraction, totalFrames);
    if (end <= start)
        return;
    const SnappedLoop snapped = snapLoop(analysis, snapTempoShift, start, end, zeroCrossing);
    if (snapped.end <= snapped.start)
        return;
    *stFraction = fractionForFrame(snapped.start, totalFrames);
    *stpFraction = fractionForFrame(snapped.end, totalFrames);
}

void takeUpLoop(int index, int32_t stBar, int32_t stpBar, int32_t totalFrames, float stPct, float stpPct,
                const ZeroCrossingFinder& zeroCrossing, const std::function<void(float, float)>& play)
{
    if (!validIndex(index)) {
        play(stPct, stpPct);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(heldLock);
        HeldLoop& record = held[index];
        const bool sameLoop = record.stBar == stBar && record.stpBar == stpBar;
        if (record.state != HeldState::none && sameLoop) {
            if (record.state == HeldState::pending)
                play(stPct, stpPct);
            else
                play(record.stPct, record.stpPct);
            return;
        }
        record = HeldLoop{};
        if (!snapping) {
            play(stPct, stpPct);
            return;
        }
        record = {HeldState::pending, stBar, stpBar, stPct, stpPct};
    }
    // Snapped outside the lock, since finding a zero crossing reads the file.
    // An analysis that completes meanwhile finds the record pending and snaps
    // it itself; the one taken here is then the same.
    const std::shared_ptr<const BeatAnalysis> analysis = beatAnalysis();
    float start = stPct, stop = stpPct;
    const bool snap = analysis != nullptr && analysis->complete;
    if (snap)
        snapFractions(*analysis, totalFrames, &start, &stop, zeroCrossing);
    std::lock_guard<std::mutex> guard(heldLock);
    HeldLoop& record = held[index];
    if (record.stBar != stBar || record.stpBar != stpBar) {
        play(stPct, stpPct);   // made afresh meanwhile: the next playback thread takes it up
        return;
    }
    if (record.state == HeldState::pending && snap)
        record = {HeldState::snapped, stBar, stpBar, start, stop};
    // Still waiting: its bars' fractions; else what the record holds, the
    // person's nudge included.
    play(record.stPct, record.stpPct);
}

void snapHeldLoops(int32_t totalFrames, const ZeroCrossingFinder& zeroCrossing)
{
    const std::shared_ptr<const BeatAnalysis> analysis = beatAnalysis();
    if (!snapping || analysis == nullptr || !analysis->complete)
        return;
    for (int i = 0; i < opuloidCount() && i < kMaxOpuloids; i++) {
        const HeldLoop before = heldLoop(i);
        // Without a finder (the main thread) only the beat grid moves loops.
        const bool again = before.state == HeldState::snapped && analysis->steady;
        const bool waiting = before.state == HeldState::pending && (zeroCrossing || analysis->steady);
        if (!again && !waiting)
            continue;
        float start = barFraction(before.stBar, objs), stop = barFraction(before.stpBar, objs);
        snapFractions(*analysis, totalFrames, &start, &stop, zeroCrossing);
        opuloid* voice = opuloidAt(i);
        std::lock_guard<std::mutex> guard(heldLock);
        HeldLoop& record = held[i];
        if (voice == nullptr || record.state != before.state || record.stBar != before.stBar ||
            record.stpBar != before.stpBar)
            continue;
        record.state = HeldState::snapped;
        record.stPct = start;
        record.stpPct = stop;
        voice->stPct = start;
        voice->stpPct = stop;
    }
}
