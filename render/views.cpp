// SPDX-License-Identifier: GPL-3.0-or-later
// The palette calls and the two views. Both views draw either the picture
// (lit, handed to presentFrame) or the pick pass (flat identification
// colours, left in the back buffer for the pick to read). Every call, picture
// or pick, advances the views' animation by one step. Main thread only.
#include "render/view.h"

#include "core/render_scale.h"
#include "core/state.h"
#include "input/pick_code.h"
#include "render/bar_cull.h"
#include "render/bar_tubes.h"
#include "render/offscreen.h"
#include "render/palette.h"
#include "render/scene_math.h"
#include "render/shaped_stack.h"

#include <GL/glut.h>

#include <vector>

constexpr GLubyte kHighlight[3] = {13, 202, 190};
constexpr GLint kRangeSlices = 10, kRangeStacks = 10;   // highlighted bars, and every all-view bar
constexpr GLint kSingleSlices = 60, kSingleStacks = 60; // single-view bars outside the range
constexpr GLfloat kSelectedMarker = 100;                // all view: never visible, see drawOpuloid

bool literalBars = false;
bool pickEveryBar = false;
void (*presentFrame)() = glutSwapBuffers;

// The picture's scene at a render scale below 1 goes to the offscreen target,
// that fraction of the window; the pick pass and a picture at scale 1 draw
// into the window's back buffer. True when the target was bound.
static bool beginScene(bool pick)
{
    if (pick || !sceneScaled(renderScale))
        return false;
    if (!offscreenMake(scaledPixels(g_width, renderScale), scaledPixels(g_height, renderScale)))
        return false;
    offscreenBindForDrawing();
    return true;
}

// After the scene: the picture scaled up to the window where it was drawn
// smaller, then what is drawn over it at the window's own size, then handed
// on to be shown.
static void finishScene(bool pick, bool scaled)
{
    glFlush();
    if (pick)
        return;
    if (scaled)
        offscreenPresentScaled(g_width, g_height);
    drawOverlay();
    presentFrame();
}

// The light drawing: in the picture, the bars' back faces (their inner walls,
// seen through the gaps between bars) are left out, about half of what a
// software GL rasterises. The pick pass draws both faces as ever, so every
// pick reads what it reads in the full drawing.
static void beginBarWalls(bool pick)
{
    if (lightDrawing && !pick) {
        glCullFace(GL_BACK);
        glEnable(GL_CULL_FACE);
    }
}

static void endBarWalls()
{
    glDisable(GL_CULL_FACE);
}

// Where the stack being drawn starts in clip space: the views place each bar
// from here and skip the bars that cannot reach the screen.
static ClipTransform stackToClip;

