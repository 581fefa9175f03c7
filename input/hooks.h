// SPDX-License-Identifier: GPL-3.0-or-later
// The few calls by which the window-free input handlers reach the window
// system and the playback threads. The window's set-up (app/window_setup.cpp)
// points the first two at glutPostRedisplay and pickOrRender before the event
// loop starts, and start-up (app/startup.cpp) the others at the playback
// threads and the loop writer; tests point them at recorders. Main thread
// only. Also the key and button codes the handlers act on, checked against
// GLUT's in render/scene.cpp.
#pragma once

#include <string>

extern void (*requestRedisplay)();          // nothing until the window exists
extern void (*runDisplay)();                // the display callback, run at once
extern void (*startPlayback)(int slot);     // startPlaybackThread, from start-up
extern void (*saveLoop)(int opuloidIndex);  // saveLoopToFile, from start-up
extern void (*toggleRecording)();           // toggleRecordingOfOutput, from start-up
// Sessions (session/session_keeping.h, session/session_state.h), from start-up:
extern void (*restoreSession)();            // the key o
extern void (*spacingGoalSet)(int opuloidIndex);  // after a key set that opuloid's spacing goal
extern void (*everyFrame)();                // once per frame of the idle handler, seen or not
extern std::string (*savedSessionText)();   // the overlay's line on a saved session, "" for none
// A voice's speed, tempo or pitch changed: starts or wakes the worker that
// renders such voices (from start-up).
extern void (*voiceSettingsChanged)();

// Character code of the Enter key, as the keyboard handler receives it.
constexpr unsigned char kKeyEnter = 13;

// GLUT's codes of the special keys that Dovimar acts on.
constexpr int kKeyLeft = 100;
constexpr int kKeyUp = 101;
constexpr int kKeyRight = 102;
constexpr int kKeyDown = 103;
constexpr int kKeyF1 = 1;

// Keys of the window's own extras.
constexpr unsigned char kKeyEscape = 27;
constexpr unsigned char kKeyHelp = '?';
constexpr unsigned char kKeyOverlay = 'i';
constexpr unsigned char kKeyShaped = 'l';
constexpr unsigned char kKeyRecord = 'r';
constexpr unsigned char kKeyRestoreSession = 'o';
// Beat snapping: on and off, and the snapping tempo halved or doubled.
constexpr unsigned char kKeySnap = 'm';
constexpr unsigned char kKeyHalveTempo = 'u';
constexpr unsigned char kKeyDoubleTempo = 'j';

// The selected voice's own speed (a semitone, a cent), tempo and pitch, and
// all three back to neutral.
constexpr unsigned char kKeySpeedDown = '[', kKeySpeedUp = ']';
constexpr unsigned char kKeySpeedCentDown = '{', kKeySpeedCentUp = '}';
constexpr unsigned char kKeyTempoDown = ',', kKeyTempoUp = '.';
constexpr unsigned char kKeyPitchDown = ';', kKeyPitchUp = '\'';
constexpr unsigned char kKeyNeutral = '0';
constexpr unsigned char kKeyFrameRate = 't';
// Playing with others: lock the selected voice to the shared tempo, tap the
// tempo, cycle the sync modes.
constexpr unsigned char kKeyLock = 'y';
constexpr unsigned char kKeyTap = 'a';
constexpr unsigned char kKeySyncMode = 'v';
constexpr unsigned char kKeyLight = 'k';

// GLUT's button and state codes.
constexpr int kLeftButton = 0;
constexpr int kButtonDown = 0;
constexpr int kButtonUp = 1;
// freeglut reports each notch of a mouse wheel as a press and a release of
// these buttons: up, down, left, right.
constexpr int kWheelUp = 3;
constexpr int kWheelDown = 4;
constexpr int kWheelLeft = 5;
constexpr int kWheelRight = 6;
