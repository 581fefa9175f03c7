// SPDX-License-Identifier: GPL-3.0-or-later
// Where Dovimar writes the files a person keeps (saved loops, recordings):
// beside the sound file (in the session's folder under a session manager),
// or in the current folder when that one is not writable, named after the
// sound file. The samples go through libsndfile's
// virtual I/O over a descriptor of our own, so that the system's own error
// (a full disk above all) is kept word for word.
#pragma once

#include <sndfile.h>

#include <functional>
#include <string>

struct OutputFile {
    int fd = -1;
    int error = 0;                           // errno of the first failure, 0 while none
};

// libsndfile's calls over an OutputFile (the user data of sf_open_virtual).
SF_VIRTUAL_IO outputFileIo();

// The folder of path ("." when it names none) and its name without the
// folder and the last extension.
std::string folderOf(const std::string& path);
std::string stemOf(const std::string& path);

// A failure that means the folder cannot be written, as opposed to a full
// disk or any other.
bool notWritable(int error);

// "<prefix>: disk full|folder not writable|cannot write: <folder>: <the system's text>".
std::string failureLine(const std::string& prefix, int error, const std::string& folder);

// Makes a new file with create(folder) beside source, else in the current
// folder when that one is not writable. create gives a descriptor, or -1
// with errno set. "" with *fd and *folder set, or the line saying why not,
// starting with prefix.
std::string openBesideOrHere(const std::string& source, const std::string& prefix,
                             const std::function<int(const std::string& folder)>& create, int* fd,
                             std::string* folder);
