// SPDX-License-Identifier: GPL-3.0-or-later
// The shared state's start values and the opuloid table.
#include "core/state.h"

#include <gtest/gtest.h>

#include <vector>

TEST(OpuloidTable, AppendsKeepAddressesAndOutOfRangeLookupsFail)
{
    int before = opuloidCount();
    // The first opuloid is created only if the table is empty; its bounceVel of 0 differs from the
    // 0.1 that added opuloids get.
    opuloid* first = before == 0 ? createFirstOpuloid() : opuloidAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->bounceVel, 0.0f);

    std::vector<opuloid*> added;
    for (int i = 0; i < 5; i++)
        added.push_back(createAddedOpuloid());
    for (int i = 0; i < 5; i++) {
        // The five just added are the table's last five, whatever count came before them.
        int index = opuloidCount() - 5 + i;
        // Pointers taken at creation still match lookups after up to four later appends, so
        // growing the table does not move entries.
        EXPECT_EQ(opuloidAt(index), added[i]);
        EXPECT_FLOAT_EQ(added[i]->bounceVel, 0.1f);
        EXPECT_FLOAT_EQ(added[i]->spacingGoal, 0.04f);
        EXPECT_EQ(added[i]->stBar, -1);
        EXPECT_EQ(added[i]->stpBar, -1);
        EXPECT_EQ(added[i]->spacing, 0.0f);
        EXPECT_NE(opuloidScratch(index), nullptr);
    }
    // Both ends out of range give nullptr, for the scratch lookup as well.
    EXPECT_EQ(opuloidAt(-1), nullptr);
    EXPECT_EQ(opuloidAt(opuloidCount()), nullptr);
    EXPECT_EQ(opuloidScratch(opuloidCount()), nullptr);
}

TEST(GlobalState, StartValuesAndGoalsMatch)
{
    EXPECT_TRUE(selected);
    EXPECT_TRUE(solo);
    EXPECT_EQ(selectedOp, 0);
    EXPECT_EQ(mode, 1);
    EXPECT_TRUE(firstClick);
    EXPECT_TRUE(begin);
    EXPECT_FALSE(clickit);
    EXPECT_EQ(bufInc, 512);
    // Each goal starts equal to its current value, so nothing eases at start.
    EXPECT_EQ(zoomGoal, zoomFactor);
    EXPECT_FLOAT_EQ(zoomFactor, 1.16f);
    EXPECT_EQ(leftGoal, leftTranslate);
    EXPECT_FLOAT_EQ(leftTranslate, -5.9f);
    EXPECT_EQ(shiftGoal, shiftFactor);
    EXPECT_FLOAT_EQ(shiftFactor, 0.039f);
    EXPECT_EQ(xgoal, 0.0f);
}

TEST(Easing, ClosesOneKthOfTheGapInDoubleAndStopsAtTheGoal)
{
    struct Case { float current, goal; int k; float expected; };
    // Worked: from 0 toward 30 with k 10 gives 3; from 3 it gives 3 + 27/10 = 5.7; a value already
    // at its goal stays.
    const Case cases[] = {
        {1.16f, 1.16f, 10, 1.16f},
        {1.16f, 1.32f, 10, static_cast<float>(1.16f + static_cast<double>(1.32f - 1.16f) / 10)},
        {0.0f, 30.0f, 10, 3.0f},
        {3.0f, 30.0f, 10, 5.7f},
        {0.0f, 0.04f, 1000, static_cast<float>(0.04f / 1000.0)},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(easeToward(c.current, c.goal, c.k), c.expected) << c.current << " -> " << c.goal;
}
