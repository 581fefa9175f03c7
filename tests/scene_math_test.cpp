// SPDX-License-Identifier: GPL-3.0-or-later
// The arithmetic of the views without a window: palette, camera, bar layout,
// bounce and breathing, spin.
#include "render/palette.h"
#include "core/frame_rate.h"
#include "core/render_scale.h"
#include "render/scene_math.h"

#include <gtest/gtest.h>

#include <cmath>

// Compares each channel to within 1e-5 and tags any failure with the palette index, so a failing
// row in a table of cases can be found.
static void expectColour(Rgb actual, Rgb expected, int n)
{
    EXPECT_NEAR(actual.red, expected.red, 1e-5) << "index " << n;
    EXPECT_NEAR(actual.green, expected.green, 1e-5) << "index " << n;
    EXPECT_NEAR(actual.blue, expected.blue, 1e-5) << "index " << n;
}

TEST(Palette, FoldsIndicesInThreeSteps)
{
    // Each pair is an index and its folded value: up to 10 it is kept, 11 to 30 lose 10, 31 to 60
    // lose 30, and from 61 on lose 60, so 100 gives 40.
    const int cases[][2] = {{0, 0}, {10, 10}, {11, 1}, {15, 5}, {25, 15}, {30, 20}, {31, 1},
                            {35, 5}, {55, 25}, {60, 30}, {61, 1}, {65, 5}, {100, 40}};
    for (const auto& c : cases)
        EXPECT_EQ(paletteFold(c[0]), c[1]) << "index " << c[0];
}

// Channels may fall outside 0 to 1, as in index 0 with red 13.5, so these are the exact values the
// palette gives and not clamped colours.
TEST(Palette, FinalColoursOfIndices)
{
    struct Case { int n; Rgb colour; int calls; };
    const Case cases[] = {
        {0, {13.5f, 0.0f, 0.6f}, 1},
        {5, {4.5f, 0.3f, -0.4f}, 1},
        {7, {0.9f, 0.42f, -0.8f}, 1},
        {8, {0.3f, 0.48f, 0.08f}, 2},
        {18, {0.3f, 0.48f, 0.08f}, 2},
        {38, {0.3f, 0.48f, 0.08f}, 2},
        {68, {0.3f, 0.48f, 0.08f}, 2},
        {9, {0.3f, 0.54f, 1.8f}, 2},
        {10, {0.3f, 0.0f, 4.0f}, 2},
        {20, {0.3f, 0.0f, 4.0f}, 2},
        {30, {-22.5f, 1.2f, -3.4f}, 1},
        {48, {-18.9f, 1.08f, -3.0f}, 1},
        {25, {-13.5f, 0.9f, -2.4f}, 1},
        {21, {-6.3f, 0.66f, -1.6f}, 1},
    };
    for (const Case& c : cases) {
        expectColour(paletteFinal(c.n), c.colour, c.n);
        // Two calls happen only where the index folds to 8, 9 or 10 (for example 18, 38 and 68
        // fold to 8, and 20 folds to 10). Every other index sets its colour once.
        EXPECT_EQ(paletteColour(c.n).count, c.calls) << "index " << c.n;
    }
}

TEST(Palette, ReplacedColourIsTheGeneralFormulaFirst)
{
    // k = 8: the general formula is set first, then replaced.
    PaletteCalls calls = paletteColour(8);
    ASSERT_EQ(calls.count, 2);
    // For 8 the first call holds {-0.9, 0.48, -1.0}. Only the second call gives the final {0.3,
    // 0.48, 0.08}.
    expectColour(calls.colour[0], {-0.9f, 0.48f, -1.0f}, 8);
}

