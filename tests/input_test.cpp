// SPDX-License-Identifier: GPL-3.0-or-later
// Input handlers without a window: the key tables with their printed lines,
// the mouse click state machine, and the pick colour code with its decoders.
#include "core/beats.h"
#include "core/frame_rate.h"
#include "core/help.h"
#include "core/help_card.h"
#include "core/state.h"
#include "core/timeline.h"
#include "input/actions.h"
#include "input/hooks.h"
#include "input/pick_code.h"
#include "sync/sync.h"
#include "input/input.h"
#include "support/key_state.h"
#include "support/table_keys.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

// What the window-side hooks were asked to do.
static int displayRuns, redisplayRequests;
static std::vector<int> startedSlots;
static std::vector<int> modesSeenByDisplay;
// The colour the next fake pick pass "reads".
static PickColour nextPixel;

// Runs in place of the window's display pass through the runDisplay hook. Any mode other than 1 is
// taken as a pick request: nextPixel goes to the single-view decoder when selected is true, and to
// the all-view decoder otherwise.
static void fakeDisplay()
{
    displayRuns++;
    // Recorded before mode is set back to 1, so a test can see which mode a click asked for (the
    // click tests expect 2).
    modesSeenByDisplay.push_back(mode);
    if (mode != 1) {
        if (selected)
            applySinglePick(nextPixel);
        else
            applyMultiPick(nextPixel);
        // Setting mode back to 1 ends the pick, so a later run without a new request only counts
        // itself.
        mode = 1;
    }
}
// Counts requests only; nothing is drawn.
static void fakeRedisplay() { redisplayRequests++; }
// Keeps the slot of each playback start in call order; the click tests compare the whole sequence.
static void fakeStart(int slot) { startedSlots.push_back(slot); }
// Indices handed to the saveLoop hook, in order; the w key should add the selected voice's index.
static std::vector<int> savedLoops;
static void fakeSave(int index) { savedLoops.push_back(index); }

// Each test starts from fixed globals, hooks routed to the recorders above, and stdout already
// captured. printed() ends the capture and returns what it held; recapture() opens a new one. The
// capturing flag records whether one is open, because Google Test allows only one stdout capture
// at a time.
class Input : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Opuloid 0 must exist, since most tests work on opuloidAt(0) without creating it.
        if (opuloidCount() == 0)
            createFirstOpuloid();
        resetKeyState();
        mode = 1;
        firstClick = true;
        clickit = false;
        lastx = lasty = 0;
        height = 15.0f;
        // These starting goals are the base that the zoom, shift and wheel tests measure their
        // steps from.
        zoomGoal = 1.16f;
        shiftGoal = 0.039f;
        xgoal = 0;
        yTheta = 0;
        // A 1200 by 700 window: the hover test treats only points strictly inside these bounds as
        // recorded.
        g_width = 1200;
        g_height = 700;
        // With curThread at 0, the first finished start/stop click pair starts slot 0 and leaves
        // curThread at 1.
        curThread = 0;
        displayRuns = redisplayRequests = 0;
        startedSlots.clear();
        modesSeenByDisplay.clear();
        nextPixel = {0, 0, 0};
        // The input code reaches the window and playback only through these hook pointers, so
        // tests run without a window or audio.
        runDisplay = fakeDisplay;
        requestRedisplay = fakeRedisplay;
        startPlayback = fakeStart;
        savedLoops.clear();
        saveLoop = fakeSave;
        totalFrames = 0;
        // Pairs with capturing = true below; every test begins inside a capture.
        testing::internal::CaptureStdout();
    }
    void TearDown() override
    {
        // A test that never called printed() would leave the capture open, and the next SetUp
        // could not start its own.
        if (capturing)
            printed();
        // Modes a test may switch on with its keys, which tests of other
        // suites run after it expect off.
        resetKeyState();
    }
    std::string printed()
    {
        // Output still buffered by printf would otherwise be missing from the captured text.
        fflush(stdout);
        // Cleared first so TearDown and recapture() do not try to end the same capture a second
        // time.
        capturing = false;
        return testing::internal::GetCapturedStdout();
    }
    static void keys(const std::string& sequence)
    {
        // The cast to unsigned char keeps any code above 127 from reaching the handler as a
        // negative value.
        for (char key : sequence)
            keyboardFunc(static_cast<unsigned char>(key), 0, 0);
    }
    static void click(int button, int x)
    {
        // A press and release at the same spot with no drag between, which the mouse code treats
        // as a click.
        MouseCallback(button, kButtonDown, x, 10);
        MouseCallback(button, kButtonUp, x, 10);
    }
    void recapture()
    {
        // A capture left open by the test must be ended before a new one can start.
        if (capturing)
            printed();
        testing::internal::CaptureStdout();
        capturing = true;
    }
    bool capturing = true;
};

// ---- Ordinary keys.

TEST_F(Input, KeyLinesAndTheirPrintedText)
{
    // Keys pressed in order, and the exact stdout they must produce.
    struct Case { std::string keys; std::string printed; };
    // The cases share state and run in order: the second x only turns seamless looping off because
    // the first turned it on.
    const Case cases[] = {
        {"q", "key: 113\n"},
        {"ed", "key: 101\nkey: 100\nfftdiv: 1.000000\n"},
        {"d", "key: 100\nfftdiv: 1.300000\n"},
        {"b", "key: 98\nAdjusting Start of loop\n"},
        {"n", "key: 110\nAdjusting End of loop\n"},
        {"\r", "key: 13\n"},
        {"x", "key: 120\nSeamless looping on\n"},
        {"x", "key: 120\nSeamless looping off\n"},
    };
    for (const Case& c : cases) {
        // fftdiv is reset to 1.0 for each case, so every printed fftdiv value is measured from
        // 1.0.
        fftdiv = 1.0f;
        selected = true;
        keys(c.keys);
        // The message names the keys, so a failure shows which case broke.
        EXPECT_EQ(printed(), c.printed) << "keys " << c.keys;
        // A fresh capture for the next case.
        recapture();
    }
}

