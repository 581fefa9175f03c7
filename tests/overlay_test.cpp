// SPDX-License-Identifier: GPL-3.0-or-later
// The overlay without a window: its strings for a fixture of known length and
// loops, the timeline's columns, bars and zoom, the help card, the shaped
// stack's radius levels, and the envelope analysis over generated files.
#include "audio/decoded.h"
#include "audio_fixtures.h"
#include "audio/envelope_analysis.h"
#include "core/envelope.h"
#include "core/help.h"
#include "core/help_card.h"
#include "core/state.h"
#include "core/timeline.h"
#include "core/voice_settings.h"
#include "render/overlay_text.h"
#include "render/scene_math.h"
#include "render/shaped_stack.h"
#include "sync/sync.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <cstdlib>
#include <string>
#include <vector>

constexpr int kRate = 44100;
constexpr int kBars = 40;
constexpr int kFrames = kBars * kFramesPerBar;   // 1,000,000 frames: 0:22.675

static opuloid* voice(int index)
{
    while (opuloidCount() <= index)
        createAddedOpuloid();
    return opuloidAt(index);
}

static void knownFile(int frames)
{
    filename = "/tmp/some dir/loop fixture.wav";
    totalFrames = frames;
    objs = barsForFrames(frames);
    fileSampleRate = kRate;
    fileChannels = 2;
    fileReaderName = "libsndfile";
    fileSourceChannels = 0;
    g_width = 1200;
    g_height = 700;
    timelineFirst = 0;
    timelineSpan = 1;
    showOverlay = true;
}

TEST(Overlay, ClockFormats)
{
    struct Case { int64_t frames; int rate; bool hours; const char* text; };
    const Case cases[] = {
        {0, kRate, true, "0:00:00.000"},
        {int64_t{kRate} * 3661 + kRate / 2, kRate, true, "1:01:01.500"},
        {kRate - 1, kRate, false, "0:00.999"},             // truncated, not rounded
        {int64_t{kRate} * 125 * 60, kRate, false, "125:00.000"},
        {-kRate, kRate, false, "-0:01.000"},
        {1000, 0, true, "-"},
        {int64_t{kFrames}, kRate, true, "0:00:22.675"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatClock(c.frames, c.rate, c.hours), c.text) << c.frames << " at " << c.rate;
}

TEST(Overlay, LinesForKnownFileAndLoops)
{
    knownFile(kFrames);
    for (int i = 0; i < 14; i++) {
        opuloid* op = voice(i);
        op->stBar = op->stpBar = -1;
        op->stPct = op->stpPct = 0;
        op->playing = false;
    }
    opuloid* taken = voice(0);              // a loop a playback thread has taken up, playing
    taken->stBar = 10;
    taken->stpBar = 20;
    taken->stPct = 0.25f;
    taken->stpPct = 0.5f;
    taken->playing = true;
    taken->curPos = 300000;
    voice(1)->stBar = 30;                   // a start click only
    voice(3)->stBar = 30;                   // both bars, not taken up yet
    voice(3)->stpBar = 35;
    selectedOp = 0;
    solo = false;
    seamless = true;
    begin = false;
    bufInc = 517;

    const std::vector<std::string> expected = {
        "loop fixture.wav   0:00:22.675   44100 Hz   2 channels   read by libsndfile",
        ">  0 on   bars 10-20  0:05.668-0:11.337 (0:05.668)  at 0:06.802",
        "   1 off  start bar 30, click its stop bar",
        "   2 off  no loop",
        "   3 off  bars 30-35  0:17.006-0:19.841 (0:02.834)",
        "   4 off  no loop", "   5 off  no loop", "   6 off  no loop", "   7 off  no loop",
        "   8 off  no loop", "   9 off  no loop", "  10 off  no loop", "  11 off  no loop",
        "  +2 more",
        "solo off   seamless on   arrows move the loop end   step 517 frames per block",
    };
    const std::vector<std::string> lines = overlayLines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t k = 0; k < expected.size(); k++)
        EXPECT_EQ(lines[k], expected[k]) << "line " << k;

    fileReaderName = "FFmpeg";
    fileSourceChannels = 6;
    EXPECT_EQ(overlayLines().front(),
              "loop fixture.wav   0:00:22.675   44100 Hz   2 channels   read by FFmpeg   mixed down from 6 channels");
    fileSourceChannels = 0;

    bufInc = 512;
    solo = true;
    seamless = false;
    begin = true;
    EXPECT_EQ(overlayLines().back(), "solo on   seamless off   arrows move the loop start");
    // A recording that runs, at its own rate: its length so far.
    recordingRuns = true;
    recordingRate = 48000;
    recordingFrames = 48000 * 75 + 24;
    EXPECT_EQ(overlayLines().back(), "solo on   seamless off   arrows move the loop start   recording 1:15.000");
    recordingRuns = false;
    EXPECT_EQ(overlayLines().back(), "solo on   seamless off   arrows move the loop start");
    totalFrames = 0;
    EXPECT_EQ(overlayLines().front(), "loop fixture.wav   (not read yet)");
}

