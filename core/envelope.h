// SPDX-License-Identifier: GPL-3.0-or-later
// The loudness envelope of the whole sound file: peak and mean square of
// every chunk of kEnvelopeChunkFrames frames, over all channels. The analysis
// thread (audio/envelope_analysis.cpp) fills it once, in segments that it
// works on side by side; the window reads what is done so far on the main
// thread (the timeline and the shaped stack), so it appears as it is computed.
//
// Threads: envelopeBegin, envelopeChunksForWriting and envelopePublish are
// called by the analysis threads alone (each segment's by one thread);
// everything else is read-only and safe on any thread. A chunk's values
// are written before its segment's count is published (release), and readers
// acquire the count before they read, so a reader never sees a half-written
// chunk.
#pragma once

#include <cstdint>

// Frames per chunk: about 23 ms at 44.1 kHz; 466,000 chunks for 3 hours.
constexpr int kEnvelopeChunkFrames = 1024;
// Most segments the analysis may split the file into.
constexpr int kEnvelopeMaxSegments = 16;

struct EnvelopeChunk {
    float peak;         // largest absolute sample, 0 to 1 for a normal file
    float meanSquare;   // mean of the squared samples
};

// ---- Analysis thread.
// Makes room for a file of this many frames split into `segments` equal runs of
// chunks (1 to kEnvelopeMaxSegments), all empty. Once per process; later calls
// return false and change nothing.
bool envelopeBegin(int64_t frames, int segments);
// For tests: forgets the envelope, so that another analysis may begin. No
// analysis and no reader may be running.
void envelopeForget();
// The chunks of `segment` from its first up to (not including) `doneInSegment`
// are final: publishes them.
void envelopePublish(int segment, int64_t doneInSegment);
// Where segment s starts and ends, in chunks, once begun.
int64_t envelopeSegmentFirst(int segment);
int64_t envelopeSegmentEnd(int segment);
// The chunk array to fill; null before envelopeBegin.
EnvelopeChunk* envelopeChunksForWriting();

// ---- Readers (main thread, tests, benchmark).
int64_t envelopeFrames();          // 0 until begun
int64_t envelopeChunkCount();
int64_t envelopeChunksDone();      // sum over the segments
bool envelopeComplete();

// Summary of the frames [first, end): the largest peak and the RMS of the
// chunks there that are done, the chunks touched counted whole. known is false
// when none of them is done yet.
struct EnvelopeSummary {
    float peak, rms;
    bool known;
};
EnvelopeSummary envelopeSummary(int64_t firstFrame, int64_t endFrame);
