// SPDX-License-Identifier: GPL-3.0-or-later
// The timeline's arithmetic between window columns, frames and bars, and its
// zoom and pan.
#include "core/timeline.h"

#include "core/bars.h"
#include "core/state.h"

#include <algorithm>
#include <cmath>

constexpr int kTimelineMargin = 10;        // pixels between the timeline and the window's edges
constexpr int kTimelineMinHeight = 40, kTimelineMaxHeight = 110;   // pixels
constexpr int kTimelineHeightDivisor = 10; // the band is a tenth of the window's height
constexpr double kWheelZoom = 0.8;         // the span shrinks to this per notch in
constexpr double kPanStep = 0.1;           // of the span, per notch sideways
constexpr int kNarrowestBars = 2;          // bars the narrowest span still shows

TimelineArea timelineArea(int windowWidth, int windowHeight)
{
    const int height = std::clamp(windowHeight / kTimelineHeightDivisor, kTimelineMinHeight, kTimelineMaxHeight);
    return {kTimelineMargin, windowHeight - kTimelineMargin - height, std::max(1, windowWidth - 2 * kTimelineMargin),
            height};
}

bool overTimeline(int x, int y)
{
    if (!showOverlay || objs <= 0 || totalFrames <= 0)
        return false;
    const TimelineArea area = timelineArea(g_width, g_height);
    return area.left <= x && x < area.left + area.width && area.top <= y && y < area.top + area.height;
}

int64_t timelineFrameAt(int x)
{
    const TimelineArea area = timelineArea(g_width, g_height);
    const double fraction = timelineFirst + (x - area.left + 0.5) / area.width * timelineSpan;
    return std::clamp<int64_t>(static_cast<int64_t>(std::floor(fraction * totalFrames)), 0,
                               std::max(0, totalFrames - 1));
}

int timelineBarAt(int x)
{
    const int bars = objs, frames = totalFrames;
    if (bars <= 0)
        return -1;
    const int64_t frame = timelineFrameAt(x);
    // The quotient guesses; the bars' own start frames settle it.
    int bar = std::clamp(static_cast<int>(frame * bars / std::max(1, frames)), 0, bars - 1);
    while (bar > 0 && barStartFrame(bar, bars, frames) > frame)
        bar--;
    while (bar + 1 < bars && barStartFrame(bar + 1, bars, frames) <= frame)
        bar++;
    return bar;
}

double timelineColumnOf(int64_t frame)
{
    const TimelineArea area = timelineArea(g_width, g_height);
    const double fraction = totalFrames > 0 ? static_cast<double>(frame) / totalFrames : 0;
    return area.left + (fraction - timelineFirst) / timelineSpan * area.width;
}

bool timelineColumnsOf(const TimelineArea& area, int64_t first, int64_t end, float* left, float* right)
{
    const float from = static_cast<float>(timelineColumnOf(first)), to = static_cast<float>(timelineColumnOf(end));
    // A loop narrower than a pixel counts one pixel wide.
    if (from >= area.left + area.width || std::max(to, from + 1) <= area.left)
        return false;
    *left = std::max(from, static_cast<float>(area.left));
    *right = std::min(to, static_cast<float>(area.left + area.width));
    *right = std::max(*right, *left + 1);
    return true;
}

void zoomTimeline(int x, int notches)
{
    const TimelineArea area = timelineArea(g_width, g_height);
    const double at = std::clamp((x - area.left + 0.5) / area.width, 0.0, 1.0);
    const double pointed = timelineFirst + at * timelineSpan;
    const double narrowest = objs > 0 ? std::min(1.0, static_cast<double>(kNarrowestBars) / objs) : 1.0;
    const double span = std::clamp(timelineSpan * std::pow(kWheelZoom, notches), narrowest, 1.0);
    timelineSpan = span;
    timelineFirst = std::clamp(pointed - at * span, 0.0, 1.0 - span);
}

void panTimeline(int steps)
{
    timelineFirst = std::clamp(timelineFirst + steps * kPanStep * timelineSpan, 0.0, 1.0 - timelineSpan);
}
