// SPDX-License-Identifier: GPL-3.0-or-later
// Sound files made for the tests and the benchmarks through libsndfile: a
// file written block by block from a function that makes its samples, a file
// of samples already made, and whether a file made by an earlier run is
// whole. No test framework here: the benchmarks build without one; the unit
// tests' asserting forms are in tests/audio_fixtures.h.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// libsndfile's writes of whole frames, of float samples (full scale 1.0) or
// of int ones (full scale 2^31, whatever the file's own width).
inline sf_count_t writeFrames(SNDFILE* file, const float* samples, sf_count_t frames)
{
    return sf_writef_float(file, samples, frames);
}
inline sf_count_t writeFrames(SNDFILE* file, const int* samples, sf_count_t frames)
{
    return sf_writef_int(file, samples, frames);
}

// Writes a new sound file of frames frames in format (libsndfile's codes),
// blockFrames at a time: fill(block, firstFrame, count) puts the samples of
// the count frames from firstFrame into block, channels interleaved. False,
// with libsndfile's own text in why, when the file cannot be made or written.
template <typename Sample, typename Fill>
inline bool writeSoundFileBy(const std::string& path, int format, int rate, int channels, int64_t frames,
                             int64_t blockFrames, Fill fill, std::string* why)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        *why = sf_strerror(nullptr);
        return false;
    }
    std::vector<Sample> block(static_cast<size_t>(blockFrames) * channels);
    for (int64_t at = 0; at < frames; at += blockFrames) {
        const int64_t count = std::min(blockFrames, frames - at);
        fill(block.data(), at, count);
        if (writeFrames(file, block.data(), count) != count) {
            *why = sf_strerror(file);
            sf_close(file);
            return false;
        }
    }
    const int closed = sf_close(file);
    if (closed != 0)
        *why = sf_error_number(closed);
    return closed == 0;
}

// The same, with a line on stderr when it fails: "cannot write PATH: why".
template <typename Sample, typename Fill>
inline bool writeSoundFileOrSay(const std::string& path, int format, int rate, int channels, int64_t frames,
                                int64_t blockFrames, Fill fill)
{
    std::string why;
    if (writeSoundFileBy<Sample>(path, format, rate, channels, frames, blockFrames, fill, &why))
        return true;
    fprintf(stderr, "cannot write %s: %s\n", path.c_str(), why.c_str());
    return false;
}

// A new sound file holding samples, channels interleaved.
template <typename Sample>
inline bool writeSoundFileOf(const std::string& path, int format, int rate, int channels,
                             const std::vector<Sample>& samples, std::string* why)
{
    const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
    return writeSoundFileBy<Sample>(
        path, format, rate, channels, frames, std::max<int64_t>(frames, 1),
        [&samples, channels](Sample* block, int64_t, int64_t count) {
            std::copy_n(samples.begin(), count * channels, block);
        },
        why);
}

// True when path opens as a sound file of exactly frames frames: a file made
// by an earlier run, whole.
inline bool haveSoundFile(const std::string& path, int64_t frames)
{
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return false;
    sf_close(file);
    return info.frames == frames;
}
