// SPDX-License-Identifier: GPL-3.0-or-later
// What the overlay says and where its timeline lies, apart from GL: the
// strings of the overlay (file, voices, status, the bar under the pointer),
// the help card's lines, and the timeline's arithmetic between window
// columns, frames and bars. The drawing (render/overlay.cpp) only lays these
// out. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Voice rows shown before "+N more".
constexpr int kOverlayVoiceRows = 12;
// After the file on the first line, while the GL is a software rasteriser
// and the window draws every refresh in full, at full size.
constexpr const char* kSoftwareGlHint = "   software GL: lighten with t, k or --render-scale";

// frames at rate as h:mm:ss.mmm (withHours) or m:ss.mmm, the minutes then
// unbounded; milliseconds truncated. A rate of 0 or less gives "-".
std::string formatClock(int64_t frames, int rate, bool withHours);

struct opuloid;

// The stretch of the file an opuloid's loop covers: none; a start bar alone
// (that bar's frames); or a whole loop, from its fractions once a playback
// thread has taken it up (the frames its wrap uses), else from its bars.
struct LoopStretch {
    enum Kind { none, startOnly, whole } kind;
    int64_t first, end;   // frames
};
LoopStretch loopStretch(const opuloid& op);

// The overlay's text block, top to bottom: the file (with the tempo and the
// software GL's hint); one row per opuloid, a loop on the beat grid with its
// count of beats ("bars 16-40 · 24 beats", UTF-8), the first dozen, then "+N
// more"; the status line (with the length of the recording while one runs, the
// drawing rate when it is below the display's, and the light drawing).
std::vector<std::string> overlayLines();
// The tempo for the file line: "finding the beat N%" while the analysis
// runs, then "118.4 BPM" (with the snapping tempo when u or j changed it) or
// "no steady beat"; empty before the analysis begins.
std::string tempoText();
// The beats the timeline shows and the loops count: the snapping grid once
// the analysis is complete, the beats found so far while it runs.
const std::vector<int64_t>& shownBeats();
// The bar under the pointer and the stretch of the file it stands for.
std::string hoverLine(int bar);
// ---- The help card: the table of --help (core/help.h), laid out to fit the
// window in one of two fixed-width fonts, in sections, in two columns where
// the width allows, scrolled by whole lines where even the smaller font
// cannot show it all.
struct HelpCardFont {
    int charWidth, lineHeight, ascent;   // pixels
};
// Largest first: GLUT's 9x15 and 8x13 bitmap fonts.
constexpr HelpCardFont kHelpCardFonts[] = {{9, 15, 12}, {8, 13, 10}};
constexpr int kHelpCardFontCount = 2;

struct HelpCardText {
    enum Style { title, heading, keys, text, foot } style;
    int x, y;   // window pixels of the text's top-left corner
    std::string content;
};
struct HelpCardLayout {
    int font;                          // index into kHelpCardFonts
    int left, top, right, bottom;      // the card's frame, window pixels
    int columns;
    int scroll, scrollMax;             // table lines hidden above the view; its largest value
    int tableLines, shownLines;        // lines of the longest column; lines the view holds
    std::vector<HelpCardText> texts;   // only what lies inside the frame
};
// The card in a window of the given size, scrolled down by `scroll` lines
// (held between 0 and the most that can be scrolled).
HelpCardLayout helpCardLayout(int windowWidth, int windowHeight, int scroll);
// Scrolls the shown card by `lines` (negative: up) in the current window;
// false, with nothing changed, when the card is hidden or fits the window.
bool scrollHelpCard(int lines);

// ---- Timeline: a band along the bottom of the window showing the part of
// the file from timelineFirst to timelineFirst + timelineSpan.
struct TimelineArea {
    int left, top, width, height;   // window pixels, y from the top
};
TimelineArea timelineArea(int windowWidth, int windowHeight);
// True when the overlay is shown, the file has bars, and the window position
// (y from the top) lies on the timeline.
bool overTimeline(int x, int y);
// The frame that the middle of window column x stands for, and the bar
// that holds that frame (-1 when there are no bars).
int64_t timelineFrameAt(int x);
int timelineBarAt(int x);
// The window column of a frame (may lie outside the timeline when zoomed).
double timelineColumnOf(int64_t frame);
// The window columns of frames [first, end) on the timeline, clipped to it,
// at least one pixel wide; false when they lie wholly outside the part shown.
bool timelineColumnsOf(const TimelineArea& area, int64_t first, int64_t end, float* left, float* right);
// Wheel notches over the timeline: positive zooms in, negative out, about
// the frame under column x, which stays where it is. The span never gets
// narrower than two bars nor wider than the whole file.
void zoomTimeline(int x, int notches);
// Moves the shown part by a tenth of its span per step, later for positive
// steps, never past either end of the file.
void panTimeline(int steps);
