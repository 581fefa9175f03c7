// SPDX-License-Identifier: GPL-3.0-or-later
// A place in a Linux audio session: with NSM_URL set and no sound file given,
// Dovimar is a client of a session manager that speaks New Session Manager's
// protocol (OSC over UDP). It announces itself, waits for the folder it is
// given, takes its sound file (sound.<ext>, else the demo sound), its
// session and its MIDI map from there, saves them only when the manager says
// so, says when its state (the map's bindings too) differs from the saved one, and shows or hides its window on request.
//
// The socket is ours, bound to loopback when the manager is on this computer;
// liblo reads and writes the messages (input/osc_message.h). The socket's
// thread takes only packets from the manager's own address and port and
// queues them (input/control_queue.h); everything else runs on the main
// thread. A manager's quit is SIGTERM, whose default action ends the program
// at once, with no question asked.
#pragma once

#include "session/session.h"

#include <string>

constexpr const char* kNsmApplicationName = "dovimar";   // as the JACK client would be named
constexpr const char* kNsmCapabilities = ":dirty:optional-gui:message:";
constexpr int kNsmApiMajor = 1, kNsmApiMinor = 1;
// How long start-up waits for the manager's answer to the announce and for
// its open, seconds; then the program ends with a line.
constexpr int kNsmAnswerSeconds = 30;
// How often the state is compared with the one saved, milliseconds.
constexpr int kNsmDirtyCheckMillis = 200;
// What the folder holds besides the sound file: the session, and whether the
// window was shown when it was saved.
constexpr const char* kNsmSessionFile = "session.json";
constexpr const char* kNsmWindowFile = "window.json";

// Shows (true) or hides the window: GLUT's calls, set by the program before
// nsmWindowReady. Main thread.
extern void (*showWindowHook)(bool shown);

// What the open found in the folder.
struct NsmStart {
    std::string sound;        // the sound file to play (absolute)
    bool demo = false;        // the demo sound, as the folder holds no sound.<ext>
    bool restore = false;     // a session of the folder for that sound, in session
    Session session;
};

// Main thread, before start-up: opens the socket to the manager at url,
// starts its thread, announces (executable: argument 0), and serves the
// control queue until the open has come and been taken: managedFolder set,
// the JACK client's name set to the client id, *start filled. False, with a
// line printed, when there is no session to be had.
bool joinNsmSession(const char* url, const char* executable, NsmStart* start);

// Main thread, once start-up has run and the window exists: the window hidden
// unless the session was saved with it shown, the open's reply, the demo
// sound's line, and the comparison with the saved state from then on.
void nsmWindowReady(const NsmStart& start);

// The demo sound: beside the program (the build tree), else in
// ../share/dovimar/ from it (an installed program). "" when neither exists.
std::string demoSoundPath();

// The file named sound.<ext> in folder (a link counts), the first by name
// when there are several; "" when there is none.
std::string folderSoundFile(const std::string& folder);