// Exit status the child uses when the machine refuses to create a network namespace. The helper
// keeps it apart from 0 (success) and from -1, which it returns for its own failures.
constexpr int kNoNetworkNamespace = 77;

// The key v from the internal mode joins Link, whose discovery is multicast:
// pressed in a child process in a network namespace of its own (no device
// up, not even loopback), its printed lines sent back through a pipe; the
// exit status, or kNoNetworkNamespace where the machine refuses one.
static int pressedInNetworkOfItsOwn(char key, std::string* printedLines)
{
    // Output still in the buffer before fork would otherwise be written twice, once by the parent
    // and once by the child.
    fflush(stdout);
    // ends[0] is the read end of the pipe and ends[1] the write end.
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        // Where unsharing is refused, for example without the needed privilege, the child exits
        // with the agreed status and never presses the key.
        if (unshare(CLONE_NEWNET) != 0)
            _exit(kNoNetworkNamespace);
        // The child's stdout now goes to the pipe rather than to Google Test's capture, which the
        // parent keeps.
        dup2(ends[1], STDOUT_FILENO);
        keyboardFunc(static_cast<unsigned char>(key), 0, 0);
        // _exit does not flush stdio, so the flush has to happen here or the printed lines are
        // lost.
        fflush(stdout);
        std::string unused;
        // Switches the child back to internal sync before it exits; the result text is not needed.
        setSyncMode(kSyncInternal, &unused);
        // _exit skips atexit handlers and the test framework's own shutdown in the child.
        _exit(0);
    }
    // The parent closes its write end so that read sees end-of-file once the child exits; with the
    // end left open, the loop below would block forever.
    close(ends[1]);
    char chunk[256];
    ssize_t got;
    // Reads until end-of-file or an error; an error ends the loop with whatever text was already
    // collected.
    while ((got = read(ends[0], chunk, sizeof chunk)) > 0)
        printedLines->append(chunk, static_cast<size_t>(got));
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal reports -1, the same value as a failed pipe.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Playing with others: y, a and v print their key line and their own; the
// tempo keys are refused on a locked voice, whose speed still moves.
TEST_F(Input, SharedTempoKeysAndTheLockedVoice)
{
    opuloid* op = opuloidAt(selectedOp);
    // A bar of -1 means no loop is set, so y refuses to lock the voice.
    op->stBar = -1;
    op->stpBar = -1;
    keys("y");
    EXPECT_EQ(printed(), "key: 121\nVoice 0 cannot be locked: it has no loop\n");
    recapture();
    keys("a");
    EXPECT_EQ(printed(), "key: 97\nTap 1 of 4\n");
    recapture();
    std::string cycled;
    // v is pressed only in the child, so the parent's sync mode must still be internal afterwards
    // (checked below).
    const int status = pressedInNetworkOfItsOwn('v', &cycled);
    if (status == kNoNetworkNamespace) {
        fprintf(stderr, "the key v not tried: this machine refuses a network namespace\n");
    } else {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(cycled, "key: 118\nSync: link\n");
    }
    EXPECT_EQ(currentSyncMode(), kSyncInternal);

    // A nonzero lockBpm locks the voice. Comma and period are then refused with a line each, and
    // tempo stays at 1.0.
    op->lockBpm = 120.0;
    op->tempo = 1.0f;
    keys(",.");
    EXPECT_EQ(printed(), "key: 44\nVoice 0 is locked to the shared tempo: its tempo follows it (y frees it)\n"
                         "key: 46\nVoice 0 is locked to the shared tempo: its tempo follows it (y frees it)\n");
    EXPECT_EQ(op->tempo, 1.0f);
    recapture();
    // The speed key still acts on a locked voice. These two keys print only their key lines.
    keys("]'");
    EXPECT_GT(op->speed, 1.0f);
    EXPECT_EQ(op->pitch, 1.0f);
    keys("y");
    // y on a locked voice frees it and clears lockBpm to zero.
    EXPECT_EQ(op->lockBpm, 0.0);
    EXPECT_EQ(printed(), "key: 93\nkey: 39\nkey: 121\nVoice 0 plays free\n");
    recapture();
}

TEST_F(Input, KeysChangeTheirValues)
{
    // + and = each raise once and - lowers once, so the net is two raises. Zoom steps by 0.16 and
    // shift by 0.006: 1.16 becomes 1.48, and 0.039 becomes 0.051.
    keys("++-=");            // two net raises
    EXPECT_NEAR(zoomGoal, 1.16 + 2 * 0.16, 1e-5);
    EXPECT_NEAR(shiftGoal, 0.039 + 2 * 0.006, 1e-6);
    // _ lowers once, taking zoom from 1.48 to 1.32.
    keys("_");
    EXPECT_NEAR(zoomGoal, 1.16 + 0.16, 1e-5);

    keys("fff");
    EXPECT_EQ(bufInc, 527);
    keys("gggh");
    EXPECT_EQ(height, 11.0f);
    // n points the arrows at the loop's end (begin false), and b points them back at its start.
    keys("n");
    EXPECT_FALSE(begin);
    keys("b");
    EXPECT_TRUE(begin);
    EXPECT_EQ(redisplayRequests, 0);   // ordinary keys leave redisplay to the idle handler
}

// Counted through the voiceSettingsChanged hook. The test expects one call per key, including
// presses stopped at a range end.
static int settingsChanges = 0;
static void countSettingsChange()
{
    settingsChanges++;
}