TEST(Camera, FieldOfViewAndAspect)
{
    // At zoom 1.16 the two views differ by exactly 23.4 degrees: 52.2 in one and 75.6 in the
    // other.
    EXPECT_NEAR(fieldOfView(1.16f, true), 52.2, 1e-5);
    EXPECT_NEAR(fieldOfView(1.16f, false), 75.6, 1e-5);
    EXPECT_NEAR(fieldOfView(1.16f, false) - fieldOfView(1.16f, true), 23.4, 1e-9);

    EXPECT_DOUBLE_EQ(aspectRatio(800, 800), 1.0);
    EXPECT_DOUBLE_EQ(aspectRatio(1200, 700), static_cast<double>(1200.0f / 700.0f));
    // A zero height must not divide by zero. The ratio falls back to the width itself, so 1200 by
    // 0 gives 1200.
    EXPECT_TRUE(std::isfinite(aspectRatio(1200, 0)));
    EXPECT_DOUBLE_EQ(aspectRatio(1200, 0), 1200.0);
}

TEST(Camera, ZoomAndTiltCloseOneTenthPerStep)
{
    float zoom = 1.16f;
    // The goal is 0.16 above the start, so one tenth of the gap is 0.016. The next gap is 0.144,
    // which gives a second step of 0.0144.
    const float goal = static_cast<float>(1.16f + 0.16);
    float first = easeToward(zoom, goal, kZoomEase);
    EXPECT_NEAR(first - zoom, 0.016, 1e-6);
    float second = easeToward(first, goal, kZoomEase);
    EXPECT_NEAR(second - first, 0.0144, 1e-6);

    // Easing from 0 toward 30 closes a tenth of what is left each step: 3, then 3 + 2.7 = 5.7,
    // then 5.7 + 2.43 = 8.13.
    const float tilts[] = {3.0f, 5.7f, 8.13f};
    float tilt = 0;
    for (float expected : tilts) {
        tilt = easeToward(tilt, 30.0f, kTiltEase);
        EXPECT_NEAR(tilt, expected, 1e-5);
    }
}

TEST(Bars, SpindleRadii)
{
    EXPECT_EQ(barRadius(0, 1), 0.0f);
    EXPECT_EQ(barRadius(0, 2), 0.0f);
    EXPECT_FLOAT_EQ(barRadius(1, 2), static_cast<float>(0.5 * std::log(2.0)));
    // objs 10: bars 0 to 5 grow as ln(i + 1), bars 6 to 9 shrink as ln(10 - i).
    const double expected[10] = {1, 2, 3, 4, 5, 6, 4, 3, 2, 1};
    // The first and last bars of the spindle have radius 0, since ln(1) = 0. With two bars the
    // second already takes 0.5·ln 2.
    for (int i = 0; i < 10; i++)
        EXPECT_FLOAT_EQ(barRadius(i, 10), static_cast<float>(0.5 * std::log(expected[i]))) << "bar " << i;
}

TEST(AllViewLayout, LeftGoalAndOffsetFromTheNumberOfOpuloids)
{
    // The left goal stays at 10 for up to 148 opuloids and begins to grow only at 149.
    EXPECT_EQ(computeLeftGoal(1), 10.0f);
    EXPECT_EQ(computeLeftGoal(2), 10.0f);
    EXPECT_EQ(computeLeftGoal(148), 10.0f);
    EXPECT_NEAR(computeLeftGoal(149), 10.008, 1e-3);
    EXPECT_GT(computeLeftGoal(149), 10.0f);

    // One opuloid gives a fixed 15, because 20·ln(1) would be 0. From two on the offset is
    // 20·ln(n), so 2 gives 13.86.
    EXPECT_EQ(stackXOffset(1), 15.0);
    EXPECT_NEAR(stackXOffset(2), 13.86, 0.01);
    EXPECT_NEAR(stackXOffset(3), 20 * std::log(3.0), 1e-12);
}

TEST(SingleView, SpinFollowsBufInc)
{
    // The step scales with bufInc: 3.6226 × 517/512 ≈ 3.6580.
    EXPECT_NEAR(spinStep(0, 512), 3.6226, 1e-4);
    EXPECT_NEAR(spinStep(0, 517), 3.6580, 1e-4);
    EXPECT_NEAR(spinStep(720, 512), 723.6226, 1e-3);   // never reduced modulo 360
}

