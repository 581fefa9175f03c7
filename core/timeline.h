// SPDX-License-Identifier: GPL-3.0-or-later
// The overlay's timeline, apart from GL: a band along the bottom of the
// window showing the part of the file from timelineFirst to timelineFirst +
// timelineSpan (core/state.h), and its arithmetic between window columns,
// frames and bars. The mouse points at it and turns its wheel over it; the
// drawing (render/timeline_drawing.cpp) places what it shows with it. Main
// thread only.
#pragma once

#include <cstdint>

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