TEST(Overlay, AVoiceAtItsOwnSettingsShowsThemAndThatTheStepIsIgnored)
{
    knownFile(kFrames);
    opuloid* op = voice(0);
    op->stBar = op->stpBar = -1;
    op->playing = false;
    selectedOp = 0;
    struct Case {
        float speed, tempo, pitch;
        int step;
        const char* row;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 0.0f, 517, ">  0 off  no loop"},
        {steppedSpeed(1.0f, 3), 0.7f, -2.0f, 512, ">  0 off  no loop  tempo 70 %  pitch -2 st  speed +3 c"},
        {steppedSpeed(1.0f, -1205), 1.0f, 0.0f, 512, ">  0 off  no loop  speed -12 st -5 c"},
        {2.0f, 1.0f, 0.0f, 517, ">  0 off  no loop  speed +12 st  (step ignored)"},
        {1.0f, 1.25f, 7.0f, 517, ">  0 off  no loop  tempo 125 %  pitch +7 st  (step ignored)"},
    };
    for (const Case& c : cases) {
        op->speed = c.speed, op->tempo = c.tempo, op->pitch = c.pitch;
        bufInc = c.step;
        EXPECT_EQ(overlayLines()[1], c.row);
    }
    op->speed = 1.0f, op->tempo = 1.0f, op->pitch = 0.0f;
    bufInc = 512;
}

// On a software GL the first line names the keys and the option that make
// the window lighter, as long as none is in use; the status line shows a drawing
// rate below the display's and the light drawing.
TEST(Overlay, SoftwareGlHintAndTheDrawingRate)
{
    knownFile(kFrames);
    fileReaderName = nullptr;
    bufInc = 512;
    solo = true;
    seamless = false;
    begin = true;
    const std::string file = "loop fixture.wav   0:00:22.675   44100 Hz   2 channels";
    const std::string status = "solo on   seamless off   arrows move the loop start";
    const std::string hint = "   software GL: lighten with t, k or --render-scale";
    struct Case { bool software; int rate; double display; bool light; float scale; std::string first, last; };
    const Case cases[] = {
        {false, 0, 60, false, 1, file, status},
        {true, 0, 60, false, 1, file + hint, status},
        {true, 60, 60, false, 1, file + hint, status},
        {true, 240, 60, false, 1, file + hint, status},
        {true, 30, 60, false, 1, file, status + "   drawing 30 of 60 frames a second"},
        {true, 0, 60, true, 1, file, status + "   light drawing"},
        {false, 15, 60, true, 1, file, status + "   drawing 15 of 60 frames a second   light drawing"},
        {false, 60, 144, false, 1, file, status + "   drawing 60 of 144 frames a second"},
        // A scene drawn smaller is no longer the full weight the hint is for.
        {true, 0, 60, false, 0.5f, file, status},
    };
    for (const Case& c : cases) {
        softwareGl = c.software;
        frameRate = c.rate;
        displayHz = c.display;
        lightDrawing = c.light;
        renderScale = c.scale;
        const std::vector<std::string> lines = overlayLines();
        EXPECT_EQ(lines.front(), c.first);
        EXPECT_EQ(lines.back(), c.last);
    }
    softwareGl = false;
    frameRate = 0;
    displayHz = 60;
    lightDrawing = false;
    renderScale = 1;
    totalFrames = 0;
}

