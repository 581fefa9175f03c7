// SPDX-License-Identifier: GPL-3.0-or-later
// Bars and loop points: the frame a bar stands for, the bar count, the wrap
// rule and the arrow keys' nudges, straight from core/bars.h.
#include "core/bars.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

TEST(Bars, CountIsWholeBarsOfTwentyFiveThousandFrames)
{
    const struct {
        int32_t frames, bars;
    } cases[] = {{0, 0}, {24999, 0}, {25000, 1}, {1000000, 40}, {52 * 25000 + 24999, 52}, {476290000, 19051}};
    for (const auto& c : cases)
        EXPECT_EQ(barsForFrames(c.frames), c.bars) << c.frames << " frames";
}

// The frame where a bar starts: quotient and product in single precision,
// then truncated. Each of the first three rows fails for one plausible
// mistake: rounding instead of truncating, the product taken in double, the
// quotient taken in double.
TEST(Bars, BarStartsAtTheTruncatedSinglePrecisionProduct)
{
    const struct {
        const char* name;
        int32_t bar, bars, totalFrames, frame;
    } cases[] = {
        {"a .5 frame is truncated, not rounded", 1, 2, 50007, 25003},
        {"the product in single precision", 5, 6, 150000, 125000},
        {"a long file lands where float puts it", 7, 9, 30000000, 23333334},
        {"the last bar of three hours", 19050, 19051, 476290000, 476264960},
        {"a file of whole bars", 10, 52, 52 * 25000, 250000},
        {"a longer file of as many bars", 20, 52, 1340000, 515384},
        {"the stop bar -1 gives a negative end", -1, 4, 100000, -25000},
        {"no bars: frame 0", 3, 0, 20000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frameAtFraction(barFraction(c.bar, c.bars), c.totalFrames), c.frame) << c.name;
}

TEST(Bars, FractionIsTheSinglePrecisionQuotient)
{
    EXPECT_EQ(barFraction(10, 52), 10.0f / 52.0f);
    EXPECT_EQ(barFraction(255, 40), 6.375f);
    EXPECT_EQ(barFraction(0, 0), 0.0f);
}

TEST(Bars, FramesFarOutsideTheFileStayInsideInt32)
{
    EXPECT_EQ(frameAtFraction(1e10f, 100000), INT32_MAX);
    EXPECT_EQ(frameAtFraction(-1e10f, 100000), INT32_MIN);
    EXPECT_EQ(frameAtFraction(std::nanf(""), 100000), 0);
    EXPECT_EQ(frameAtFraction(INFINITY, 100000), INT32_MAX);
}

// A loop of a whole number of blocks: the position lands exactly on its end
// after the last block, and must wrap there. Played block by block as the
// mixer and the supervising loop do it, each pass is exactly its blocks long.
TEST(Bars, LoopWrapsWhenThePositionReachesItsEnd)
{
    const struct {
        int32_t start, end, step, blocksPerPass;
    } cases[] = {
        {0, 1024, 512, 2},          // ends on a block boundary: no block past the end
        {0, 1000, 512, 2},          // the last block reaches past the end, as designed
        {25000, 26536, 512, 3},
        {0, 0, 512, 1},             // no loop: the first block again and again
        {100, 90, 512, 1},          // an end before the start: one block, then back
        {0, 1034, 517, 2},
    };
    for (const auto& c : cases) {
        int32_t position = c.start;
        for (int pass = 0; pass < 3; pass++) {
            int blocks = 0;
            do {
                position += c.step;    // one block played
                blocks++;
            } while (!loopEndReached(position, c.end) && blocks < 100);
            position = c.start;        // the wrap
            EXPECT_EQ(blocks, c.blocksPerPass) << c.start << ".." << c.end << " by " << c.step;
        }
    }
    EXPECT_TRUE(loopEndReached(1024, 1024));
    EXPECT_FALSE(loopEndReached(1023, 1024));
}

// Bounds that are exact in binary, so the expected values are plain decimals.
TEST(Bars, NudgesKeepTheStartBelowTheStop)
{
    const struct {
        const char* name;
        float start, stop;
        bool moveStart, later;
        float expected;
    } cases[] = {
        {"start earlier, freely", 0.0f, 0.5f, true, false, -0.0001f},
        {"start later", 0.25f, 0.5f, true, true, 0.2501f},
        {"start later stops one nudge below the stop", 0.25f, 0.2501f, true, true, 0.25f},
        {"stop later, freely", 0.25f, 1.0f, false, true, 1.0001f},
        {"stop earlier", 0.25f, 0.5f, false, false, 0.4999f},
        {"stop earlier stops one nudge above the start", 0.25f, 0.2501f, false, false, 0.2501f},
    };
    for (const auto& c : cases) {
        const float moved = c.moveStart ? nudgeLoopStart(c.start, c.stop, c.later)
                                        : nudgeLoopStop(c.start, c.stop, c.later);
        EXPECT_EQ(moved, c.expected) << c.name;
    }
}

// The frames playback uses are held inside the file, whatever the fraction;
// only a start at or past the file's end has no frames to play.
TEST(Bars, LoopFramesStayInsideTheFile)
{
    const struct {
        const char* name;
        float fraction;
        int32_t totalFrames, frame;
        bool startPast;
    } cases[] = {
        {"inside", 0.25f, 100000, 25000, false},
        {"the background as bar 255 of 40", 255.0f / 40, 1000000, 1000000, true},
        {"the file's end", 1.0f, 100000, 100000, true},
        {"just before it", 0.99999f, 100000, 99999, false},
        {"a stop bar of -1", -0.25f, 100000, 0, false},
        {"nudged below the start", -0.0001f, 100000, 0, false},
        {"nudged past the end", 1.0001f, 100000, 100000, true},
        {"no file", 0.5f, 0, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loopFrame(c.fraction, c.totalFrames), c.frame) << c.name;
        EXPECT_EQ(startPastFile(c.fraction, c.totalFrames), c.startPast) << c.name;
    }
}
