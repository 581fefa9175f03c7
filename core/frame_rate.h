// SPDX-License-Identifier: GPL-3.0-or-later
// The drawing rate: how many frames a second the window draws, apart from the
// animation, which keeps one step per display refresh whatever is drawn. The
// refreshes a lower rate leaves out are stepped without drawing. Window-free
// arithmetic; main thread only.
#pragma once

constexpr int kMinFrameRate = 1, kMaxFrameRate = 240;   // frames a second, --frame-rate's range
// The rates the key t steps down through, after the display's own.
constexpr int kFrameRateSteps[] = {30, 20, 15};

// The frames a second actually drawn: the display's rate when frameRate is 0
// or not below it (a refresh is drawn at most once).
double drawingRate(int frameRate, double displayHz);
// True when frames are drawn less often than the display refreshes.
bool drawingBelowDisplay(int frameRate, double displayHz);
// The rate after one press of t: the display's (0), then 30, 20 and 15, and
// back to the display's. From any other rate, the next step below it.
int nextFrameRate(int frameRate, double displayHz);
// --frame-rate's value: a whole number from kMinFrameRate to kMaxFrameRate.
bool parseFrameRate(const char* text, int* rate);
// Whether the coming display refresh is drawn at frameRate. credit carries
// the fraction of a frame over from refresh to refresh, so 30 of 60 draws
// every second refresh, 20 every third and 45 three of four.
bool drawThisRefresh(double* credit, int frameRate, double displayHz);