// The speed, tempo and pitch keys on the selected voice, from neutral: each
// prints its key line, steps on its grid, stops at its range's ends, and 0
// brings all three back.
TEST_F(Input, SpeedTempoAndPitchKeysStepTheSelectedVoiceWithinTheirRanges)
{
    // The speed, tempo and pitch expected after the keys, each starting from 1, 1 and 0.
    struct Case {
        std::string keys;
        double speed, tempo, pitch;
    };
    // Worked steps: ] and [ move the speed one semitone (] gives 2^(1/12)), } and { move it one
    // cent. So "]{" is 100 cents up and 1 down, giving 2^(99/1200), and twelve ] give exactly 2.0.
    // Speed stops at 4.0 and 0.25. Six commas take tempo 1.0 down by 0.05 each to 0.7, and tempo
    // stops at 0.25 and 2.0. Pitch moves by whole steps and stops at -12 and +12. The key 0 resets
    // all three.
    const Case cases[] = {
        {"]", std::exp2(1.0 / 12), 1, 0},
        {"[[", std::exp2(-2.0 / 12), 1, 0},
        {"}}}", std::exp2(3.0 / 1200), 1, 0},
        {"]{", std::exp2(99.0 / 1200), 1, 0},
        {"]]]]]]]]]]]]", 2.0, 1, 0},
        {std::string(30, ']'), 4.0, 1, 0},
        {std::string(30, '['), 0.25, 1, 0},
        {",,,,,,", 1, 0.7, 0},
        {std::string(20, ','), 1, 0.25, 0},
        {std::string(25, '.'), 1, 2.0, 0},
        {";;", 1, 1, -2},
        {std::string(15, ';'), 1, 1, -12},
        {std::string(15, '\''), 1, 1, 12},
        {"],;0", 1, 1, 0},
    };
    // Cleared again at the end so tests that follow see no hook.
    voiceSettingsChanged = countSettingsChange;
    // A second voice is created and selected, so voice 0 can show that the keys leave an
    // unselected voice alone.
    createAddedOpuloid();
    selectedOp = 1;
    for (const Case& c : cases) {
        opuloid* op = opuloidAt(1);
        op->speed = 1.0f, op->tempo = 1.0f, op->pitch = 0.0f;
        settingsChanges = 0;
        recapture();
        keys(c.keys);
        std::string lines;
        // These keys print nothing but their key lines, even when a value is stopped at a range
        // end.
        for (char key : c.keys)
            lines += "key: " + std::to_string(static_cast<unsigned char>(key)) + "\n";
        EXPECT_EQ(printed(), lines) << c.keys;
        // A tolerance relative to the expected speed, because the expected values range from 0.25
        // to 4.
        EXPECT_NEAR(op->speed, c.speed, 1e-6 * c.speed) << c.keys;
        EXPECT_FLOAT_EQ(op->tempo, static_cast<float>(c.tempo)) << c.keys;
        EXPECT_EQ(op->pitch, static_cast<float>(c.pitch)) << c.keys;
        // Thirty presses against a limit still make thirty change calls.
        EXPECT_EQ(settingsChanges, static_cast<int>(c.keys.size())) << c.keys;
        EXPECT_EQ(opuloidAt(0)->speed, 1.0f) << "the unselected voice stays";
        EXPECT_EQ(opuloidAt(0)->tempo, 1.0f);
    }
    // Checked with exact equality, not NEAR: twelve semitones up and twelve down must give back
    // exactly 1.0f.
    keys("]]]]]]]]]]]][[[[[[[[[[[[");
    EXPECT_EQ(opuloidAt(1)->speed, 1.0f) << "twelve up and twelve down come back exactly";
    // Speed is set back to 1.0 so the tests that follow see voice 1 at neutral.
    opuloidAt(1)->speed = 1.0f;
    voiceSettingsChanged = nullptr;
}

TEST_F(Input, XSwitchesSeamlessLoopingAndWSavesTheSelectedLoop)
{
    EXPECT_FALSE(seamless);
    keys("x");
    EXPECT_TRUE(seamless);
    keys("x");
    EXPECT_FALSE(seamless);
    createAddedOpuloid();
    // w saves the loop of the selected voice, so the recorded index must be the last voice's. w
    // prints only its key line.
    selectedOp = opuloidCount() - 1;
    keys("w");
    EXPECT_EQ(savedLoops, std::vector<int>{opuloidCount() - 1});
    EXPECT_EQ(printed(), "key: 120\nSeamless looping on\nkey: 120\nSeamless looping off\nkey: 119\n");
}

// Moving the start to or past the file's end says, besides the usual line,
// that the loop is now silent.
TEST_F(Input, StartNudgedPastTheFilesEndSaysItPlaysSilence)
{
    opuloid* op = opuloidAt(0);
    // Start and stop move by 0.0001 per press. A start of 0.99995 becomes 1.00005, which reaches
    // past the file's end and brings the silence line; the stop at 1.5 stays beyond it.
    totalFrames = 100000;
    op->stpPct = 1.5f;
    op->stPct = 0.99995f;
    speshalKeys(kKeyRight, 0, 0);
    EXPECT_EQ(printed(), "stPct: 1.000050\nopuloid 0: the loop starts past the end of the file and plays silence\n");
    recapture();
    // A start inside the file prints only its position.
    op->stPct = 0.5f;
    speshalKeys(kKeyRight, 0, 0);
    EXPECT_EQ(printed(), "stPct: 0.500100\n");
}

TEST_F(Input, EnterSwitchesViewsAndSoloOnlyOnTheWayIn)
{
    solo = false;
    // Enter from the single view switches to the all view.
    keys("\r");
    EXPECT_FALSE(selected);
    EXPECT_FALSE(solo);              // leaving the single view keeps solo
    keys("s");
    EXPECT_TRUE(solo);
    keys("s");
    EXPECT_FALSE(solo);
    keys("\r");
    EXPECT_TRUE(selected);
    EXPECT_TRUE(solo);               // entering it always sets solo
}

