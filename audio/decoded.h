// Compressed sound files decoded once into memory, shared by every playback
// thread. Seeking in FLAC, Ogg Vorbis or MP3 means decoding from a sync point
// (and an MP3 decoder needs a frame or two to settle after a jump), which is
// far too slow and uneven for the audio thread. So the first playback thread
// that opens such a file starts a decoder thread; when it is done, every
// playback thread opens a libsndfile handle of its own over the decoded
// samples (raw 32-bit floats, so a seek is arithmetic) and its output
// callback switches to that handle. Until then, and for plain PCM files or
// files too large to hold, the callback keeps reading from disk.
#pragma once

#include <sndfile.h>

#include <atomic>
#include <cstdint>

// Largest decoded sound held in memory, bytes; a larger file streams from disk.
constexpr int64_t kDecodeLimitBytes = int64_t{1} << 30;
// A decode that has run this long starts printing its progress, seconds.
constexpr double kDecodeQuietSeconds = 0.5;
// Progress lines are printed at every step of this many percent.
constexpr int kDecodeProgressStep = 20;

// Tuning, read when a decode is started: kDecodeLimitBytes and
// kDecodeQuietSeconds unless changed (tests and the benchmark change them).
extern std::atomic<int64_t> decodeLimitBytes;
extern std::atomic<double> decodeQuietSeconds;

// One decoded sound file. Made once per path and never freed; samples is
// written by the decoder thread alone and only read once ready is set.
struct DecodedSound {
    const char* path;                  // a copy, owned by the record
    int channels;
    int samplerate;
    float* samples = nullptr;          // frames * channels interleaved
    sf_count_t frames = 0;             // what the decoder got, set before ready
    std::atomic<bool> ready{false};    // samples complete; set once
    std::atomic<bool> failed{false};   // the decode gave up; the file keeps streaming
};

// Each handle over a decoded sound reads through one of these (its cursor).
// Lives as long as the handle.
struct MemoryReader {
    const char* bytes = nullptr;
    sf_count_t length = 0;             // bytes
    sf_count_t at = 0;                 // bytes from the start
};

// Bytes the decoded samples of a file with this information take.
int64_t decodedBytes(const SF_INFO& info);

// True when the file is worth decoding: a compressed or otherwise encoded
// format (not plain linear PCM or float), one or two channels, a known length,
// and a decoded size within limitBytes.
bool worthDecoding(const SF_INFO& info, int64_t limitBytes);

// The decoded sound for path, whose disk handle gave info: the one already
// made or being made for this path, or a new one whose decoder thread starts
// now. Null when the file streams from disk. Called on playback threads.
DecodedSound* decodeInBackground(const char* path, const SF_INFO& info);

// Opens a handle of its own over a ready decoded sound, reading through
// reader; info is filled as by sf_open. Null (with libsndfile's text
// available from sf_strerror(nullptr)) if libsndfile refuses it.
SNDFILE* openDecoded(const DecodedSound* sound, MemoryReader* reader, SF_INFO* info);