static void takeStackToClip()
{
    GLfloat projection[16], modelview[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    stackToClip = clipTransform(projection, modelview);
}

// Bar of radius r translated by x along the stack's x and z along its axis.
// A bar of radius 0 is a line and covers no pixel.
static bool barReachesScreen(float r, float x, float z)
{
    if (r == 0)
        return false;
    const float low[3] = {x - r, -r, z}, high[3] = {x + r, r, z + kBarHeight};
    return !boxOutsideView(stackToClip, low, high);
}

static void drawBar(GLUquadric* quadric, int i, int bars, float r, int slices, int stacks)
{
    if (literalBars)
        gluCylinder(quadric, r, r, kBarHeight, slices, stacks);
    else
        drawBarTube(i, bars, slices);
}

// The colour the views last handed to the GL in this pass. A call that would
// only set the same colour again is left out, since the palette is called
// after every bar; the literal drawing makes every call.
static struct {
    bool known, bytes;    // bytes: set with glColor3ub
    GLfloat value[3];
} currentColour;

static void forgetColour()
{
    currentColour.known = false;
}

static void setColour(GLfloat red, GLfloat green, GLfloat blue)
{
    const GLfloat* last = currentColour.value;
    if (!literalBars && currentColour.known && !currentColour.bytes && last[0] == red && last[1] == green &&
        last[2] == blue)
        return;
    flushBarTubes();
    glColor3f(red, green, blue);
    currentColour = {true, false, {red, green, blue}};
}

static void setColourBytes(GLubyte red, GLubyte green, GLubyte blue)
{
    const GLfloat* last = currentColour.value;
    if (!literalBars && currentColour.known && currentColour.bytes && last[0] == red && last[1] == green &&
        last[2] == blue)
        return;
    flushBarTubes();
    glColor3ub(red, green, blue);
    currentColour = {true, true, {GLfloat(red), GLfloat(green), GLfloat(blue)}};
}

static void setPalette(int n)
{
    PaletteCalls calls = paletteColour(n);
    // Where a second colour replaces the first at once, only the second is
    // ever drawn with.
    for (int c = literalBars ? 0 : calls.count - 1; c < calls.count; c++)
        setColour(calls.colour[c].red, calls.colour[c].green, calls.colour[c].blue);
}

void colorOp(int n)
{
    if (n == selectedOp) {
        setColour(kSelectedGrey.red, kSelectedGrey.green, kSelectedGrey.blue);
        return;
    }
    setPalette(n);
}

void colorOp2(int n)
{
    setPalette(n);
}

static void setPickColour(PickColour colour)
{
    setColourBytes(colour.red, colour.green, colour.blue);
}

// Around the bars of one stack, placed where the stack starts: the literal
// drawing's quadric, or the batch of tubes and the clip transform the bars
// are culled by. The quadric to draw with, or null.
static GLUquadric* beginStack(int bars)
{
    if (literalBars)
        return gluNewQuadric();
    if (bars > 0) {
        takeStackToClip();
        beginBarTubes(bars);
    }
    return nullptr;
}

static void endStack(GLUquadric* quadric, int bars)
{
    if (!literalBars && bars > 0)
        endBarTubes();
    if (quadric)
        gluDeleteQuadric(quadric);
}

// A bar of the loop range (the all view's start bar, the single view's range)
// takes the highlight in the picture; the pick pass leaves it out unless
// pickRange. Other bars are drawn with slices and stacks.
static void drawPlacedBar(GLUquadric* quadric, int i, int bars, float r, bool inRange, bool pick, bool pickRange,
                          int slices, int stacks)
{
    if (!inRange) {
        drawBar(quadric, i, bars, r, slices, stacks);
        return;
    }
    if (!pick)
        setColourBytes(kHighlight[0], kHighlight[1], kHighlight[2]);
    if (!pick || pickRange)
        drawBar(quadric, i, bars, r, kRangeSlices, kRangeStacks);
}

// ---- All view: every opuloid side by side, each stack upright.

void drawAll(bool pick)
{
    forgetColour();
    const bool scaled = beginScene(pick);
    glPushMatrix();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glRotatef(90, 1, 0, 0);
    glScalef(scaleConst, scaleConst, scaleConst);
    glTranslatef(0, 0, startypoint);
    glPushMatrix();
    const int total = opuloidCount();
    leftGoal = computeLeftGoal(total);
    beginBarWalls(pick);
    for (int a = 0; a < total; a++)
        drawOpuloid(a, pick);
    endBarWalls();
    glPopMatrix();
    finishScene(pick, scaled);
    glPopMatrix();
}

void drawOpuloid(int a, bool pick)
{
    colorOp(a);
    // Bar 0 keeps this colour; it has radius 0, so it never shows.
    if (a == selectedOp)
        setColour(kSelectedMarker, kSelectedMarker, kSelectedMarker);
    // The pass's animation first; every bar is then placed from its shift.
    static std::vector<float> shifts;
    int bars;
    const float z = stepOpuloid(a, &shifts, &bars);
    // Not undone here: the steps of successive opuloids add up.
    glTranslatef(-leftTranslate, 0, 0);
    opuloid* op = opuloidAt(a);
    if (!op)
        return;
    glTranslatef(0, 0, z);
    const int total = opuloidCount();
    const float xOffset = static_cast<float>(stackXOffset(total));
    GLUquadric* quadric = beginStack(bars);
    for (int i = 0; i < bars; i++) {
        const float r = stackBarRadius(i, bars);
        const float shift = shifts[i];
        const bool drawn = i != op->stBar || !pick;
        const bool shown = literalBars || (drawn && barReachesScreen(r, xOffset, shift));
        if (shown && !literalBars && !pick) {
            // Thousands of tiny bars: in the picture each joins the batch of
            // bars of the current colour. The pick pass keeps the GL's own
            // translation, bar by bar.
            if (i == op->stBar)
                setColourBytes(kHighlight[0], kHighlight[1], kHighlight[2]);
            queueBarTube(i, bars, kRangeSlices, xOffset, shift);
        } else if (shown) {
            glPushMatrix();
            glTranslatef(xOffset, 0, 0);
            glTranslatef(0, 0, shift);
            if (pick) {
                glDisable(GL_LIGHTING);
                glDisable(GL_DITHER);
                setPickColour(allPickColour(a));
            }
            drawPlacedBar(quadric, i, bars, r, i == op->stBar, pick, false, kRangeSlices, kRangeStacks);
            glPopMatrix();
        }
        colorOp(a);
    }
    endStack(quadric, bars);
    glTranslatef(0, 0, -z);
}

// ---- Single view: the selected opuloid close up, lying across the screen.

void drawSingle(bool pick)
{
    forgetColour();
    const bool scaled = beginScene(pick);
    glPushMatrix();
    const float spin = stepSingleTurn();
    glTranslatef(kSingleShift, 0, 0);
    glRotatef(90 + xTheta, 0, 1, 0);
    glRotatef(spin, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    beginBarWalls(pick);
    singleOpuloid(pick);
    endBarWalls();
    finishScene(pick, scaled);
    glPopMatrix();
}

void singleOpuloid(bool pick)
{
    glRotatef(180, 1, 0, 0);
    glTranslatef(0, 0, kSingleAxisOffset);
    glPushMatrix();
    if (pick) {
        glDisable(GL_LIGHTING);
        glDisable(GL_DITHER);
    }
    colorOp(selectedOp);
    opuloid* op = opuloidAt(selectedOp);
    // The pass's spacing steps first; every bar is then placed from its shift.
    static std::vector<float> shifts;
    const int bars = stepSingleBars(&shifts);
    GLUquadric* quadric = beginStack(bars);
    for (int i = 0; i < bars; i++) {
        const float r = stackBarRadius(i, bars);
        const float shift = shifts[i];
        const int start = op->stBar, stop = op->stpBar;
        const bool inRange = (start <= i && i <= stop) || i == start;
        const bool drawn = !inRange || !pick || pickEveryBar;
        // Drawn one at a time: one long batch of these few, large walls
        // measured slower on the software GL than a draw per bar.
        if (literalBars || (drawn && barReachesScreen(r, 0, shift))) {
            glPushMatrix();
            if (pick)
                setPickColour(singlePickColour(i));
            glTranslatef(0, 0, shift);
            drawPlacedBar(quadric, i, bars, r, inRange, pick, pickEveryBar, kSingleSlices, kSingleStacks);
            glPopMatrix();
        }
        colorOp2(selectedOp);
    }
    endStack(quadric, bars);
    glPopMatrix();
}
