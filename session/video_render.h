// SPDX-License-Identifier: GPL-3.0-or-later
// A session rendered to a video with no window and no sound device: the
// picture the window would draw, frame by frame, from the same drawing code
// in an offscreen GL context (EGL; a hidden window where EGL is missing or
// the overlay's fonts want one), and the sound the offline render makes,
// sample for sample, both at the window's pace: 60 animation steps a second
// of sound, of which those that fall on a video frame are drawn.
#pragma once

#include "session/session.h"

#include <cstdint>
#include <string>

struct VideoRenderSettings {
    double seconds = 0;                 // of video
    std::string out;                    // .mp4 or .mkv
    int width = 1280, height = 720;     // pixels, even
    int fps = 30;
    double start = 0;                   // seconds of the session played and drawn unseen first
    int view = -1;                      // 1 single, 0 all (as `selected`), -1 the session's
    int crf = 20;
    bool overlay = false;               // needs an X display for the overlay's fonts
    std::string sound;                  // "aac", "opus", "pcm"; empty: by the container
};

// Renders the video, with progress on standard error: a bar on a terminal,
// one plain line otherwise. Exit status; on a failure one line on standard
// error and nothing left under settings.out. Runs once per process, on the
// main thread, before anything else has started.
int renderSessionVideo(const Session& session, const std::string& sound, const VideoRenderSettings& settings);

// Sees each picture as it goes to the encoder: its frame index from 0, and
// its pixels as videoOutPicture takes them (RGB, bottom row first), at the
// drawn size. Null in the program; the tests set it to compare the pictures
// with the window's, pixel for pixel, before any encoder's loss.
extern void (*videoPictureSeen)(int64_t frame, const uint8_t* rgb, int width, int height);