TEST(Overlay, SharedTempoOnTheStatusLineCountsLinkPeers)
{
    struct Case { SyncMode mode; double bpm; bool playing; int peers; const char* text; };
    const Case cases[] = {
        {kSyncInternal, 120, true, 0, "   sync internal 120.0 BPM"},
        {kSyncLink, 100, true, 1, "   sync link 100.0 BPM 1 peer"},
        {kSyncLink, 99.96, true, 2, "   sync link 100.0 BPM 2 peers"},
        // Alone in the session: a person sees that no one was found.
        {kSyncLink, 90, false, 0, "   sync link 90.0 BPM 0 peers stopped"},
        // Only Link has peers to count.
        {kSyncJack, 128.25, false, 3, "   sync jack 128.2 BPM stopped"},
        {kSyncJackMaster, 140, true, 0, "   sync jack-master 140.0 BPM"},
    };
    for (const Case& c : cases) {
        SyncMoment moment;
        moment.bpm = c.bpm;
        moment.playing = c.playing;
        EXPECT_EQ(syncStatusText(c.mode, moment, c.peers), c.text) << syncModeName(c.mode) << " " << c.peers;
    }

    // The status line carries it once a voice is locked, and not before.
    knownFile(kFrames);
    const std::string status = overlayLines().back();
    EXPECT_EQ(status.find("   sync "), std::string::npos) << status;
    voice(0)->lockBpm = 120;
    EXPECT_NE(overlayLines().back().find("   sync internal "), std::string::npos) << overlayLines().back();
    voice(0)->lockBpm = 0;
    totalFrames = 0;
}

TEST(Overlay, HoverLineNamesTheBarAndItsStretch)
{
    knownFile(kFrames);
    EXPECT_EQ(hoverLine(10), "bar 10 of 40   0:00:05.668 - 0:00:06.235");
    EXPECT_EQ(hoverLine(39), "bar 39 of 40   0:00:22.108 - 0:00:22.675");
    EXPECT_EQ(hoverLine(40), "");
    EXPECT_EQ(hoverLine(-1), "");
}

// Bounds nudged past either end of the file play from the file's first and
// to its last frame: the overlay shows those frames, not times outside the file.
TEST(Overlay, LoopStretchIsTheFramesThatPlay)
{
    knownFile(kFrames);
    opuloid* op = voice(0);
    op->stBar = 0;
    op->stpBar = 39;
    op->stPct = -0.0002f;
    op->stpPct = 1.0002f;
    const LoopStretch stretch = loopStretch(*op);
    EXPECT_EQ(stretch.kind, LoopStretch::whole);
    EXPECT_EQ(stretch.first, 0);
    EXPECT_EQ(stretch.end, kFrames);
    op->stBar = op->stpBar = -1;
    op->stPct = op->stpPct = 0;
}

