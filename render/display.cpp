// SPDX-License-Identifier: GPL-3.0-or-later
// The display callback and the colour-coded pick: the current view drawn
// once more into the back buffer in identification colours, one pixel read
// back and decoded (input/pick_code.cpp). Main thread only.
#include "render/view.h"

#include "core/state.h"
#include "core/timeline.h"
#include "input/pick_code.h"

#include <GL/glut.h>

void pickOrRender()
{
    if (mode == 1) {
        displayFunc();
        return;
    }
    drawPick();
    processPick();
    mode = 1;
}

static PickColour readPickPixel();

// The bar under the pointer for the overlay, once after every move of the
// pointer over the single view: a pick pass that prints nothing and leaves
// the animation as it found it (a frame then advances it as before), with
// the bars of the loop range drawn too.
static void hoverPick()
{
    if (!pointerMoved || !showOverlay)
        return;
    pointerMoved = false;
    hoveredBar = -1;
    if (overTimeline(lastx, lasty))
        return;
    const float tilt = xTheta, spin = yTheta, spacing = shiftFactor;
    pickEveryBar = true;
    drawPick();
    pickEveryBar = false;
    xTheta = tilt;
    yTheta = spin;
    shiftFactor = spacing;
    // The background reads (0, 0, 0): no bar there.
    const PickColour colour = readPickPixel();
    if ((colour.red | colour.green | colour.blue) != 0)
        hoveredBar = decodeSingleBar(colour);
}

void displayFunc()
{
    if (selected) {
        hoverPick();
        drawSingle(false);
    } else {
        drawAll(false);
    }
}

void drawPick()
{
    if (selected)
        drawSingle(true);
    else
        drawAll(true);
    glEnable(GL_LIGHTING);
    glEnable(GL_DITHER);
}

void processPick()
{
    if (selected)
        singlePick();
    else
        multiPick();
}

// Reads the pixel under the last recorded mouse position from the back
// buffer, where the pick pass was left. An empty viewport (a window of height
// 0) has no pixel to read and nothing drawn: the pick sees the background.
static PickColour readPickPixel()
{
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    int column, row;
    GLubyte rgb[3] = {0, 0, 0};
    if (pickPixel(viewport, lastx, lasty, &column, &row)) {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(column, row, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    }
    return {rgb[0], rgb[1], rgb[2]};
}

void multiPick()
{
    applyMultiPick(readPickPixel());
}

void singlePick()
{
    applySinglePick(readPickPixel());
}