TEST_F(Input, OneTogglesPlayingAndResetsTheSpacingGoal)
{
    // Both the press that starts playing and the press that stops it reset spacingGoal to 0.04,
    // whatever its value was.
    opuloid* op = opuloidAt(0);
    op->spacingGoal = 0.011f;
    keys("1");
    EXPECT_TRUE(op->playing);
    EXPECT_FLOAT_EQ(op->spacingGoal, 0.04f);
    op->spacingGoal = 0.05f;
    keys("1");
    EXPECT_FALSE(op->playing);
    EXPECT_FLOAT_EQ(op->spacingGoal, 0.04f);
}

TEST_F(Input, SpaceAppendsAnIdleOpuloidWithoutSelectingIt)
{
    int before = opuloidCount();
    keys("  ");
    ASSERT_EQ(opuloidCount(), before + 2);
    // The second press appends at before + 1. The new voice is idle, has bounceVel 0.1 and no
    // loop, and the selection stays on voice 0.
    opuloid* added = opuloidAt(before + 1);
    EXPECT_FALSE(added->playing);
    EXPECT_FLOAT_EQ(added->bounceVel, 0.1f);
    EXPECT_EQ(added->stBar, -1);
    EXPECT_EQ(selectedOp, 0);
}

// Filling the table is done in a child process, so the other tests keep a short list.
TEST_F(Input, SpaceOnAFullTableAddsNothingAndSaysSo)
{
    // The parent's capture ends first; the death-test child opens its own capture inside the
    // block.
    printed();
    // The pattern requires a count of 4096 voices and exactly two lines: the key line and one line
    // containing "full".
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            while (opuloidCount() < kMaxOpuloids)
                createAddedOpuloid();
            keys(" ");
            std::string out = printed();
            fprintf(stderr, "count %d lines %d [%s]", opuloidCount(),
                    static_cast<int>(std::count(out.begin(), out.end(), '\n')), out.c_str());
            exit(opuloidCount() == kMaxOpuloids ? 0 : 1);
        },
        testing::ExitedWithCode(0), "count 4096 lines 2 \\[key: 32\n[^\n]*full[^\n]*\n\\]");
    // Opens a capture again so TearDown finds the state it expects.
    recapture();
}

TEST_F(Input, KeysOnASelectionThatNamesNoOpuloidTouchNothing)
{
    // A selection past the end of the table. The voice keys and arrows change nothing, while d
    // still changes the global fftdiv. Each of the two special keys still requests one redraw.
    selectedOp = opuloidCount() + 3;
    keys("1d");
    speshalKeys(kKeyUp, 0, 0);
    speshalKeys(kKeyLeft, 0, 0);
    EXPECT_EQ(printed(), "key: 49\nkey: 100\nfftdiv: 1.300000\n");
    EXPECT_FALSE(opuloidAt(0)->playing);
    EXPECT_EQ(redisplayRequests, 2);
}

// ---- Special keys.

TEST_F(Input, ArrowsMoveLoopBoundsInTheSingleView)
{
    opuloid* op = opuloidAt(0);
    // begin chooses whether the arrows move the start or the stop. The expected new bounds and the
    // printed line follow for each case.
    struct Case { bool begin; float st, stp; int key; float newSt, newStp; const char* line; };
    // The step is 0.0001. The start may drop below 0 and the stop may pass 1, but neither bound
    // can move onto the other: a start of 0.5 with a stop of 0.50005 stays put, and the stop stays
    // put against the start in the same way. A refused step still prints the unchanged value.
    const Case cases[] = {
        {true, 0.5f, 0.6f, kKeyLeft, 0.4999f, 0.6f, "stPct: 0.499900\n"},
        {true, 0.00005f, 0.6f, kKeyLeft, static_cast<float>(0.00005f - 0.0001), 0.6f, "stPct: -0.000050\n"},
        {true, 0.5f, 0.6f, kKeyRight, 0.5001f, 0.6f, "stPct: 0.500100\n"},
        {true, 0.5f, 0.50005f, kKeyRight, 0.5f, 0.50005f, "stPct: 0.500000\n"},
        {false, 0.5f, 0.6f, kKeyLeft, 0.5f, 0.5999f, "stpPct: 0.599900\n"},
        {false, 0.5f, 0.50005f, kKeyLeft, 0.5f, 0.50005f, "stpPct: 0.500050\n"},
        {false, 0.5f, 0.99995f, kKeyRight, 0.5f, static_cast<float>(0.99995f + 0.0001), "stpPct: 1.000050\n"},
    };
    for (const Case& c : cases) {
        begin = c.begin;
        op->stPct = c.st;
        op->stpPct = c.stp;
        speshalKeys(c.key, 0, 0);
        EXPECT_FLOAT_EQ(op->stPct, c.newSt) << c.line;
        EXPECT_FLOAT_EQ(op->stpPct, c.newStp) << c.line;
        EXPECT_EQ(printed(), c.line);
        recapture();
    }
    // Seven cases, one redraw request each, whether or not a bound moved.
    EXPECT_EQ(redisplayRequests, 7);
}

TEST_F(Input, ArrowsMoveTheSelectionInTheAllView)
{
    // In the all view, Left raises the selected index and Right lowers it. A press at either end
    // keeps the index there but still prints the line.
    selected = false;
    while (opuloidCount() < 3)
        createAddedOpuloid();
    const int last = opuloidCount() - 1;
    speshalKeys(kKeyRight, 0, 0);   // already at 0
    speshalKeys(kKeyLeft, 0, 0);
    speshalKeys(kKeyLeft, 0, 0);
    EXPECT_EQ(printed(), "new selected op = 0\nnew selected op = 1\nnew selected op = 2\n");
    recapture();
    selectedOp = last;
    speshalKeys(kKeyLeft, 0, 0);    // already at the last
    speshalKeys(kKeyRight, 0, 0);
    EXPECT_EQ(printed(), "new selected op = " + std::to_string(last) + "\nnew selected op = " +
                             std::to_string(last - 1) + "\n");
    recapture();
}