// ---- calcBounce in its three cases.

class Bounce : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pull in calcBounce is 0.0049 times the opuloid count. Without at least one opuloid
        // the expected velocities would not change.
        if (opuloidCount() == 0)
            createFirstOpuloid();
        // The bounce level these cases measure against is 15. Its nine tenths, 13.5, is where the
        // stack stops following.
        height = 15.0f;
    }
    // Sets only the fields that choose calcBounce's case. Tests then fill in position, velocity
    // and lift.
    static void prepare(opuloid& op, bool playing, bool swelling, float spacingGoal, float spacing)
    {
        op.playing = playing;
        op.swelling = swelling;
        op.spacingGoal = spacingGoal;
        op.spacing = spacing;
    }
};

TEST_F(Bounce, PlayingStepsPullTowardTheBounceLevel)
{
    // The pull is worked out here from the same count, so the table holds whatever number of
    // opuloids earlier tests left.
    const double pull = 0.0049 * opuloidCount();
    struct Case { float pos, vel, lift; float newPos, newVel, newLift; double goalChange; };
    const Case cases[] = {
        // below the level: pulled up, spacing goal shrinks, the stack follows
        {0.0f, 0.0f, 0.0f, 0.0f, static_cast<float>(0.0 + pull), 0.0f, -0.00013},
        {5.0f, 1.0f, 4.0f, 6.0f, static_cast<float>(1.0 + pull), 6.0f, -0.00013},
        // above nine tenths of the level but below it: the stack stays put
        {13.0f, 1.0f, 12.0f, 14.0f, static_cast<float>(1.0 + pull), 12.0f, -0.00013},
        // above the level: pulled down, spacing goal grows
        {20.0f, 1.0f, 12.0f, 21.0f, static_cast<float>(1.0 - pull), 12.0f, +0.00013},
    };
    for (const Case& c : cases) {
        opuloid op;
        prepare(op, true, false, 0.04f, 0.0f);
        op.bouncePos = c.pos;
        op.bounceVel = c.vel;
        op.lift = c.lift;
        // The position moves by the old velocity before the pull changes it: 5 with velocity 1
        // becomes 6. The lift follows the position only while the position stays below 13.5.
        float returned = calcBounce(&op);
        EXPECT_FLOAT_EQ(op.bouncePos, c.newPos);
        EXPECT_FLOAT_EQ(op.bounceVel, c.newVel);
        EXPECT_FLOAT_EQ(op.lift, c.newLift);
        // The value returned is the lift itself, with no separate result to check.
        EXPECT_EQ(returned, op.lift);
        EXPECT_FLOAT_EQ(op.spacingGoal, static_cast<float>(0.04f + c.goalChange));
    }
}

TEST_F(Bounce, PlayingFromRestSwingsToTwiceTheLevelWhileTheStackStaysBelowNineTenths)
{
    opuloid op;
    prepare(op, true, false, 0.04f, 0.0f);
    float highest = 0, highestLift = 0;
    // 4000 passes let the hop swing many times. It peaks near 30, twice the level of 15, while
    // every lift stays under 13.5.
    for (int pass = 0; pass < 4000; pass++) {
        float lift = calcBounce(&op);
        highest = std::max(highest, op.bouncePos);
        highestLift = std::max(highestLift, lift);
        ASSERT_LT(lift, 13.5f) << "pass " << pass;
    }
    EXPECT_NEAR(highest, 30.0f, 1.0f);
    EXPECT_GT(highestLift, 12.0f);
}