// The card in windows large and small: its frame inside the window, every
// text inside the frame, and, over every scroll position, every word of every
// row and every section title shown whole.
TEST(HelpCard, EveryRowShownWholeInsideTheFrameAtEverySize)
{
    std::multiset<std::string> expected;
    auto addWords = [](std::multiset<std::string>* words, const std::string& text) {
        std::istringstream in(text);
        for (std::string word; in >> word;)
            words->insert(word);
    };
    for (const HelpRow& row : helpRows()) {
        addWords(&expected, row.keys);
        addWords(&expected, row.text);
    }
    for (int s = 0; s < kHelpSectionCount; s++)
        addWords(&expected, helpSectionTitle(static_cast<HelpSection>(s)));

    // Whether 800 x 600 scrolls depends on how long the table has grown; the
    // window's own size, 1200 x 700, must hold it all.
    struct Case { int width, height, columns; };
    const Case cases[] = {{1920, 1080, 2}, {1200, 700, 2}, {800, 600, 2}, {640, 400, 1}, {300, 200, 1}};
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const HelpCardLayout first = helpCardLayout(c.width, c.height, 0);
        EXPECT_EQ(first.columns, c.columns) << size;
        if (c.width == 1200) {
            EXPECT_EQ(first.scrollMax, 0) << "the card does not fit the window as it opens";
        }
        // Each table line's texts, once, whatever scroll position shows it.
        std::map<std::pair<int, int>, std::string> shown;   // (table line, x) -> text
        bool footSeen = false;
        for (int scroll = 0; scroll <= first.scrollMax; scroll++) {
            const HelpCardLayout card = helpCardLayout(c.width, c.height, scroll);
            ASSERT_EQ(card.scroll, scroll);
            const HelpCardFont& font = kHelpCardFonts[card.font];
            ASSERT_GE(card.left, 0) << size;
            ASSERT_GE(card.top, 0) << size;
            ASSERT_LE(card.right, c.width) << size;
            ASSERT_LE(card.bottom, c.height) << size;
            ASSERT_FALSE(card.texts.empty());
            ASSERT_EQ(card.texts.front().style, HelpCardText::title);
            const int tableTop = card.texts.front().y + font.lineHeight;
            for (const HelpCardText& text : card.texts) {
                EXPECT_GE(text.x, card.left) << size << " " << text.content;
                EXPECT_LE(text.x + static_cast<int>(text.content.size()) * font.charWidth, card.right)
                    << size << " " << text.content;
                EXPECT_GE(text.y, card.top) << size << " " << text.content;
                EXPECT_LE(text.y + font.lineHeight, card.bottom) << size << " " << text.content;
                if (text.style == HelpCardText::foot) {
                    footSeen = true;
                    EXPECT_NE(text.content.find("scroll"), std::string::npos) << text.content;
                } else if (text.style != HelpCardText::title) {
                    shown[{(text.y - tableTop) / font.lineHeight + scroll, text.x}] = text.content;
                }
            }
        }
        EXPECT_EQ(footSeen, first.scrollMax > 0) << size;
        std::multiset<std::string> words;
        for (const auto& [where, text] : shown)
            addWords(&words, text);
        EXPECT_EQ(words, expected) << size;
    }
}

