// SPDX-License-Identifier: GPL-3.0-or-later
// Sounds the program holds itself, one per path, and libsndfile handles over
// them: a plain file's bytes read in whole, or 32-bit float frames decoded by
// either decoder (decoded.h for what libsndfile reads, sound_file.h for what
// only FFmpeg reads). Both decoders keep what they made here, and every
// handle over held bytes reads through the one virtual I/O of this file, so
// neither decoder needs the other.
#pragma once

#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <functional>

// Largest sound held in memory (decoded samples, or a plain file's bytes);
// a larger file streams from disk.
constexpr int64_t kDecodeLimitBytes = int64_t{1} << 30;
// A decode that has run this long starts printing its progress, seconds.
constexpr double kDecodeQuietSeconds = 0.5;
// Progress lines are printed at every step of this many percent.
constexpr int kDecodeProgressStep = 20;

// Tuning, read when a decode is started: kDecodeLimitBytes and
// kDecodeQuietSeconds unless changed (tests and the benchmark change them).
extern std::atomic<int64_t> decodeLimitBytes;
extern std::atomic<double> decodeQuietSeconds;

// One sound file in memory. Made once per path and never freed; samples is
// written by the decoder thread alone and only read once ready is set.
struct DecodedSound {
    const char* path;                  // a copy, owned by the record
    int channels;
    int samplerate;
    float* samples = nullptr;          // decoded: frames * channels interleaved
    sf_count_t frames = 0;             // what the decoder got, set before ready
    const char* fileBytes = nullptr;   // a plain file's bytes, whole, or null
    sf_count_t fileLength = 0;         // bytes
    std::atomic<bool> ready{false};    // samples complete; set once
    std::atomic<bool> failed{false};   // the decode gave up; the file keeps streaming
    // While the decoder runs: its buffer, and how many frames of it are final
    // (published with release), for readers that follow the decode (the
    // envelope analysis). Null for a plain file.
    std::atomic<const float*> decoding{nullptr};
    std::atomic<sf_count_t> framesDecoded{0};
};

// A handle's cursor over held bytes: in memory at bytes, or, when bytes is
// null, in the file open at fd (a decode too large for memory). Lives as long
// as the handle.
struct MemoryReader {
    const char* bytes = nullptr;
    int fd = -1;
    sf_count_t length = 0;             // bytes
    sf_count_t at = 0;                 // bytes from the start
};

// The sound held for path. When there is none yet and the table has room,
// make is called, under the table's lock so that a path gets one sound
// however many threads ask, and what it returns (null: nothing) is held from
// then on. Null when the table is full.
DecodedSound* soundHeldFor(const char* path, const std::function<DecodedSound*()>& make);

// Records samples (frames * channels interleaved, kept for the rest of the
// run) as path's sound in memory, ready, unless path already has one: the
// frames another library decoded whole (sound_file.h).
void keepSoundInMemory(const char* path, const float* samples, sf_count_t frames, int channels, int samplerate);

// Opens a libsndfile handle over the bytes reader names (from its start):
// info as sf_open fills it, where info->format is 0 and the bytes are a whole
// file with its header; else info gives the raw format. Null if libsndfile
// refuses them (its text from sf_strerror(nullptr)).
SNDFILE* openHeldBytes(MemoryReader* reader, SF_INFO* info);

// Opens a handle of its own over a ready sound in memory, reading through
// reader; info is filled as by sf_open. Null (with libsndfile's text
// available from sf_strerror(nullptr)) if libsndfile refuses it.
SNDFILE* openDecoded(const DecodedSound* sound, MemoryReader* reader, SF_INFO* info);
