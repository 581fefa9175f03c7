// SPDX-License-Identifier: GPL-3.0-or-later
// The one way the sound file is opened, for every reader of it (playback
// threads, the reader's cache, the decoder, the envelope, the loop writer),
// so that all of them see the same frames.
//
// libsndfile comes first, and a file it opens is read by it exactly as
// before. Only a file it cannot open goes to FFmpeg (ffmpeg_audio.h): its
// best audio stream is decoded once, whole and in order, on the first
// opening, into memory (shared with the playback threads as a sound in
// memory, memory_sound.h) or, past the in-memory limit, into an unlinked
// temporary file that the reader's cache streams from. Every opening then
// gets a libsndfile handle of its own over those 32-bit float frames (raw
// float, so a seek is arithmetic), and the code past this header reads both
// kinds of file alike.
#pragma once

#include <sndfile.h>

#include <string>

// Which library read a file, as the overlay and --help name them.
constexpr const char* kSndfileName = "libsndfile";
constexpr const char* kFfmpegName = "FFmpeg";

// Opens path for reading, filling info as sf_open does. Null when neither
// library can: soundFileError() then gives the line to print. The first
// opening of a file that only FFmpeg reads decodes it, prints "Decoding"
// progress lines if that takes a while, and a line saying where decoding
// stopped if the file is damaged. Any thread but the device's.
SNDFILE* openSoundFile(const char* path, SF_INFO* info);

// This thread's text for its last failed openSoundFile: libsndfile's own
// when FFmpeg does not read the file either, else why FFmpeg's reading was
// refused.
const char* soundFileError();

// Closes a handle from openSoundFile (or from sf_open).
void closeSoundFile(SNDFILE* file);

// What the overlay says of an opened file: the library, and for FFmpeg the
// codec and a downmix.
struct SoundFileFacts {
    const char* reader = kSndfileName;
    std::string codec;                 // FFmpeg's name for it; empty for libsndfile
    int sourceChannels = 0;            // more than the channels played: mixed down to stereo
};
SoundFileFacts soundFileFacts(const char* path);
