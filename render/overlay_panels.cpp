// SPDX-License-Identifier: GPL-3.0-or-later
// The overlay's text on dark panels: the file, the voices and the status at
// the top left, the hint to the keys at the top right, and the bar under the
// pointer above the timeline, which it also lights. The strings come from
// render/overlay_text.h.
#include "render/overlay_parts.h"
#include "render/view.h"

#include "core/bars.h"
#include "core/state.h"
#include "core/timeline.h"
#include "render/overlay_text.h"

#include <GL/freeglut.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

int hoveredBar = -1;

constexpr int kTextMargin = 10;          // pixels from the window's edges
constexpr float kPanelAlpha = 0.6f;      // behind the text, so it stays legible over the bars
constexpr std::chrono::milliseconds kTextPeriod{50};   // the changing strings at most 20 times a second

using Clock = std::chrono::steady_clock;

// Lines of text on a dark panel, the panel's top-left at (x, top).
static void drawPanel(const TextFont& f, int x, int top, const std::vector<std::string>& lines)
{
    int width = 0;
    for (const std::string& line : lines)
        width = std::max(width, textWidth(f, line));
    const int pad = f.charWidth / 2 + 2;
    glColor4f(0, 0, 0, kPanelAlpha);
    fillRect(x - pad, top - pad, x + width + pad, top + static_cast<int>(lines.size()) * f.lineHeight + pad);
    glColor3f(0.92f, 0.92f, 0.92f);
    for (size_t k = 0; k < lines.size(); k++)
        drawText(f, x, top + static_cast<int>(k) * f.lineHeight, lines[k]);
}

// The bar under the pointer: from the timeline's column, or from the last
// hover pick of the single view.
static int barUnderPointer()
{
    if (overTimeline(lastx, lasty))
        return timelineBarAt(lastx);
    return selected ? hoveredBar : -1;
}

// The overlay's strings and the bar under the pointer, made again only once
// kTextPeriod has passed: while a loop plays or the stack turns under the
// pointer they change every frame, faster than anyone reads them.
struct OverlayStrings {
    std::vector<std::string> lines;
    int bar = -1;
    std::string hover;
    Clock::time_point madeAt;
    bool made = false;
};

static const OverlayStrings& overlayStrings()
{
    static OverlayStrings strings;
    const Clock::time_point now = Clock::now();
    if (!strings.made || now - strings.madeAt >= kTextPeriod) {
        strings.lines = overlayLines();
        strings.bar = barUnderPointer();
        strings.hover = strings.bar >= 0 ? hoverLine(strings.bar) : "";
        strings.madeAt = now;
        strings.made = true;
    }
    return strings;
}

void drawOverlayPanels(const TextFont& f)
{
    const OverlayStrings& strings = overlayStrings();
    drawPanel(f, kTextMargin, kTextMargin, strings.lines);
    const std::string hint = "? or F1: keys and mouse   i: hide this";
    const int hintLeft = g_width - kTextMargin - textWidth(f, hint);
    // On the first line of the text that leaves it room: a long file line
    // (reader, tempo, software GL) would run into it.
    size_t row = 0;
    while (row < strings.lines.size() &&
           kTextMargin + textWidth(f, strings.lines[row]) + 2 * f.charWidth > hintLeft)
        row++;
    glColor3f(0.6f, 0.6f, 0.6f);
    drawText(f, hintLeft, kTextMargin + static_cast<int>(row) * f.lineHeight, hint);
    const int bar = strings.bar;
    if (bar >= 0) {
        const TimelineArea area = timelineArea(g_width, g_height);
        drawPanel(f, kTextMargin, area.top - f.lineHeight - kTextMargin / 2, {strings.hover});
        if (overTimeline(lastx, lasty)) {
            float left, right;
            if (timelineColumnsOf(area, barStartFrame(bar, objs, totalFrames), barStartFrame(bar + 1, objs, totalFrames),
                          &left, &right)) {
                glColor4f(1, 1, 1, 0.25f);
                fillRect(left, area.top, right, area.top + area.height);
            }
        }
    }
}
