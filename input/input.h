// SPDX-License-Identifier: GPL-3.0-or-later
// The window's input handlers: keys and mouse turned into changes of the
// shared state (core/state.h), picks and playback threads. They include no
// GL or GLUT header; what they need of the window they reach through the
// hooks in input/hooks.h. The window set-up (app/setup.h) installs them.
// Main thread only.
#pragma once

// Keyboard commands (input/keyboard.cpp): every ordinary key prints its
// "key: N" line; the special keys move the selection or a loop bound.
void keyboardFunc(unsigned char key, int x, int y);
void speshalKeys(int key, int x, int y);
// What those two do with a key, without the unused pointer position; false
// when the key has no command (the "key: N" line is printed all the same).
bool keyboardCommand(unsigned char key);
bool specialKeyCommand(int key);
// The same without the "key: N" line and without MIDI learn taking the key:
// a key that a MIDI binding presses.
bool runKey(unsigned char key);
bool runSpecialKey(int key);

// Mouse (input/mouse.cpp): a click picks, left clicks alternate between a
// loop's start bar and its stop bar, drags turn the single view, hovering
// records the position that the pick reads.
void MouseCallback(int button, int state, int x, int y);
void tiltWithMouse(int x, int y);
void pollMouse(int x, int y);
// What `presses` presses of "+" (negative: of "-") do to the zoom and the
// bar spacing (input/keyboard.cpp); the wheel over the 3-D views does the same.
void zoomByPresses(int presses);
