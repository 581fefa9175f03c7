// SPDX-License-Identifier: GPL-3.0-or-later
// Bars and loop points: how the bars of a stack map onto frames of the sound
// file, how the arrow keys nudge a loop, and when a playing position has run
// off its loop. Plain arithmetic, shared by the playback threads, the mixer,
// the views, the input handlers, the tests and the benchmarks.
//
// A bar becomes a frame through its fraction of all bars, not through a fixed
// bar length: bar b starts at frame (b / bars) * totalFrames. The quotient and
// the product are taken in single precision and the frame is truncated; the
// loop points that are printed and played depend on exactly these steps.
#pragma once

#include <cstdint>

// Frames of the sound file per bar of a stack (a bar stands for at least this many).
constexpr int32_t kFramesPerBar = 25000;
// Fraction of the file by which one arrow press moves a loop bound.
constexpr double kLoopNudge = 0.0001;

// Bars per stack for a file of the given length, in frames.
inline int32_t barsForFrames(int32_t frames)
{
    return frames / kFramesPerBar;
}

// Where bar starts, as a fraction of the file. A file shorter than one bar has
// no bars to loop over: 0 then, rather than a quotient with no finite value.
inline float barFraction(int32_t bar, int32_t bars)
{
    if (bars == 0)
        return 0.0f;
    return static_cast<float>(bar) / static_cast<float>(bars);
}

// A fraction of the file as a frame index: the product in single precision,
// truncated toward zero, held inside int32 for fractions far outside 0..1;
// a fraction that is not a number gives frame 0.
inline int32_t frameAtFraction(float fraction, int32_t totalFrames)
{
    const float frame = fraction * static_cast<float>(totalFrames);
    if (frame != frame)
        return 0;
    if (!(frame > static_cast<float>(INT32_MIN)))
        return INT32_MIN;
    if (frame >= static_cast<float>(INT32_MAX))
        return INT32_MAX;
    return static_cast<int32_t>(frame);
}

// The frame where bar `bar` of a stack of `bars` starts, as the loop points
// put it. bars 0 gives 0.
inline int32_t barStartFrame(int32_t bar, int32_t bars, int32_t frames)
{
    return frameAtFraction(barFraction(bar, bars), frames);
}

// Said when a loop start comes to lie past the end of the file (by its bars
// or by a nudge); the index of the opuloid goes in.
constexpr const char* kStartPastFileLine = "opuloid %d: the loop starts past the end of the file and plays silence\n";

// A frame position of a loop bound held inside the file: from 0 to
// totalFrames, the end of the file (a loop end there wraps after the last
// frame; a loop start there has no frames and plays silence).
inline int32_t frameInFile(int32_t frame, int32_t totalFrames)
{
    if (frame < 0 || totalFrames <= 0)
        return 0;
    return frame > totalFrames ? totalFrames : frame;
}

// A loop bound's fraction as the frame that playback uses.
inline int32_t loopFrame(float fraction, int32_t totalFrames)
{
    return frameInFile(frameAtFraction(fraction, totalFrames), totalFrames);
}

// True when a loop start at this fraction lies at or past the file's end.
inline bool startPastFile(float fraction, int32_t totalFrames)
{
    return totalFrames > 0 && frameAtFraction(fraction, totalFrames) >= totalFrames;
}

// The wrap rule: a position that has reached its loop end, or passed it, goes
// back to the loop start. A position exactly at the end has played the last
// frame before it, so it wraps too.
inline bool loopEndReached(int32_t position, int32_t endPos)
{
    return position >= endPos;
}

// The arrow keys' nudges of a loop's fractions (start, stop), in double and
// stored back as float. The start moves earlier freely and later only while it
// stays more than one nudge below the stop; the stop moves later freely and
// earlier only while it stays more than one nudge above the start. A bound
// that may not move comes back unchanged.
inline float nudgeLoopStart(float start, float stop, bool later)
{
    const double from = start, to = stop;
    if (!later)
        return static_cast<float>(from - kLoopNudge);
    if (to > from + kLoopNudge)
        return static_cast<float>(from + kLoopNudge);
    return start;
}

inline float nudgeLoopStop(float start, float stop, bool later)
{
    const double from = start, to = stop;
    if (later)
        return static_cast<float>(to + kLoopNudge);
    if (to - kLoopNudge > from)
        return static_cast<float>(to - kLoopNudge);
    return stop;
}
