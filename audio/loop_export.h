// SPDX-License-Identifier: GPL-3.0-or-later
// The loop writer: one pass of a loop saved as a WAV file of its own, on a
// thread of its own, so that a long loop on a slow disk stalls neither the
// window nor the sound.
#pragma once

#include <cstdint>
#include <string>

// Saves the loop of the opuloid at index as its bounds now stand (and with
// the crossfade when seamless looping is on) on a new detached thread, which
// prints one line: the path written, or why nothing was. Main thread.
void saveLoopToFile(int opuloidIndex);

// What that thread does: writes frames start to end (exclusive) of the sound
// file at source, the last crossfade frames faded into those before start
// when crossfade is set, to a new WAV beside the source (or in the current
// folder when that one is not writable), and gives back the line to print,
// without its line end. Nothing is left under a temporary or final name when
// it fails.
std::string writeLoopFile(const std::string& source, int32_t start, int32_t end, bool crossfade);
