// SPDX-License-Identifier: GPL-3.0-or-later
// The help card: laid out by helpCardLayout (core/help_card.h), drawn here in
// the font it chose, on a dark card with a frame.
#include "render/overlay_parts.h"

#include "core/help_card.h"
#include "core/state.h"

#include <GL/freeglut.h>

static void* helpCardGlutFont(int font)
{
    return font == 0 ? GLUT_BITMAP_9_BY_15 : GLUT_BITMAP_8_BY_13;
}

static void helpCardColour(HelpCardText::Style style)
{
    switch (style) {
    case HelpCardText::title: glColor3f(1, 1, 1); break;
    case HelpCardText::heading: glColor3f(0.45f, 0.8f, 1); break;
    case HelpCardText::keys: glColor3f(1, 0.85f, 0.45f); break;
    case HelpCardText::text: glColor3f(0.95f, 0.95f, 0.95f); break;
    case HelpCardText::foot: glColor3f(0.7f, 0.7f, 0.7f); break;
    }
}

void drawHelpCard()
{
    const HelpCardLayout card = helpCardLayout(g_width, g_height, helpScroll);
    helpScroll = card.scroll;   // held inside what a resized window can scroll
    const HelpCardFont& metrics = kHelpCardFonts[card.font];
    const TextFont f = {helpCardGlutFont(card.font), metrics.lineHeight, metrics.charWidth, metrics.ascent};
    glColor4f(0.02f, 0.02f, 0.05f, 0.92f);
    fillRect(card.left, card.top, card.right, card.bottom);
    glColor3f(0.05f, 0.79f, 0.75f);
    outlineRect(card.left, card.top, card.right, card.bottom);
    for (const HelpCardText& text : card.texts) {
        helpCardColour(text.style);
        drawText(f, text.x, text.y, text.content);
    }
}