TEST_F(Input, UpAndDownMoveTheSpacingGoalAndEverySpecialKeyRedraws)
{
    opuloid* op = opuloidAt(0);
    // The net move is one Up from 0.04, giving 0.046, a step of 0.006.
    speshalKeys(kKeyUp, 0, 0);
    speshalKeys(kKeyUp, 0, 0);
    speshalKeys(kKeyDown, 0, 0);
    EXPECT_NEAR(op->spacingGoal, 0.046, 1e-6);
    // A code the table does not handle still requests a redraw, making four requests, and prints
    // nothing.
    speshalKeys(1, 0, 0);   // F1: not in the table
    EXPECT_EQ(redisplayRequests, 4);
    EXPECT_EQ(printed(), "");
}

// ---- Mouse.

TEST_F(Input, ClickCycleStartThenStopStartsAThread)
{
    opuloid* op = opuloidAt(0);
    // The pick colour for bar 4 has red 5, the value printed in the PIXELREAD line. The first
    // click sets stBar and prints the click's x.
    nextPixel = singlePickColour(4);
    click(kLeftButton, 321);
    EXPECT_FALSE(firstClick);
    EXPECT_EQ(op->stBar, 4);
    EXPECT_EQ(op->stpBar, -1);
    // The second click sets stpBar, starts playback in slot curThread (0), and moves curThread to
    // 1. Each click ran one display pass in mode 2.
    nextPixel = singlePickColour(9);
    click(kLeftButton, 400);
    EXPECT_TRUE(firstClick);
    EXPECT_EQ(op->stBar, 4);
    EXPECT_EQ(op->stpBar, 9);
    EXPECT_EQ(printed(),
              "\n\nPIXELREAD: 5 0 0\n\nstBar: 4\nstart: 321\n"
              "\n\nPIXELREAD: 10 0 0\n\nstpBar: 9\nstart: 4 end: 9    ");
    EXPECT_EQ(startedSlots, std::vector<int>{0});
    EXPECT_EQ(curThread, 1);
    EXPECT_EQ(modesSeenByDisplay, (std::vector<int>{2, 2}));
    EXPECT_EQ(redisplayRequests, 2);
}

TEST_F(Input, StopBelowStartSwapsAndStopOnStartClears)
{
    opuloid* op = opuloidAt(0);
    // A stop bar (7) below the start bar (20) makes the two bars swap, with a line saying so.
    nextPixel = singlePickColour(20);
    click(kLeftButton, 1);
    nextPixel = singlePickColour(7);
    click(kLeftButton, 2);
    EXPECT_EQ(op->stBar, 7);
    EXPECT_EQ(op->stpBar, 20);
    EXPECT_NE(printed().find("stpBar: 7\nreassigned st to 7 and stp to 20\nstart: 7 end: 20    "),
              std::string::npos);

    recapture();
    // Both clicks pick bar 7. A stop on the start clears both bars to -1, yet slot 1 still starts.
    nextPixel = singlePickColour(7);
    click(kLeftButton, 1);
    click(kLeftButton, 2);
    EXPECT_EQ(op->stBar, -1);
    EXPECT_EQ(op->stpBar, -1);
    EXPECT_NE(printed().find("stpBar: 7\nstart: -1 end: -1    "), std::string::npos);
    EXPECT_EQ(startedSlots, (std::vector<int>{0, 1}));   // a cleared loop still starts a thread
}

TEST_F(Input, DragsCancelClicksAndOtherButtonsOnlyPick)
{
    // For press and release, a is the button. For drag and hover, a and b are x and y.
    struct Event { int kind; int a, b; };   // 0 press, 1 release, 2 drag (x, y), 3 hover (x, y)
    struct Case { const char* name; std::vector<Event> events; int picks; bool firstClickAfter; };
    // A drag after a press, even by one pixel or out of the window, leaves the release with no
    // pick. Right and middle clicks pick once but leave firstClick true. With two buttons held,
    // two picks run and firstClick ends false.
    const Case cases[] = {
        {"press, drag one pixel, release", {{3, 100, 100}, {0, 0, 0}, {2, 101, 100}, {1, 0, 0}}, 0, true},
        {"press, drag outside, release", {{0, 0, 0}, {2, -5, 3000}, {1, 0, 0}}, 0, true},
        {"right click", {{0, 2, 0}, {1, 2, 0}}, 1, true},
        {"middle click", {{0, 1, 0}, {1, 1, 0}}, 1, true},
        {"release without press", {{1, 0, 0}}, 0, true},
        {"two buttons held, both released", {{0, 0, 0}, {0, 2, 0}, {1, 2, 0}, {1, 0, 0}}, 2, false},
    };
    for (const Case& c : cases) {
        firstClick = true;
        clickit = false;
        displayRuns = 0;
        for (const Event& e : c.events) {
            if (e.kind == 0)
                MouseCallback(e.a, kButtonDown, 50, 50);
            else if (e.kind == 1)
                MouseCallback(e.a, kButtonUp, 50, 50);
            else if (e.kind == 2)
                tiltWithMouse(e.a, e.b);
            else
                pollMouse(e.a, e.b);
        }
        EXPECT_EQ(displayRuns, c.picks) << c.name;
        EXPECT_EQ(firstClick, c.firstClickAfter) << c.name;
    }
    // None of these event sequences completes a start and stop pair.
    EXPECT_TRUE(startedSlots.empty());
}

