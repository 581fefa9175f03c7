// SPDX-License-Identifier: GPL-3.0-or-later
// The help card's layout, apart from GL: the table of --help (core/help.h)
// laid out to fit the window in one of two fixed-width fonts, in sections, in
// two columns where the width allows, scrolled by whole lines where even the
// smaller font cannot show it all. The drawing (render/help_card_drawing.cpp)
// only draws what it places; the keys and the wheel scroll it. Main thread only.
#pragma once

#include <string>
#include <vector>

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
// The MIDI bindings as the card lists them at its foot, one line each (set
// by input/midi_map.*; null or empty: no such list).
extern std::vector<std::string> (*helpCardBindings)();
constexpr const char* kHelpCardBindingsTitle = "MIDI bindings (c learns one)";

// The card in a window of the given size, scrolled down by `scroll` lines
// (held between 0 and the most that can be scrolled).
HelpCardLayout helpCardLayout(int windowWidth, int windowHeight, int scroll);
// Scrolls the shown card by `lines` (negative: up) in the current window;
// false, with nothing changed, when the card is hidden or fits the window.
bool scrollHelpCard(int lines);
