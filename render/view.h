// SPDX-License-Identifier: GPL-3.0-or-later
// The window side: scene set-up and camera, the palette calls, the two views
// and the display callback with its colour-coded pick. Everything declared
// here calls GL and runs on the main thread with the window's context
// current; it is built into the dovimar_window library, which the program,
// the window-level tests and the render benchmark link. The input handlers
// that drive it are in input/input.h.
#pragma once

// Scene set-up and camera (render/scene.cpp).
void initialize_graphics();
void reshapeFunc(int width, int height);
// The idle callback: one animation step per display refresh (the swap waits
// for it where the GL can and every refresh is drawn, a sleep otherwise),
// drawn at the drawing rate (frameRate); while the window cannot be seen,
// the steps at the same pace and nothing drawn.
void idleFunc();
// One display refresh of the idle cycle, unpaced: true when it is to be drawn
// (the camera has taken its step; the caller draws), false when its steps
// were taken without the GL (the window unseen, or a refresh the drawing
// rate leaves out).
bool takeRefresh();
// The window status callback: whether the window can be seen.
void windowStatusFunc(int state);

// Palette and the two views (render/views.cpp). pick true draws the pick
// pass: flat identification colours, lighting and dither off, at the
// window's size, nothing presented. The picture draws its scene at the
// render scale (renderScale), scaled up to the window before the overlay.
void colorOp(int n);
void colorOp2(int n);
void drawAll(bool pick);
void drawOpuloid(int index, bool pick);
void drawSingle(bool pick);
void singleOpuloid(bool pick);
// Where the views hand each finished picture: the window swaps it to the
// screen (glutSwapBuffers, the start value); a renderer without a window puts
// its own here.
extern void (*presentFrame)();

// true: every bar is a gluCylinder with all its stacks, drawn whether it can
// reach the screen or not. The program never sets it; the benchmark and the
// window tests compare the views' drawing against it.
extern bool literalBars;
// true while the hover pick runs: the single view's pick pass then draws the
// bars of the loop range too, so the pointer names the bar it is over.
extern bool pickEveryBar;

// What the window shows after the scene, in the picture only (render/overlay.cpp):
// the overlay with its timeline, and the help card. The views call it
// before they present the picture.
void drawOverlay();
// The bar the last hover pick found under the pointer (-1: none).
extern int hoveredBar;

// Display callback and the colour-coded pick (render/display.cpp); the pick
// colours and their decoding are in input/pick_code.h.
void pickOrRender();
void displayFunc();
void drawPick();
void processPick();
void multiPick();
void singlePick();
