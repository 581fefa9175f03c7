// SPDX-License-Identifier: GPL-3.0-or-later
// Text and plain rectangles in window pixels, for what the window shows over
// the scene (the overlay, its timeline and the help card): GLUT's bitmap
// fonts, drawn glyph by glyph every frame. Lines kept in textures were tried
// and measured slower on llvmpipe, the software GL this is meant to run on.
// Main thread only, with the window's GL context current and a projection of
// window pixels, y from the top (drawOverlay, render/overlay.cpp, sets it).
#pragma once

#include <string>

struct TextFont {
    void* glut;                          // GLUT's font handle
    int lineHeight, charWidth, ascent;   // pixels
};
// The overlay's font: a larger one in a tall window.
TextFont overlayFont();
// The width of text drawn in f, pixels.
int textWidth(const TextFont& f, const std::string& text);
// Text with its top-left corner at (x, top), in the current colour; UTF-8 of
// the characters Latin-1 holds is drawn as such, others as "?".
void drawText(const TextFont& f, int x, int top, const std::string& text);

void fillRect(float left, float top, float right, float bottom);
// A one-pixel frame just inside the rectangle.
void outlineRect(float left, float top, float right, float bottom);
