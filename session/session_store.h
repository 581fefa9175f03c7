// SPDX-License-Identifier: GPL-3.0-or-later
// Session files on disk: the sound file's key, where a session is kept, and
// reading and writing one file as a database would (temporary name, fsync,
// rename, fsync of the folder). Any thread; the calls share nothing.
#pragma once

#include "session/session.h"

#include <string>

// Bytes hashed at each end of the sound file.
constexpr int64_t kKeyEdgeBytes = 64 * 1024;

// The key of the sound file at path: its frames, rate and channels as
// libsndfile reads them, and the SHA-256 of its first kKeyEdgeBytes bytes
// followed by its last kKeyEdgeBytes bytes (the two overlap in a short file).
// False with *why (the system's or the library's text) when it cannot be read.
bool soundKeyOf(const std::string& path, SoundKey* key, std::string* why);

// $XDG_DATA_HOME/dovimar/sessions, or ~/.local/share/dovimar/sessions.
std::string sessionFolder();
// The file that keeps the session of the sound file with this key, and the
// one beside it that keeps the file's beat analysis.
std::string sessionPathFor(const SoundKey& key);
std::string beatsPathFor(const SoundKey& key);

// Writes the session to path atomically, making its folder when missing:
// the old file or the new one is there at every moment, never a torn one.
// False with *why (the system's text).
bool writeSessionFile(const std::string& path, const Session& session, std::string* why);
// Writes text to path the same way.
bool writeFileAtomically(const std::string& path, const std::string& text, std::string* why);

enum class SessionRead { missing, read, refused };
// Reads the session at path, checking every field (session.h). refused with
// *why for a file that is there but cannot be trusted.
SessionRead readSessionFile(const std::string& path, Session* session, std::string* why);

// Reads the beat analysis kept at path for the sound file with this key
// (session.h); refused with *why for a file that is there but cannot be
// trusted, or was made for another file or by another version of the
// analysis.
SessionRead readBeatsFile(const std::string& path, const SoundKey& key, BeatAnalysis* analysis, std::string* why);

// Renames the file at path to a new name beside it (path.unreadable-DATE,
// never over another file); the new path, or "" with *why.
std::string setSessionAside(const std::string& path, std::string* why);

// Now, in UTC, as a session's savedAt.
std::string sessionClock();
// savedAt as local time "YYYY-MM-DD HH:MM", or savedAt itself.
std::string sessionDateText(const std::string& savedAt);

// The loops of the session as an Audacity label file: one line per voice with
// a loop, "start<TAB>end<TAB>name" in seconds.
std::string sessionLabels(const Session& session);