TEST_F(Input, HoverRecordsOnlyStrictlyInsideAndDragTurnsTheView)
{
    // Only points with 0 < x < 1200 and 0 < y < 700 are recorded, so points on the edges and
    // beyond leave lastx and lasty at 50 and 60.
    const int outside[][2] = {{0, 10}, {10, 0}, {1200, 10}, {10, 700}, {-1, 10}, {1500, 900}};
    pollMouse(50, 60);
    for (const auto& p : outside) {
        pollMouse(p[0], p[1]);
        EXPECT_EQ(lastx, 50);
        EXPECT_EQ(lasty, 60);
    }
    pollMouse(1199, 699);
    EXPECT_EQ(lastx, 1199);
    EXPECT_EQ(lasty, 699);
    // Hovering records the position and never requests a redraw.
    EXPECT_EQ(redisplayRequests, 0);

    pollMouse(50, 60);
    MouseCallback(kLeftButton, kButtonDown, 50, 60);
    // The move from 50,60 to 80,40 gives dx 30 into xgoal and dy -20 into yTheta.
    tiltWithMouse(80, 40);   // first drag measured from the hover position
    EXPECT_EQ(yTheta, -20.0f);
    EXPECT_EQ(xgoal, 30.0f);
    tiltWithMouse(0, 40);    // column 0 is outside: nothing changes
    EXPECT_EQ(xgoal, 30.0f);
    // Only the drag that turned the view requested a redraw, and it also cancelled the pending
    // click.
    EXPECT_EQ(redisplayRequests, 1);
    EXPECT_FALSE(clickit);
}

TEST_F(Input, StopClicksPastTheLastThreadSlotKeepCounting)
{
    // Starting at the last slot, the four clicks form two start/stop pairs, which start slots 99
    // and 100. curThread keeps counting to 101.
    curThread = kSoundThreadSlots - 1;
    for (int i = 0; i < 4; i++)
        click(kLeftButton, 5);
    EXPECT_EQ(startedSlots, (std::vector<int>{99, 100}));
    EXPECT_EQ(curThread, 101);
}

// ---- The window's extras: wheel, timeline clicks, overlay keys.

TEST_F(Input, WheelOverTheViewsZoomsAsTheKeysDoAndNeverPicks)
{
    struct Case { int button; const char* sameAs; };
    // The wheel's expected effect is given as the keys with the same effect: up acts as -, down
    // acts as +, and left and right act as nothing.
    const Case cases[] = {{kWheelUp, "-"}, {kWheelDown, "+"}, {kWheelLeft, ""}, {kWheelRight, ""}};
    for (const Case& c : cases) {
        for (bool pressed : {false, true}) {
            zoomGoal = 1.16f;
            shiftGoal = 0.039f;
            keys(c.sameAs);
            // The goals the keys produced, which the wheel must match exactly.
            const float zoomByKey = zoomGoal, shiftByKey = shiftGoal;
            zoomGoal = 1.16f;
            shiftGoal = 0.039f;
            recapture();
            clickit = pressed;                 // a button held across the notch
            MouseCallback(c.button, kButtonDown, 300, 350);
            MouseCallback(c.button, kButtonUp, 300, 350);
            EXPECT_EQ(zoomGoal, zoomByKey) << c.button;
            EXPECT_EQ(shiftGoal, shiftByKey) << c.button;
            EXPECT_EQ(clickit, pressed);
            EXPECT_EQ(printed(), "") << c.button;
        }
    }
    EXPECT_EQ(displayRuns, 0);
    EXPECT_TRUE(firstClick);
    EXPECT_TRUE(startedSlots.empty());
}

// A click on the timeline prints, byte for byte, what a click on the same bar
// of the single view prints, and runs no pick pass.
TEST_F(Input, TimelineClicksDoWhatAClickOnThatBarDoes)
{
    // Frames in the file, then the start and stop bars to click. objs is set to frames / 25000.
    // The second case clicks a stop below its start, and the third clicks the same bar twice.
    struct Case { int frames; int startBar, stopBar; };
    const Case cases[] = {{40 * 25000, 10, 5}, {400 * 25000 + 999, 300, 30}, {40 * 25000, 7, 7}};
    for (const Case& c : cases) {
        totalFrames = c.frames;
        objs = c.frames / 25000;
        showOverlay = true;
        timelineFirst = 0;
        timelineSpan = 1;
        const TimelineArea area = timelineArea(g_width, g_height);
        // The first column whose timeline bar is the wanted one, or -1 if no column maps to it.
        auto columnOf = [&](int bar) {
            for (int x = area.left; x < area.left + area.width; x++)
                if (timelineBarAt(x) == bar)
                    return x;
            return -1;
        };
        std::string viaTimeline, viaPick;
        for (bool timeline : {true, false}) {
            // Both passes start from a voice with no loop and a fresh click cycle.
            opuloidAt(0)->stBar = opuloidAt(0)->stpBar = -1;
            firstClick = true;
            recapture();
            for (int bar : {c.startBar, c.stopBar}) {
                // The timeline pass places the cursor on the bar's column at the timeline's middle
                // row. The pick pass clicks the 3-D view at 300,350, where nextPixel names the
                // same bar.
                lastx = timeline ? columnOf(bar) : 300;
                lasty = timeline ? area.top + area.height / 2 : 350;
                nextPixel = singlePickColour(bar);
                click(kLeftButton, 123);
            }
            (timeline ? viaTimeline : viaPick) = printed();
        }
        EXPECT_EQ(viaTimeline, viaPick) << c.frames;
        EXPECT_NE(viaTimeline.find("stBar: " + std::to_string(c.startBar) + "\n"), std::string::npos) << viaTimeline;
    }
    // Three cases times two clicks, all from the pick passes. The six starts come from both
    // passes, one per finished click pair.
    EXPECT_EQ(displayRuns, 6);          // the picks through the 3-D view only
    EXPECT_EQ(startedSlots.size(), 6u);
    totalFrames = 0;
    objs = 0;
}