TEST_F(Bounce, IdleBreathingCases)
{
    struct Case { bool swelling; float goal, spacing; bool newSwelling; double goalChange; };
    const Case cases[] = {
        {true, 0.02f, 0.0f, true, +0.00013},      // breathing out: goal grows up to 0.02
        {true, 0.021f, 0.019f, true, 0.0},        // goal above, spacing behind: wait
        {true, 0.021f, 0.0201f, false, 0.0},      // spacing caught up: turn
        {false, 0.001f, 0.04f, false, -0.00013},  // breathing in: goal shrinks down to 0.001
        {false, 0.0009f, 0.0011f, false, 0.0},    // wait for the spacing
        {false, 0.0009f, 0.0009f, true, 0.0},     // turn
    };
    for (const Case& c : cases) {
        opuloid op;
        prepare(op, false, c.swelling, c.goal, c.spacing);
        op.lift = 7.0f;
        op.bouncePos = 3.0f;
        op.bounceVel = 0.5f;
        // While idle, the lift comes back unchanged as 7, and only the spacing goal and the
        // swelling flag can move.
        EXPECT_EQ(calcBounce(&op), 7.0f);
        EXPECT_EQ(op.swelling, c.newSwelling) << c.goal << " " << c.spacing;
        EXPECT_FLOAT_EQ(op.spacingGoal, static_cast<float>(c.goal + c.goalChange));
        EXPECT_EQ(op.bouncePos, 3.0f);   // hop frozen while idle
        EXPECT_EQ(op.bounceVel, 0.5f);
    }
}

// Names must match whole and space-separated. "GLX_EXT_swap_control_tear" is not the EXT name, and
// "XGLX_MESA_swap_control" is not the MESA name.
TEST(SwapControl, ChoosesTheFirstOfferedExtensionByWholeName)
{
    struct Case { const char* extensions; SwapControl expected; };
    const Case cases[] = {
        {nullptr, SwapControl::none},
        {"", SwapControl::none},
        {"GLX_ARB_create_context GLX_EXT_swap_control GLX_MESA_swap_control", SwapControl::ext},
        {"GLX_MESA_swap_control GLX_SGI_swap_control", SwapControl::mesa},
        {"GLX_SGI_swap_control", SwapControl::sgi},
        // A longer name that begins with a wanted one is not that one.
        {"GLX_EXT_swap_control_tear GLX_SGI_swap_control", SwapControl::sgi},
        {"GLX_EXT_swap_control_tear", SwapControl::none},
        {"XGLX_MESA_swap_control", SwapControl::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseSwapControl(c.extensions), c.expected) << (c.extensions ? c.extensions : "null");
}

TEST(SoftwareRenderer, NamedByMesasSoftwareRasterisers)
{
    struct Case { const char* renderer; bool software; };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa X11 swrast", true},
        {"Software Rasterizer", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"", false},
        {nullptr, false},
    };
    // The AMD string holds "LLVM" yet counts as hardware, so a software renderer is not found by
    // that word alone. Null and empty are hardware too.
    for (const Case& c : cases)
        EXPECT_EQ(isSoftwareRenderer(c.renderer), c.software) << (c.renderer ? c.renderer : "null");
}

// Which of the display's refreshes a drawing rate draws, over one second:
// evenly spread, as many as the rate asks, every refresh at or above the
// display's rate.
TEST(FrameRate, DrawsItsShareOfTheRefreshesEvenly)
{
    struct Case { int rate; double display; const char* pattern; int perSecond; };
    const Case cases[] = {
        {0, 60, "111111111111", 60},
        {30, 60, "010101010101", 30},
        {20, 60, "001001001001", 20},
        {15, 60, "000100010001", 15},
        {45, 60, "011101110111", 45},
        {60, 60, "111111111111", 60},
        {240, 60, "111111111111", 60},
        {1, 60, "000000000000", 1},
        {30, 144, "000010000100", 30},
    };
    for (const Case& c : cases) {
        // The credit is carried between calls through its pointer and starts at zero, so the first
        // refresh of a half rate is skipped, giving 0101.
        double credit = 0;
        std::string pattern;
        int drawn = 0;
        // One second is as many refreshes as the display rate. The count is checked over all of
        // them, but the pattern keeps only the first twelve.
        for (int refresh = 0; refresh < static_cast<int>(c.display); refresh++) {
            const bool draw = drawThisRefresh(&credit, c.rate, c.display);
            drawn += draw;
            // At 30 of 144 the draws fall on the 5th and 10th refreshes, 4.8 refreshes apart on
            // average. A rate of 1 draws none of the first twelve.
            if (pattern.size() < 12)
                pattern += draw ? '1' : '0';
        }
        EXPECT_EQ(pattern, c.pattern) << c.rate << " of " << c.display;
        EXPECT_EQ(drawn, c.perSecond) << c.rate << " of " << c.display;
    }
}

