// SPDX-License-Identifier: GPL-3.0-or-later
// What the window shows after the scene: the overlay's text, the timeline
// along the bottom edge and the help card, in window pixels over the picture
// (render/overlay_parts.h names the files that draw each). Drawn in the
// picture only, never in the pick pass, from state it only reads. Main thread
// only, with the window's GL context current.
#include "render/view.h"

#include "core/state.h"
#include "render/overlay_parts.h"

#include <GL/freeglut.h>

void drawOverlay()
{
    if (!showOverlay && !showHelp)
        return;
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT | GL_COLOR_BUFFER_BIT | GL_POLYGON_BIT |
                 GL_TEXTURE_BIT | GL_PIXEL_MODE_BIT);
    // The overlay's colours must not become the bars' material: with colour
    // material on, every glColor here would, and the pop brings back the
    // current colour but not the material.
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, g_width, g_height, 0, -1, 1);   // window pixels, y from the top
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    const TextFont f = overlayFont();
    if (showOverlay) {
        drawTimeline(f);
        drawOverlayPanels(f);
    }
    if (showHelp)
        drawHelpCard();

    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopAttrib();
}