TEST_F(Input, OverlayKeysSwitchTheirViewsAndPrintTheirLines)
{
    showOverlay = true;
    showHelp = false;
    shapedStack = false;
    struct Case { std::string keys; int f1Presses; bool overlay, help, shaped; std::string printed; };
    // i switches the overlay, l the shaped stack, and ? and F1 the help card; Escape only hides
    // the card. The cases run in order on shared state, so each expectation depends on the case
    // before it.
    const Case cases[] = {
        {"i", 0, false, false, false, "key: 105\n"},
        {"i", 0, true, false, false, "key: 105\n"},
        {"l", 0, true, false, true, "key: 108\n"},
        {"?", 0, true, true, true, "key: 63\n"},
        {"?", 0, true, false, true, "key: 63\n"},
        {"", 1, true, true, true, ""},
        {"", 1, true, false, true, ""},
        {"?\x1b", 0, true, false, true, "key: 63\nkey: 27\n"},
        {"\x1b", 1, true, true, true, "key: 27\n"},       // Escape with the card hidden leaves it hidden
        {"l", 0, true, true, false, "key: 108\n"},
    };
    for (const Case& c : cases) {
        recapture();
        keys(c.keys);
        for (int k = 0; k < c.f1Presses; k++)
            speshalKeys(kKeyF1, 0, 0);
        EXPECT_EQ(printed(), c.printed) << c.keys;
        EXPECT_EQ(showOverlay, c.overlay) << c.keys;
        EXPECT_EQ(showHelp, c.help) << c.keys;
        EXPECT_EQ(shapedStack, c.shaped) << c.keys;
    }
    // The card is closed so the tests that follow get their usual key meanings.
    showHelp = false;
}

// Every key the handlers act on is in the help table, and every key the
// table names is acted on. The handlers are driven with every code, so a key
// added to them is found without a list kept here. Table keys are read as
// core/help.h describes; an unknown name fails.
TEST_F(Input, HelpTableNamesEveryKeyTheHandlersActOn)
{
    std::set<int> ordinaryInTable, specialInTable;
    for (const HelpRow& row : helpRows()) {
        // Mouse rows name no keys.
        if (row.section == HelpSection::mouse)
            continue;
        for (const std::string& name : keyNamesOf(row.keys)) {
            TableKey key;
            if (!tableKeyNamed(name, &key))
                ADD_FAILURE() << "the help table names an unknown key \"" << name << "\" in \"" << row.keys << "\"";
            else
                (key.special ? specialInTable : ordinaryInTable).insert(key.code);
        }
    }

    showHelp = false;
    std::set<int> ordinaryHandled, specialHandled;
    // Every code from 0 to 255 is tried both as an ordinary key and as a special key.
    for (int code = 0; code < 256; code++) {
        // Enter switches selected and ? opens the card, and either would change what the following
        // codes do, so both are restored after each code.
        const bool wasSelected = selected;
        // The key v is tried only in a child process. Where namespaces are refused, v is dropped
        // from the table set so the two sets can still compare. The check requires the child's
        // output to begin with v's key line.
        if (code == kKeySyncMode) {
            // The next sync mode is Ableton Link, which joins a network:
            // tried in one of its own, or left out of both sets.
            std::string cycled;
            const int status = pressedInNetworkOfItsOwn(code, &cycled);
            if (status == kNoNetworkNamespace)
                ordinaryInTable.erase(code);
            else if (status == 0 && cycled.rfind("key: 118\n", 0) == 0)
                ordinaryHandled.insert(code);
        } else if (keyboardCommand(static_cast<unsigned char>(code))) {
            ordinaryHandled.insert(code);
        }
        selected = wasSelected;
        showHelp = false;
        if (specialKeyCommand(code))
            specialHandled.insert(code);
        showHelp = false;
    }
    // Learning would otherwise stay on for the tests that follow.
    setMidiLearning(false);   // the key c started it
    printed();   // ends the capture, so that a failure below is seen
    EXPECT_EQ(ordinaryHandled, ordinaryInTable) << "ordinary key codes acted on / named in the help table";
    EXPECT_EQ(specialHandled, specialInTable) << "special key codes acted on / named in the help table";
    // The drive found the keys at all.
    EXPECT_TRUE(ordinaryHandled.count('1') && ordinaryHandled.count(kKeyEnter) && specialHandled.count(kKeyF1));
}

// Up and Down scroll a help card longer than the window, and only then; the
// wheel does the same three lines a notch.
TEST_F(Input, UpDownAndTheWheelScrollOnlyACardLongerThanTheWindow)
{
    opuloid* op = opuloidAt(0);
    // A 640 by 400 window makes the help card longer than the window; the assertion makes sure
    // there is room for more than three lines of scroll.
    g_width = 640;
    g_height = 400;
    ASSERT_GT(helpCardLayout(g_width, g_height, 0).scrollMax, 3);
    keys("?");
    EXPECT_EQ(helpScroll, 0);
    speshalKeys(kKeyDown, 0, 0);
    speshalKeys(kKeyDown, 0, 0);
    EXPECT_EQ(helpScroll, 2);
    speshalKeys(kKeyUp, 0, 0);
    EXPECT_EQ(helpScroll, 1);
    EXPECT_FLOAT_EQ(op->spacingGoal, 0.04f);   // the voice's spacing untouched
    // One wheel notch scrolls three lines, from 1 to 4.
    MouseCallback(kWheelDown, kButtonDown, 300, 200);
    MouseCallback(kWheelDown, kButtonUp, 300, 200);
    EXPECT_EQ(helpScroll, 4);
    EXPECT_FLOAT_EQ(zoomGoal, 1.16f);          // the wheel did not zoom
    // Scrolling stops at 0.
    for (int k = 0; k < 100; k++)
        speshalKeys(kKeyUp, 0, 0);
    EXPECT_EQ(helpScroll, 0);
    speshalKeys(kKeyDown, 0, 0);
    // Closing and reopening the card puts it back at the top.
    keys("??");                                  // closed and opened again: back at the top
    EXPECT_EQ(helpScroll, 0);
    EXPECT_EQ(printed(), "key: 63\nkey: 63\nkey: 63\n");

    // A card that fits leaves the keys and the wheel to their usual work.
    g_width = 1200;
    g_height = 700;
    speshalKeys(kKeyUp, 0, 0);
    EXPECT_EQ(helpScroll, 0);
    EXPECT_NEAR(op->spacingGoal, 0.046, 1e-6);
    MouseCallback(kWheelDown, kButtonDown, 300, 200);
    EXPECT_GT(zoomGoal, 1.16f);
    showHelp = false;
}

