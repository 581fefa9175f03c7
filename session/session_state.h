// SPDX-License-Identifier: GPL-3.0-or-later
// A session taken from the shared state and put back into it. Main thread
// (or the render's own thread, where no other runs).
#pragma once

#include "session/session.h"

// The state as it stands, as a session for the sound file with this key and
// path (savedAt left empty). Loop frames are taken at key.frames.
Session captureSession(const SoundKey& key, const std::string& soundPath);

// Puts the session into the shared state: opuloids added by the space key's
// rule until there are as many as the session has (extra ones are switched
// off), each voice's bars, loop fractions and positions, playing, spacing
// goal, speed, tempo and pitch, and the globals. The loop fractions are also
// handed to the next loop-point computation (setRestoredLoop), which the
// caller starts, as a stop click does: the loops are then taken up on the
// same path as any picked loop.
void applySession(const Session& session);

// The same in two parts, for a restore that a playback thread takes up: a
// playback thread ends at the first opuloid without a start bar, before it
// reaches the device, so the opuloids from there on (loopPrefix) are put in
// only once the thread has computed the loop points of those before them.
// applySessionVoices puts in voices [from, to) (creating opuloids as needed)
// and the globals; with to at the session's end, extra opuloids are switched off.
int loopPrefix(const Session& session);
void applySessionVoices(const Session& session, int from, int to);

// The fraction of a file of frames frames whose loop frame (core/bars.h) is
// frame, or the nearest one single precision can give.
float fractionForFrame(int64_t frame, int64_t frames);

// Records the selected opuloid's spacing goal as the keys have just set it
// (1, Up, Down): the session keeps that, not the goal the animation moves.
void noteSpacingGoalSet(int index);