// The one word-wrapper of --help and the card: lines never wider than the
// width, words kept whole where they fit, a longer word cut at the width.
TEST(HelpCard, WrappedLinesKeepToTheWidth)
{
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", 10, {}},
        {"one two", 7, {"one two"}},
        {"one two three", 7, {"one two", "three"}},
        {"  spaced   out  ", 20, {"spaced out"}},
        {"abcdefghij xy", 4, {"abcd", "efgh", "ij", "xy"}},
        {"ab abcdefg", 4, {"ab", "abcd", "efg"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wrapWords(c.text, c.width), c.lines) << '"' << c.text << "\" at " << c.width;
}

TEST(HelpCard, ScrollStaysWithinTheTable)
{
    const HelpCardLayout small = helpCardLayout(640, 400, 0);
    ASSERT_GT(small.scrollMax, 0);
    EXPECT_EQ(helpCardLayout(640, 400, -5).scroll, 0);
    EXPECT_EQ(helpCardLayout(640, 400, 1000).scroll, small.scrollMax);
    EXPECT_EQ(small.shownLines + small.scrollMax, small.tableLines);
    EXPECT_EQ(helpCardLayout(1200, 700, 1000).scroll, 0);
}

// ---- Timeline.

TEST(Timeline, EveryColumnNamesTheBarHoldingItsFrame)
{
    // 1,010,000 frames: 40 bars that do not start at multiples of 25000.
    for (int frames : {kFrames, kFrames + 10000, 300 * kFramesPerBar + 7}) {
        knownFile(frames);
        const TimelineArea area = timelineArea(g_width, g_height);
        EXPECT_EQ(area.left, 10);
        EXPECT_EQ(area.width, 1180);
        EXPECT_EQ(area.top + area.height, 690);
        int previous = 0;
        for (int x = area.left; x < area.left + area.width; x++) {
            const int bar = timelineBarAt(x);
            const int64_t frame = timelineFrameAt(x);
            ASSERT_LE(barStartFrame(bar, objs, frames), frame) << x;
            if (bar + 1 < objs) {
                ASSERT_LT(frame, barStartFrame(bar + 1, objs, frames)) << x;
            }
            ASSERT_GE(bar, previous);
            previous = bar;
        }
        EXPECT_EQ(timelineBarAt(area.left), 0);
        EXPECT_EQ(timelineBarAt(area.left + area.width - 1), objs - 1);
    }
}

// Zoomed so deep that a pixel holds 1, 9 or 250 frames (a bar holds at least
// 25000), the view is placed so that one column's frame is exactly a bar's
// first frame, the frame before it or the frame after it. The lengths are
// chosen so that bar starts, truncated in single precision, lie below b /
// bars of the file: a first guess of frame * bars / frames then names the bar
// before, and only the comparison of start frames puts it right.
TEST(Timeline, ColumnOnABarEdgeNamesTheBarThatStartsThere)
{
    struct Case { int frames, bar, framesPerPixel; };
    const Case cases[] = {
        {1234567, 1, 1}, {1234567, 1, 9}, {1234567, 1, 250},
        {1234567, 24, 1}, {1234567, 48, 9}, {1234567, 48, 250},   // 48: the last bar
        {300 * kFramesPerBar + 7, 1, 1}, {300 * kFramesPerBar + 7, 150, 9}, {300 * kFramesPerBar + 7, 299, 250},
        {7777777, 7, 1}, {7777777, 200, 9}, {7777777, 310, 250},
        {kFrames, 20, 1}, {kFrames + 10000, 39, 9},                // starts at exact quotients
    };
    for (const Case& c : cases) {
        knownFile(c.frames);
        const TimelineArea area = timelineArea(g_width, g_height);
        const int64_t start = barStartFrame(c.bar, objs, c.frames);
        for (int offset : {-1, 0, 1}) {
            // Column `column`'s middle falls a quarter frame past `target`, well
            // clear of rounding either way.
            const int64_t target = start + offset;
            const int column = area.left + static_cast<int>(std::min<int64_t>(area.width / 2, target / c.framesPerPixel - 1));
            timelineSpan = static_cast<double>(c.framesPerPixel) * area.width / c.frames;
            timelineFirst = (target + 0.25 - (column - area.left + 0.5) * c.framesPerPixel) / c.frames;
            const std::string where = std::to_string(c.frames) + " frames, bar " + std::to_string(c.bar) + " (frame " +
                                      std::to_string(start) + ") " + std::to_string(offset) + ", " +
                                      std::to_string(c.framesPerPixel) + " frames per pixel";
            ASSERT_EQ(timelineFrameAt(column), target) << where;
            EXPECT_EQ(timelineBarAt(column), offset < 0 ? c.bar - 1 : c.bar) << where;
        }
    }
    timelineFirst = 0;
    timelineSpan = 1;
}

// Zoomed to the third quarter of the file (frames 500,000 to 750,000 over
// columns 10 to 1190), a loop is drawn only where it is shown.
TEST(Timeline, LoopColumnsOnlyWhereTheLoopIsShown)
{
    knownFile(kFrames);
    timelineFirst = 0.5;
    timelineSpan = 0.25;
    const TimelineArea area = timelineArea(g_width, g_height);
    struct Case { int64_t first, end; bool shown; float left, right; };
    const Case cases[] = {
        {0, 100000, false, 0, 0},             // wholly before the part shown
        {400000, 500000, false, 0, 0},        // ends where it begins
        {800000, 900000, false, 0, 0},        // after it
        {0, 1000000, true, 10, 1190},         // clipped at both ends
        {600000, 650000, true, 482, 718},
        {600000, 600010, true, 482, 483},     // narrower than a pixel: one pixel
    };
    for (const Case& c : cases) {
        float left = -1, right = -1;
        EXPECT_EQ(timelineColumnsOf(area, c.first, c.end, &left, &right), c.shown) << c.first << "-" << c.end;
        if (c.shown) {
            EXPECT_NEAR(left, c.left, 1e-3) << c.first << "-" << c.end;
            EXPECT_NEAR(right, c.right, 1e-3) << c.first << "-" << c.end;
        }
    }
    timelineFirst = 0;
    timelineSpan = 1;
}

TEST(Timeline, WheelZoomsAboutThePointerWithinBounds)
{
    knownFile(kFrames);
    const int x = 400;
    const int64_t pointed = timelineFrameAt(x);
    zoomTimeline(x, 3);
    EXPECT_NEAR(timelineSpan, 0.512, 1e-12);
    EXPECT_NEAR(static_cast<double>(timelineFrameAt(x)), static_cast<double>(pointed), 1000.0);
    zoomTimeline(x, 40);                                   // never narrower than two bars
    EXPECT_DOUBLE_EQ(timelineSpan, 2.0 / kBars);
    // Two bars over 1180 columns: a single bar is hundreds of columns wide.
    const TimelineArea area = timelineArea(g_width, g_height);
    EXPECT_LE(timelineBarAt(area.left + area.width - 1) - timelineBarAt(area.left), 2);
    zoomTimeline(x, -100);
    EXPECT_DOUBLE_EQ(timelineSpan, 1.0);
    EXPECT_DOUBLE_EQ(timelineFirst, 0.0);
    zoomTimeline(1189, 5);                                  // at the right end: stays inside the file
    EXPECT_LE(timelineFirst + timelineSpan, 1.0 + 1e-12);
    panTimeline(50);
    EXPECT_NEAR(timelineFirst + timelineSpan, 1.0, 1e-12);
    panTimeline(-50);
    EXPECT_DOUBLE_EQ(timelineFirst, 0.0);
}

TEST(Timeline, OnlyOverTheBandWhileShownAndWithBars)
{
    knownFile(kFrames);
    struct Case { int x, y; bool shown; int frames; bool over; };
    const Case cases[] = {
        {600, 650, true, kFrames, true},
        {600, 619, true, kFrames, false},   // just above the band
        {600, 689, true, kFrames, true},
        {600, 690, true, kFrames, false},
        {9, 650, true, kFrames, false},
        {600, 650, false, kFrames, false},  // overlay hidden
        {600, 650, true, 1000, false},      // no bars
    };
    for (const Case& c : cases) {
        knownFile(c.frames);
        showOverlay = c.shown;
        EXPECT_EQ(overTimeline(c.x, c.y), c.over) << c.x << "," << c.y;
    }
}

// ---- Shaped stack.

TEST(ShapedStack, OffItIsTheSpindleBitForBit)
{
    shapedStack = false;
    for (int bars : {1, 2, 3, 10, 11, 1152, 19051})
        for (int i = 0; i < bars; i++)
            ASSERT_EQ(stackBarRadius(i, bars), barRadius(i, bars)) << i << " of " << bars;
}

TEST(ShapedStack, LevelsFollowLoudness)
{
    const int bars = 10, widest = bars / 2 + 1;
    const float half = 0.5f, quietest = 1.0f * std::pow(10.0f, -60 / 20.0f);
    const std::vector<float> rms = {1.0f, half, 0.0f, -1.0f, quietest, 1.0f, 0.25f, -1.0f, 0.0f, 0.0f};
    const std::vector<int> levels = shapedLevels(rms, bars);
    EXPECT_EQ(levels[0], widest);           // the loudest bar takes the spindle's widest radius
    EXPECT_EQ(levels[5], widest);
    EXPECT_EQ(levels[2], 1);                // silence: radius 0
    EXPECT_EQ(levels[4], 1);                // below the range
    EXPECT_EQ(levels[3], 4);                // not analysed: the spindle's own level
    EXPECT_EQ(levels[7], 3);
    EXPECT_GT(levels[1], levels[6]);
    EXPECT_GT(levels[6], 1);
    EXPECT_LT(levels[1], widest);
}

// ---- Envelope analysis.

// First half silent, second half a constant 0.5 in every channel.
static void writeHalfLoud(const std::string& path, int format, int frames)
{
    std::vector<float> samples(static_cast<size_t>(frames) * 2);
    for (int i = frames / 2; i < frames; i++)
        samples[2 * i] = samples[2 * i + 1] = 0.5f;
    writeSoundFile(path, format, kRate, 2, samples);
}

TEST(Envelope, HalfSilentHalfLoudInEveryWayOfReading)
{
    char pattern[] = "/tmp/dovimar-envelope-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const int frames = 16 * kFramesPerBar + 123;
    struct Case { const char* name; int format; int64_t memoryLimit; };
    const Case cases[] = {
        {"plain.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, int64_t{1} << 30},   // read whole into memory
        {"decoded.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, int64_t{1} << 30},  // follows the decoder
        {"streamed.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0},            // from disk, in segments
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        writeHalfLoud(path, c.format, frames);
        decodeLimitBytes = c.memoryLimit;
        envelopeForget();
        ASSERT_TRUE(analyseEnvelope(path.c_str())) << c.name;
        ASSERT_TRUE(envelopeComplete()) << c.name;
        EXPECT_EQ(envelopeFrames(), frames);
        const int64_t middle = frames / 2;
        const EnvelopeSummary quiet = envelopeSummary(0, middle - kEnvelopeChunkFrames);
        const EnvelopeSummary loud = envelopeSummary(middle + kEnvelopeChunkFrames, frames);
        EXPECT_TRUE(quiet.known && loud.known);
        EXPECT_EQ(quiet.peak, 0.0f) << c.name;
        EXPECT_EQ(quiet.rms, 0.0f) << c.name;
        EXPECT_NEAR(loud.peak, 0.5f, 1e-4) << c.name;
        EXPECT_NEAR(loud.rms, 0.5f, 1e-4) << c.name;
        // The chunk across the middle holds both: half its samples loud.
        const EnvelopeSummary across = envelopeSummary(middle, middle + 1);
        const int64_t loudInChunk = (middle / kEnvelopeChunkFrames + 1) * kEnvelopeChunkFrames - middle;
        EXPECT_NEAR(across.rms * across.rms, 0.25 * loudInChunk / kEnvelopeChunkFrames, 1e-4) << c.name;
        EXPECT_FALSE(envelopeSummary(frames + kEnvelopeChunkFrames, frames + 5000).known);   // past the end
    }
    decodeLimitBytes = kDecodeLimitBytes;
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A float file can hold NaN and infinity, which play as silence: the
// envelope shows them as silence too, not as a loudness that spoils its column.
TEST(Envelope, NaNAndInfinityCountAsSilence)
{
    char pattern[] = "/tmp/dovimar-envelope-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string path = dir + "/odd.wav";
    const int frames = 2 * kEnvelopeChunkFrames;
    std::vector<float> samples(static_cast<size_t>(frames) * 2);
    samples[10] = std::nanf("");
    samples[11] = std::numeric_limits<float>::infinity();
    samples[2 * kEnvelopeChunkFrames] = 0.5f;
    writeSoundFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 2, samples);
    envelopeForget();
    ASSERT_TRUE(analyseEnvelope(path.c_str()));
    const EnvelopeSummary odd = envelopeSummary(0, kEnvelopeChunkFrames);
    EXPECT_EQ(odd.peak, 0.0f);
    EXPECT_EQ(odd.rms, 0.0f);
    EXPECT_EQ(envelopeSummary(0, frames).peak, 0.5f);
    std::system(("rm -rf '" + dir + "'").c_str());
}
