// SPDX-License-Identifier: GPL-3.0-or-later
// A session rendered to a WAV file with no window and no device: the voices
// mixed by the output callback itself, cycle after cycle, with the views'
// animation stepped 60 times per second of sound as a window nobody sees
// steps it, so the gains follow the same eased spacings. Nothing in it
// depends on time or on another thread, so two renders are bit for bit the
// same.
#pragma once

#include "session/session.h"

#include <cstdint>
#include <functional>
#include <string>

// Animation steps per second of sound, the pace of the drawn views.
constexpr int kRenderStepsPerSecond = 60;

// Renders seconds of the session over the sound file at sound to out (a
// 2-channel 32-bit float WAV at the file's rate), with progress on standard
// error: a bar on a terminal, one plain line otherwise. Exit status. Runs
// once per process, on the main thread, before anything else has started.
int renderSession(const Session& session, const std::string& sound, double seconds, const std::string& out);

// Frames of sound in one cycle of the offline play (2 channels).
constexpr int kRenderCycleFrames = 512;

// The offline play alone, for a renderer of its own (the video): opens the
// sound and puts the session in place as renderSession does. False, with its
// line printed, when the sound cannot be played. *rate: its frames a second.
bool beginOfflinePlay(const Session& session, const std::string& sound, int* rate);
// The next cycle's kRenderCycleFrames stereo frames into cycle, the
// animation steps that fall before it taken first, each through step with
// its index from 0 (renderSession: stepUnseenFrame).
void playOfflineCycle(float* cycle, const std::function<void(int64_t step)>& step);

// The render's progress on standard error: a bar on a terminal, else nothing.
void showRenderProgress(bool terminal, int64_t done, int64_t total, int* shown);
