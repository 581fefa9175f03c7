// Placeholder handlers until the views land.
#include "render/view.h"

void initialize_graphics() {}
void reshapeFunc(int, int) {}
void idleFunc() {}
void pickOrRender() {}
void keyboardFunc(unsigned char, int, int) {}
void speshalKeys(int, int, int) {}
void MouseCallback(int, int, int, int) {}
void tiltWithMouse(int, int) {}
void pollMouse(int, int) {}
