// SPDX-License-Identifier: GPL-3.0-or-later
// The thin wrapper around FFmpeg's libraries (libavformat, libavcodec,
// libswresample, libavutil): the one file that includes their headers. It
// opens a local file, never a URL and never a playlist that names other
// files, takes its best audio stream (the soundtrack of a video too) and
// decodes it in order to 32-bit float at the stream's own rate: one or two
// channels as they are, more mixed down to stereo by libswresample's
// standard downmix. The encoder's delay and padding are dropped (AAC
// priming, Opus pre-skip), as the container and the decoder record them, so
// the frames are those of the source that was encoded. Nothing here seeks.
#pragma once

#include <cstdint>
#include <string>

struct FfmpegAudio;                    // one open file, decoding in order

struct FfmpegFacts {
    int channels = 0;                  // 1 or 2, as decoded
    int sourceChannels = 0;            // the stream's own; more than 2 are mixed down
    int samplerate = 0;
    int64_t expectedFrames = -1;       // as the container records them; -1 when it does not
    double seconds = -1;               // the container's length, perhaps estimated; -1 when unknown
    std::string codec;                 // FFmpeg's short names, e.g. "aac", "mov,mp4,m4a,3gp,3g2,mj2"
    std::string container;
};

enum class FfmpegOpening {
    opened,                            // *audio and facts are set
    unknown,                           // FFmpeg does not read the file either
    refused,                           // it reads it, but it holds no sound to play: why is set
};

FfmpegOpening ffmpegOpen(const char* path, FfmpegAudio** audio, FfmpegFacts* facts, std::string* why);

// Decodes on: points *frames at the next interleaved frames (valid until the
// next call) and returns their count; 0 at the end. When decoding stopped on
// an error before the end, *stopped says why in FFmpeg's words (else it is
// left empty).
int64_t ffmpegDecode(FfmpegAudio* audio, const float** frames, std::string* stopped);

void ffmpegClose(FfmpegAudio* audio);
