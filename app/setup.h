// SPDX-License-Identifier: GPL-3.0-or-later
// The one way into Dovimar: start-up and the window's set-up. main and every
// driver of the program (the stress and soak runs, the window-level tests,
// the benchmarks) go through these two, so a step added here is exercised
// everywhere. A driver that needs its own idle or display callback installs
// it after setupWindow.
#pragma once

// Builds the first opuloid and initialises curPosLock (once), takes path as
// the sound file, points the input handlers at the playback threads and
// starts the start-up playback thread, which learns the file's length, the
// envelope analysis of the file (audio/envelope_analysis.h), its beat
// analysis (audio/beat_analysis.h) and the keeping of its session
// (session/session_keeping.h). Needs
// no window (dovimar_core). A null path gives the state alone, with no thread,
// for drivers that set the file's length themselves.
void startUp(const char* path);

// Initialises GLUT with the program's arguments, opens the window "Dovimar"
// (double-buffered RGB with a depth buffer, g_width by g_height at 100, 100),
// installs every handler and the input handlers' window hooks, and sets up
// the fixed drawing state. Does not enter the event loop (dovimar_window).
void setupWindow(int* argc, char** argv);

// For drivers that draw every frame themselves (the render benchmark, the
// drawing test): the window of setupWindow at width by height, with the
// window system's own redraws left out, mapped and sized before it returns.
void setupWindowForDrivenFrames(int* argc, char** argv, int width, int height);
