// SPDX-License-Identifier: GPL-3.0-or-later
// Sound files held in memory, shared by every playback thread, so that the
// output callback's seeks and reads never wait for the disk or a decoder.
//
// Seeking in FLAC, Ogg Vorbis or MP3 means decoding from a sync point (and
// libsndfile's Vorbis and MP3 seeks do not even land on the file's own
// samples), which is far too slow and uneven for the audio thread. So the
// first playback thread that opens such a file starts a decoder thread; when
// it is done, every playback thread opens a libsndfile handle of its own over
// the decoded samples (raw 32-bit floats, so a seek is arithmetic) and its
// output callback switches to that handle. Until then the callback copies
// what the reader thread of stream_cache.h has read ahead.
//
// A plain PCM or float file needs no decoding, but its reads from disk are
// still system calls that now and then stall; its bytes are read into memory
// whole at once (and its descriptor closed), and handles read it, header and
// all, from there.
//
// A file whose samples would pass the size limit keeps streaming from disk,
// through the reader thread's cache.
#pragma once

#include <sndfile.h>

#include <atomic>
#include <cstdint>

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

// Each handle over a decoded sound reads through one of these (its cursor).
// Lives as long as the handle.
struct MemoryReader {
    const char* bytes = nullptr;
    sf_count_t length = 0;             // bytes
    sf_count_t at = 0;                 // bytes from the start
};

// Bytes the decoded samples of a file with this information take.
int64_t decodedBytes(const SF_INFO& info);

// Plain linear PCM or float samples in an uncompressed container.
bool plainSamples(const SF_INFO& info);

// True when the file is worth decoding: a compressed or otherwise encoded
// format (not plain linear PCM or float), one or two channels, a known length,
// and a decoded size within limitBytes.
bool worthDecoding(const SF_INFO& info, int64_t limitBytes);

// The sound in memory for path, whose disk handle gave info: the one already
// made or being made for this path, or a new one: a plain file is read in now
// and is ready at once, a compressed one gets a decoder thread. Null when the
// file streams from disk (a raw float handle from sound_file.h over frames
// not kept in memory among them). Called on playback threads.
DecodedSound* soundInMemory(const char* path, const SF_INFO& info);

// Records samples (frames * channels interleaved, kept for the rest of the
// run) as path's sound in memory, ready, unless path already has one: the
// frames another library decoded whole (sound_file.h).
void keepSoundInMemory(const char* path, const float* samples, sf_count_t frames, int channels, int samplerate);

// Opens a handle of its own over a ready sound in memory, reading through
// reader; info is filled as by sf_open. Null (with libsndfile's text
// available from sf_strerror(nullptr)) if libsndfile refuses it.
SNDFILE* openDecoded(const DecodedSound* sound, MemoryReader* reader, SF_INFO* info);