TEST_F(Input, TStepsTheDrawingRateAndKSwitchesTheLightDrawing)
{
    // frameRate 0 means drawing at the display's rate, printed here as displayHz. t steps 30, 20,
    // 15 and then back to 0. k switches light drawing on and off.
    frameRate = 0;
    displayHz = 60;
    lightDrawing = false;
    struct Case { std::string keys; int rate; bool light; std::string printed; };
    const Case cases[] = {
        {"t", 30, false, "key: 116\nFrame rate: 30 frames a second\n"},
        {"t", 20, false, "key: 116\nFrame rate: 20 frames a second\n"},
        {"t", 15, false, "key: 116\nFrame rate: 15 frames a second\n"},
        {"t", 0, false, "key: 116\nFrame rate: the display's, 60 frames a second\n"},
        {"k", 0, true, "key: 107\nLight drawing on\n"},
        {"k", 0, false, "key: 107\nLight drawing off\n"},
    };
    for (const Case& c : cases) {
        recapture();
        keys(c.keys);
        EXPECT_EQ(printed(), c.printed) << c.keys;
        EXPECT_EQ(frameRate, c.rate) << c.keys;
        EXPECT_EQ(lightDrawing, c.light) << c.keys;
    }
    // Neither key requests a redraw.
    EXPECT_EQ(redisplayRequests, 0);
}

// ---- Pick colour code and decoders.

TEST(PickCode, SingleViewColoursRoundTripIncludingWideBars)
{
    // Bars from 0 up to 254 get red bar + 1 with no green or blue. From 255 up, red is 0 and the
    // bar is carried in green and blue. Bar 256 has blue 1, and bar 511 has green 1.
    for (int bar = 0; bar < 255 + 65536; bar++) {
        PickColour colour = singlePickColour(bar);
        ASSERT_EQ(decodeSingleBar(colour), bar);
        if (bar < 255) {
            ASSERT_EQ(colour.red, bar + 1);
            ASSERT_EQ(colour.green + colour.blue, 0);
        } else {
            ASSERT_EQ(colour.red, 0);
        }
    }
    PickColour background = {0, 0, 0};
    // The black background decodes to 255, the same value as bar 255.
    EXPECT_EQ(decodeSingleBar(background), 255);
    EXPECT_EQ(singlePickColour(256).blue, 1);
    EXPECT_EQ(singlePickColour(255 + 256).green, 1);
}

TEST(PickCode, AllViewColourIsTheIndexInRed)
{
    // Red holds the index modulo 256 (256 gives 0, 300 gives 44), and green and blue are both 100.
    const int cases[][2] = {{0, 0}, {7, 7}, {255, 255}, {256, 0}, {300, 44}};
    for (const auto& c : cases) {
        PickColour colour = allPickColour(c[0]);
        EXPECT_EQ(colour.red, c[1]);
        EXPECT_EQ(colour.green, 100);
        EXPECT_EQ(colour.blue, 100);
    }
}

TEST(PickCode, PixelPositionStaysInsideTheViewport)
{
    // The column is x and the row is the viewport height minus y, both clamped into the viewport.
    // So y 100 gives row 600, y 0 gives 700 clamped to 699, and y -20 gives 699.
    const int viewport[4] = {0, 0, 1200, 700};
    struct Case { int x, y, column, row; };
    const Case cases[] = {
        {300, 350, 300, 350},
        {300, 100, 300, 600},
        {0, 0, 0, 699},        // nothing recorded yet: one past the top, clamped
        {1199, 699, 1199, 1},
        {5000, -20, 1199, 699},
    };
    for (const Case& c : cases) {
        int column = -1, row = -1;
        ASSERT_TRUE(pickPixel(viewport, c.x, c.y, &column, &row));
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(row, c.row);
    }
    // A viewport of zero height makes pickPixel return false, and the outputs are left unclamped:
    // column 10, row 0 - 30.
    const int empty[4] = {0, 0, 1200, 0};
    int column, row;
    EXPECT_FALSE(pickPixel(empty, 10, 30, &column, &row));
    EXPECT_EQ(column, 10);
    EXPECT_EQ(row, -30);
}

TEST_F(Input, AllViewPickSelectsOnlyExistingOpuloids)
{
    while (opuloidCount() < 3)
        createAddedOpuloid();
    selected = false;
    struct Case { PickColour pixel; int before, after; };
    // The colour of voice 2 selects voice 2, and black selects voice 0. A red equal to the voice
    // count, or pure white, names no voice and leaves the selection as it was.
    const Case cases[] = {
        {allPickColour(2), 0, 2},
        {{0, 0, 0}, 2, 0},                                  // background selects opuloid 0
        {{static_cast<uint8_t>(opuloidCount()), 100, 100}, 1, 1},   // names no opuloid
        {{255, 255, 255}, 1, 1},
    };
    for (const Case& c : cases) {
        selectedOp = c.before;
        applyMultiPick(c.pixel);
        EXPECT_EQ(selectedOp, c.after);
    }
    EXPECT_NE(printed().find("PIXELREAD: 2 100 100"), std::string::npos);
}

TEST_F(Input, SingleViewBackgroundIsBar255)
{
    // Black decodes to bar 255, which becomes the start bar.
    applySinglePick({0, 0, 0});
    EXPECT_EQ(opuloidAt(0)->stBar, 255);
    EXPECT_EQ(printed(), "\n\nPIXELREAD: 0 0 0\n\nstBar: 255\n");
}