TEST(FrameRate, KeyStepsDownAndBackAndOptionTakesOneToTwoForty)
{
    struct Step { int from; double display; int to; };
    const Step steps[] = {
        {0, 60, 30}, {30, 60, 20}, {20, 60, 15}, {15, 60, 0},
        {45, 60, 30}, {25, 60, 20}, {10, 60, 0}, {240, 60, 30},
        {0, 30, 20}, {0, 144, 30},
    };
    // On a 60 Hz display the key goes 0 (every refresh), 30, 20, 15, then back to 0, and a rate
    // between steps drops to the next lower one. On a 30 Hz display, 0 goes straight to 20.
    for (const Step& s : steps)
        EXPECT_EQ(nextFrameRate(s.from, s.display), s.to) << s.from << " of " << s.display;

    struct Parse { const char* text; bool valid; int rate; };
    const Parse parses[] = {
        {"1", true, 1}, {"30", true, 30}, {"240", true, 240}, {"0", false, 0}, {"241", false, 0},
        {"-5", false, 0}, {"30fps", false, 0}, {"", false, 0}, {" 30", false, 0}, {"99999999999999999999", false, 0},
        {nullptr, false, 0},
    };
    for (const Parse& p : parses) {
        // Only plain digits from 1 to 240 are taken. Signs, spaces, suffixes and numbers too long
        // for an int are refused.
        int rate = -1;
        EXPECT_EQ(parseFrameRate(p.text, &rate), p.valid) << (p.text ? p.text : "null");
        if (p.valid) {
            EXPECT_EQ(rate, p.rate);
        }
    }
}

TEST(RenderScale, OptionTakesAFractionFromAQuarterToOneAndSizesRound)
{
    struct Parse { const char* text; bool valid; float scale; };
    const Parse parses[] = {
        {"0.25", true, 0.25f}, {"0.5", true, 0.5f}, {".75", true, 0.75f}, {"1", true, 1}, {"1.0", true, 1},
        {"1.", true, 1}, {"0.2", false, 0}, {"1.01", false, 0}, {"0", false, 0}, {"2", false, 0},
        {"-0.5", false, 0}, {"+0.5", false, 0}, {" 0.5", false, 0}, {"0.5x", false, 0}, {"0,5", false, 0},
        {"5e-1", false, 0}, {"0x0.8", false, 0}, {"nan", false, 0}, {".", false, 0}, {"0.5.", false, 0},
        {"", false, 0}, {nullptr, false, 0},
    };
    for (const Parse& p : parses) {
        float scale = -1;
        EXPECT_EQ(parseRenderScale(p.text, &scale), p.valid) << (p.text ? p.text : "null");
        // On refusal the scale must stay at -1, untouched.
        EXPECT_EQ(scale, p.valid ? p.scale : -1) << (p.text ? p.text : "null");
    }

    struct Size { int window; float scale; int pixels; };
    const Size sizes[] = {
        {1200, 0.5f, 600}, {701, 0.5f, 351}, {1080, 0.25f, 270}, {1, 0.25f, 1}, {3, 0.25f, 1},
        {1919, 1, 1919}, {0, 0.5f, 0},
    };
    // Sizes round to the nearest pixel, as 701 × 0.5 = 350.5 gives 351. A window of 1 pixel still
    // gives 1, and 0 gives 0.
    for (const Size& z : sizes)
        EXPECT_EQ(scaledPixels(z.window, z.scale), z.pixels) << z.window << " at " << z.scale;
    // Only a scale of exactly 1 counts as unscaled.
    EXPECT_FALSE(sceneScaled(1));
    EXPECT_TRUE(sceneScaled(0.99f));
}
