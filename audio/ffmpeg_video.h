// SPDX-License-Identifier: GPL-3.0-or-later
// The thin wrapper around FFmpeg's encoders and muxers for the video render:
// the one file besides ffmpeg_audio.cpp that includes their headers. It takes
// pictures as the GL reads them back (RGB rows, bottom row first) and the
// rendered sound (2-channel 32-bit float, interleaved), and writes H.264 in
// yuv420p at a constant frame rate with AAC in MP4 (its index at the front),
// or with Opus or float PCM in Matroska. The encoding runs on a thread of its
// own, fed through a bounded queue, so that the caller draws the next frame
// while the last one is encoded.
#pragma once

#include <cstdint>
#include <string>

struct VideoOut;                       // one file being written

enum class VideoSound { aac, opus, pcm };

struct VideoOutSettings {
    int width = 1280, height = 720;    // pixels, both even (yuv420p)
    int pictureWidth = 0, pictureHeight = 0;   // of the pictures handed in, scaled to width x height
                                               // with bilinear filtering; 0: the same
    int fps = 30;                      // frames a second, constant
    int crf = 20;                      // x264's quality: lower is better and larger
    int samplerate = 44100;            // of the sound handed in
    VideoSound sound = VideoSound::aac;
};

// The container that a file name asks for, or null when it names none that
// holds H.264 with our sounds: "mp4" for .mp4, "matroska" for .mkv.
const char* videoContainerFor(const std::string& name);

// Opens path for writing as container ("mp4" or "matroska"). Null with why
// when an encoder is missing, the settings are refused or the file cannot be
// made; nothing is left at path then.
VideoOut* videoOutOpen(const std::string& path, const char* container, const VideoOutSettings& settings,
                       std::string* why);

// Queues one picture of pictureWidth x pictureHeight RGB pixels (3 bytes each), bottom row first, or
// frames of sound; waits while the queue is full. False once writing has
// failed: videoOutFinish then says why.
bool videoOutPicture(VideoOut* out, const uint8_t* rgb);
bool videoOutSound(VideoOut* out, const float* interleaved, int frames);

// Encodes what is queued, drains the encoders and writes the container's
// index; closes the file and frees out in every case. False with why when
// anything failed on the way (a full disk, say); the file is then not valid.
bool videoOutFinish(VideoOut* out, std::string* why);

// Stops at once without finishing the file (interrupted): closes and frees.
void videoOutAbandon(VideoOut* out);
