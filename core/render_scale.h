// SPDX-License-Identifier: GPL-3.0-or-later
// The render scale: the fraction of the window's width and height at which
// the 3-D scene is drawn before it is scaled up to the window, for a software
// GL, whose cost follows the number of fragments. The text, the timeline and
// the help card are drawn at the window's own size, and the pick pass is not
// scaled. Window-free arithmetic; main thread only.
#pragma once

constexpr float kMinRenderScale = 0.25f, kMaxRenderScale = 1;   // of the window, --render-scale's range

// --render-scale's value: a decimal fraction from kMinRenderScale to
// kMaxRenderScale, digits with at most one point ("0.5", ".75", "1").
bool parseRenderScale(const char* text, float* scale);
// Pixels of the scene's drawing along a window side of windowPixels at
// scale: rounded to the nearest, at least 1 where the window has any.
int scaledPixels(int windowPixels, float scale);
// True when the scene is drawn at another size than the window's.
bool sceneScaled(float scale);
