// SPDX-License-Identifier: GPL-3.0-or-later
// Text in GLUT's bitmap fonts, and rectangles, in window pixels.
#include "render/window_text.h"

#include "core/state.h"

#include <GL/freeglut.h>

constexpr int kLargeWindowHeight = 900;  // from this height on, the larger font

TextFont overlayFont()
{
    if (g_height >= kLargeWindowHeight)
        return {GLUT_BITMAP_HELVETICA_18, 23, 10, 17};
    return {GLUT_BITMAP_9_BY_15, 17, 9, 12};
}

// GLUT's bitmap fonts hold Latin-1: UTF-8 of the characters they have
// becomes their one byte ("·" in the beat count), others a "?".
static std::string latin1(const std::string& text)
{
    std::string out;
    for (size_t k = 0; k < text.size(); k++) {
        const unsigned char byte = static_cast<unsigned char>(text[k]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if ((byte == 0xC2 || byte == 0xC3) && k + 1 < text.size()) {
            out += static_cast<char>(((byte & 0x03) << 6) | (static_cast<unsigned char>(text[++k]) & 0x3F));
        } else if (byte >= 0xC0) {
            out += '?';
        }
    }
    return out;
}

int textWidth(const TextFont& f, const std::string& text)
{
    return glutBitmapLength(f.glut, reinterpret_cast<const unsigned char*>(latin1(text).c_str()));
}

void drawText(const TextFont& f, int x, int top, const std::string& text)
{
    if (text.empty())
        return;
    glRasterPos2i(x, top + f.ascent);
    glutBitmapString(f.glut, reinterpret_cast<const unsigned char*>(latin1(text).c_str()));
}

void fillRect(float left, float top, float right, float bottom)
{
    glRectf(left, top, right, bottom);
}

void outlineRect(float left, float top, float right, float bottom)
{
    glBegin(GL_LINE_LOOP);
    glVertex2f(left + 0.5f, top + 0.5f);
    glVertex2f(right - 0.5f, top + 0.5f);
    glVertex2f(right - 0.5f, bottom - 0.5f);
    glVertex2f(left + 0.5f, bottom - 0.5f);
    glEnd();
}
