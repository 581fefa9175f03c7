// Window-side entry points: scene set-up and camera, the two views, the
// display callback with its pick, and the mouse and keyboard handlers.
#pragma once

void initialize_graphics();
void reshapeFunc(int width, int height);
void idleFunc();

void pickOrRender();
void keyboardFunc(unsigned char key, int x, int y);
void speshalKeys(int key, int x, int y);
void MouseCallback(int button, int state, int x, int y);
void tiltWithMouse(int x, int y);
void pollMouse(int x, int y);
