// Window-side entry points: scene set-up and camera, the two views, the
// display callback with its pick, and the mouse and keyboard handlers.
// The handlers and the arithmetic behind them need no GL (dovimar_core);
// the drawing functions live in the dovimar executable.
#pragma once

// Scene set-up and camera (render/scene.cpp).
void initialize_graphics();
void reshapeFunc(int width, int height);
void idleFunc();

// Palette and the two views (render/views.cpp). pick true draws the pick
// pass: flat identification colours, lighting and dither off, no swap.
void colorOp(int n);
void colorOp2(int n);
void drawAll(bool pick);
void drawOpuloid(int index, bool pick);
void drawSingle(bool pick);
void singleOpuloid(bool pick);

// true: every bar is a gluCylinder with all its stacks, drawn whether it can
// reach the screen or not. The program never sets it; the benchmark and the
// window tests compare the views' drawing against it.
extern bool literalBars;

// Display callback and the colour-coded pick (input/display.cpp).
void pickOrRender();
void displayFunc();
void drawPick();
void processPick();
void multiPick();
void singlePick();

// Input handlers (input/keyboard.cpp, input/mouse.cpp).
void keyboardFunc(unsigned char key, int x, int y);
void speshalKeys(int key, int x, int y);
void MouseCallback(int button, int state, int x, int y);
void tiltWithMouse(int x, int y);
void pollMouse(int x, int y);
