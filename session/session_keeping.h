// SPDX-License-Identifier: GPL-3.0-or-later
// How the program keeps sessions: a saver thread of its own learns the sound
// file's key, offers the session saved for it (never restoring it unasked)
// and writes every change; the main thread only takes a snapshot of the state
// a few times a second and hands it over when it differs. Also the command
// line's session options.
#pragma once

#include "session/session.h"

#include <functional>
#include <string>

// Snapshots are compared this often, milliseconds; a change is on disk well
// within a second of being made.
constexpr int kSessionCheckMillis = 200;

// Starts the saver thread for the sound file at path; once it has looked up
// what is saved for the file (and used a saved beat analysis), it calls
// lookedUp on its own thread, whatever it found. Main thread, at start-up.
void startSessionKeeping(const char* path, std::function<void()> lookedUp);
// Says that the session given on the command line was restored at start, so
// no saved one is offered. Main thread, before startSessionKeeping.
void markSessionRestoredAtStart();
// Main thread, every frame: the rest of a restore put in once its playback
// thread has taken up the loops before it (session_state.h), and now and
// then the snapshot handed to the saver.
// Under a session manager (managedFolder set) it hands nothing to the saver:
// the manager's save writes the session (session/nsm.h).
void keepSessionTick();
// Whether a restore is still being put in by keepSessionTick. Main thread.
bool sessionRestorePending();
// Puts the session into the state as far as a playback thread can take its
// loops up; keepSessionTick puts the rest in. Main thread, before the thread
// that takes them up is started.
void beginRestore(const Session& session);
// The key o: restores the saved session offered at start, taking its loops
// up as a stop click does, and prints what it did. Main thread.
void restoreSavedSession();
// The overlay's line about a saved session ("" when none is offered).
std::string savedSessionLine();

// The session file at path and the sound file it names, searched by its
// stored path, then beside the session file. False with its line printed
// when the session cannot be read or its sound file is not found; a sound
// file found whose content differs refuses the session, and *sound names it
// (so a start can go on as if there were no session) while *matched is false.
bool openSessionFile(const std::string& path, Session* session, std::string* sound, bool* matched);

// --export-session OUT.json SOUND: the saved session of SOUND to OUT.json, its
// loops as labels to OUT.txt. Exit status.
int exportSavedSession(const std::string& out, const std::string& sound);
