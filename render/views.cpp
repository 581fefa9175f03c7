// The palette calls and the two views. Both views draw either the picture
// (lit, swapped to the screen) or the pick pass (flat identification colours,
// left in the back buffer for the pick to read). Every call, picture or pick,
// advances the views' animation by one step. Main thread only.
#include "render/view.h"

#include "core/state.h"
#include "input/pick_code.h"
#include "render/palette.h"
#include "render/scene_math.h"

#include <GL/glut.h>

constexpr GLubyte kHighlight[3] = {13, 202, 190};
constexpr GLint kRangeSlices = 10, kRangeStacks = 10;   // highlighted bars, and every all-view bar
constexpr GLint kSingleSlices = 60, kSingleStacks = 60; // single-view bars outside the range
constexpr GLfloat kSelectedMarker = 100;                // all view: never visible, see drawOpuloid

static void setPalette(int n)
{
    PaletteCalls calls = paletteColour(n);
    for (int c = 0; c < calls.count; c++)
        glColor3f(calls.colour[c].red, calls.colour[c].green, calls.colour[c].blue);
}

void colorOp(int n)
{
    if (n == selectedOp) {
        glColor3f(kSelectedGrey.red, kSelectedGrey.green, kSelectedGrey.blue);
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
    glColor3ub(colour.red, colour.green, colour.blue);
}

// ---- All view: every opuloid side by side, each stack upright.

void drawAll(bool pick)
{
    glPushMatrix();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glRotatef(90, 1, 0, 0);
    glScalef(scaleConst, scaleConst, scaleConst);
    glTranslatef(0, 0, startypoint);
    glPushMatrix();
    const int total = opuloidCount();
    leftGoal = computeLeftGoal(total);
    for (int a = 0; a < total; a++)
        drawOpuloid(a, pick);
    glPopMatrix();
    glFlush();
    if (!pick)
        glutSwapBuffers();
    glPopMatrix();
}

void drawOpuloid(int a, bool pick)
{
    colorOp(a);
    // Bar 0 keeps this colour; it has radius 0, so it never shows.
    if (a == selectedOp)
        glColor3f(kSelectedMarker, kSelectedMarker, kSelectedMarker);
    leftTranslate = easeToward(leftTranslate, leftGoal, kLeftEase);
    // Not undone here: the steps of successive opuloids add up.
    glTranslatef(-leftTranslate, 0, 0);
    GLUquadric* quadric = gluNewQuadric();
    objs = barsForFrames(totalFrames);
    opuloid* op = opuloidAt(a);
    if (!op) {
        gluDeleteQuadric(quadric);
        return;
    }
    const float z = calcBounce(op);
    glTranslatef(0, 0, z);
    const int total = opuloidCount();
    const int bars = objs;
    for (int i = 0; i < bars; i++) {
        glPushMatrix();
        const float r = barRadius(i, bars);
        glTranslatef(static_cast<float>(stackXOffset(total)), 0, 0);
        op->spacing = easeToward(op->spacing, op->spacingGoal, kSpacingEase);
        glTranslatef(0, 0, -static_cast<float>(i) * op->spacing);
        if (pick) {
            glDisable(GL_LIGHTING);
            glDisable(GL_DITHER);
            setPickColour(allPickColour(a));
        }
        if (i == op->stBar) {
            if (!pick) {
                glColor3ub(kHighlight[0], kHighlight[1], kHighlight[2]);
                gluCylinder(quadric, r, r, kBarHeight, kRangeSlices, kRangeStacks);
            }
        } else {
            gluCylinder(quadric, r, r, kBarHeight, kRangeSlices, kRangeStacks);
        }
        colorOp(a);
        glPopMatrix();
    }
    glTranslatef(0, 0, -z);
    gluDeleteQuadric(quadric);
}

// ---- Single view: the selected opuloid close up, lying across the screen.

void drawSingle(bool pick)
{
    glPushMatrix();
    xTheta = easeToward(xTheta, xgoal, kTiltEase);
    glTranslatef(kSingleShift, 0, 0);
    glRotatef(90 + xTheta, 0, 1, 0);
    glRotatef(yTheta, 0, 0, 1);
    yTheta = spinStep(yTheta, bufInc);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    singleOpuloid(pick);
    glFlush();
    if (!pick)
        glutSwapBuffers();
    glPopMatrix();
}

void singleOpuloid(bool pick)
{
    GLUquadric* quadric = gluNewQuadric();
    glRotatef(180, 1, 0, 0);
    glTranslatef(0, 0, kSingleAxisOffset);
    glPushMatrix();
    if (pick) {
        glDisable(GL_LIGHTING);
        glDisable(GL_DITHER);
    }
    colorOp(selectedOp);
    opuloid* op = opuloidAt(selectedOp);
    objs = barsForFrames(totalFrames);
    const int bars = op ? objs.load() : 0;   // nothing to draw for an index that names no opuloid
    for (int i = 0; i < bars; i++) {
        const float r = barRadius(i, bars);
        glPushMatrix();
        if (pick)
            setPickColour(singlePickColour(i));
        shiftFactor = easeToward(shiftFactor, shiftGoal, kSpacingEase);
        glTranslatef(0, 0, -static_cast<float>(i) * shiftFactor);
        const int start = op->stBar, stop = op->stpBar;
        const bool inRange = (start <= i && i <= stop) || i == start;
        if (inRange) {
            if (!pick) {
                glColor3ub(kHighlight[0], kHighlight[1], kHighlight[2]);
                gluCylinder(quadric, r, r, kBarHeight, kRangeSlices, kRangeStacks);
            }
        } else {
            gluCylinder(quadric, r, r, kBarHeight, kSingleSlices, kSingleStacks);
        }
        colorOp2(selectedOp);
        glPopMatrix();
    }
    glPopMatrix();
    gluDeleteQuadric(quadric);
}
