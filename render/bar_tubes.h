// SPDX-License-Identifier: GPL-3.0-or-later
// The bars' open tubes, built once and kept in a GL buffer. A bar is the
// side wall of a cylinder of height kBarHeight. Lit by directional lights
// with the viewer at infinity, that wall has the same colour at every height,
// so one band of quads gives the picture that gluCylinder's many stacks give;
// its vertices are the ones gluCylinder puts at the bottom and top of the
// wall, bit for bit, so that the outline and the pick stay the same.
// Main thread only, with the window's GL context current.
#pragma once

// Makes the tubes of every radius a stack of the given bar count uses
// (0.5 ln k for k = 1 to bars / 2 + 1) and sets them up for drawing.
void beginBarTubes(int bars);
// Draws the wall of bar i of a stack of `bars` bars with the given slices
// (10 or 60) under the current matrix and colour. Only between begin and end.
void drawBarTube(int i, int bars, int slices);
// The same wall moved by (x, 0, z) in single precision and kept back, so that
// many small bars go to the GL in one call instead of one matrix change and
// one draw each. The queue must be flushed before the colour changes; end
// flushes it too. The moved corners can differ from the GL's own translation
// in the last bit, which moves an edge pixel now and then, never a pick (the
// pick pass does not queue).
void queueBarTube(int i, int bars, int slices, float x, float z);
void flushBarTubes();
// Leaves the GL's array and buffer state as it was before beginBarTubes.
void endBarTubes();
