// SPDX-License-Identifier: GPL-3.0-or-later
// The envelope's storage and its readers.
#include "core/envelope.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

// Set by the first envelopeBegin through exchange, so only one call can allocate; envelopeForget
// clears it so another analysis may begin.
static std::atomic<bool> begun{false};
// Published (release) after the fields below are set; readers acquire it.
static std::atomic<EnvelopeChunk*> chunks{nullptr};
// These three fields and segmentDone are written before chunks is stored, so a reader that loaded
// a non-null chunks pointer with acquire sees them set.
static int64_t totalFramesSeen = 0;
static int64_t chunkCount = 0;
static int segmentCount = 0;
static std::atomic<int64_t> segmentDone[kEnvelopeMaxSegments];

bool envelopeBegin(int64_t frames, int segments)
{
    if (frames <= 0 || begun.exchange(true))
        return false;
    // Rounds up so a partial last chunk still gets a slot: 2500 frames give (2500 + 1023) / 1024 =
    // 3 chunks, the third holding 452 frames.
    const int64_t count = (frames + kEnvelopeChunkFrames - 1) / kEnvelopeChunkFrames;
    // The trailing () value-initialises every chunk to peak 0 and meanSquare 0, which is what a
    // reader would meet before analysis, though readers only read published chunks.
    auto* storage = new (std::nothrow) EnvelopeChunk[static_cast<size_t>(count)]();   // silent until analysed
    if (storage == nullptr)
        return false;
    totalFramesSeen = frames;
    chunkCount = count;
    // Out-of-range requests are pulled in: 0 or a negative count becomes 1 segment, 20 becomes
    // kEnvelopeMaxSegments.
    segmentCount = std::clamp(segments, 1, kEnvelopeMaxSegments);
    // Cleared before the array is published, so a reader that sees the new array never adds in
    // counts from an earlier run.
    for (auto& done : segmentDone)
        done.store(0);
    chunks.store(storage, std::memory_order_release);
    return true;
}

void envelopeForget()
{
    // Nulled before the delete, so a later load reports no envelope; this does not protect a
    // reader already holding the old pointer.
    delete[] chunks.exchange(nullptr);
    begun.store(false);
}

int64_t envelopeSegmentFirst(int segment)
{
    // Integer division spreads the remainder so consecutive segments share bounds, with no gap or
    // overlap: 10 chunks in 3 segments start at 0, 3 and 6 and end at 3, 6 and 10.
    return chunkCount * segment / segmentCount;
}

int64_t envelopeSegmentEnd(int segment)
{
    return chunkCount * (segment + 1) / segmentCount;
}

void envelopePublish(int segment, int64_t doneInSegment)
{
    // doneInSegment is a count from the segment's first chunk, since envelopeSummary adds it to
    // envelopeSegmentFirst.
    segmentDone[segment].store(doneInSegment, std::memory_order_release);
}

EnvelopeChunk* envelopeChunksForWriting()
{
    return chunks.load(std::memory_order_acquire);
}

int64_t envelopeFrames()
{
    return chunks.load(std::memory_order_acquire) ? totalFramesSeen : 0;
}

int64_t envelopeChunkCount()
{
    return chunks.load(std::memory_order_acquire) ? chunkCount : 0;
}

int64_t envelopeChunksDone()
{
    if (!chunks.load(std::memory_order_acquire))
        return 0;
    int64_t done = 0;
    // The file is complete when these per-segment counts add up to chunkCount.
    for (int s = 0; s < segmentCount; s++)
        done += segmentDone[s].load(std::memory_order_acquire);
    return done;
}

bool envelopeComplete()
{
    return envelopeChunkCount() > 0 && envelopeChunksDone() == envelopeChunkCount();
}

EnvelopeSummary envelopeSummary(int64_t firstFrame, int64_t endFrame)
{
    const EnvelopeChunk* all = chunks.load(std::memory_order_acquire);
    EnvelopeSummary summary = {0, 0, false};
    if (all == nullptr || endFrame <= firstFrame)
        return summary;
    // First chunk rounds down and end rounds up, so partly covered chunks count whole: frames 1000
    // to 1100 touch chunks 0 and 1.
    const int64_t first = std::max<int64_t>(0, firstFrame / kEnvelopeChunkFrames);
    const int64_t end = std::min(chunkCount, (endFrame + kEnvelopeChunkFrames - 1) / kEnvelopeChunkFrames);
    double squares = 0;
    int64_t counted = 0;
    for (int s = 0; s < segmentCount; s++) {
        // Only the done part of each segment that overlaps the range.
        const int64_t from = std::max(first, envelopeSegmentFirst(s));
        // Limits the range to the done prefix of segment s; a segment not overlapping the range
        // gives from >= to and adds nothing.
        const int64_t to = std::min(end, envelopeSegmentFirst(s) + segmentDone[s].load(std::memory_order_acquire));
        for (int64_t c = from; c < to; c++) {
            summary.peak = std::max(summary.peak, all[c].peak);
            squares += all[c].meanSquare;
            counted++;
        }
    }
    if (counted > 0) {
        // The RMS weighs each chunk equally, including a short last chunk, as the square root of
        // the mean of the chunks' mean squares.
        summary.rms = static_cast<float>(std::sqrt(squares / counted));
        summary.known = true;
    }
    return summary;
}
