// SPDX-License-Identifier: GPL-3.0-or-later
// What the overlay says, apart from GL: the strings of the overlay (file,
// voices, status, the bar under the pointer) and the stretch of the file each
// loop covers. The drawing (render/overlay_panels.cpp and
// render/timeline_drawing.cpp) only lays these out. Main thread only.
#pragma once

#include "sync/tempo_source.h"

#include <cstdint>
#include <string>
#include <vector>

// Voice rows shown before "+N more".
constexpr int kOverlayVoiceRows = 12;
// After the file on the first line, while the GL is a software rasteriser
// and the window draws every refresh in full, at full size.
constexpr const char* kSoftwareGlHint = "   software GL: lighten with t, k or --render-scale";

// frames at rate as h:mm:ss.mmm (withHours) or m:ss.mmm, the minutes then
// unbounded; milliseconds truncated. A rate of 0 or less gives "-".
std::string formatClock(int64_t frames, int rate, bool withHours);

struct opuloid;

// The stretch of the file an opuloid's loop covers: none; a start bar alone
// (that bar's frames); or a whole loop, from its fractions once a playback
// thread has taken it up (the frames its wrap uses), else from its bars.
struct LoopStretch {
    enum Kind { none, startOnly, whole } kind;
    int64_t first, end;   // frames
};
LoopStretch loopStretch(const opuloid& op);

// The overlay's text block, top to bottom: the file (with the tempo and the
// software GL's hint); one row per opuloid, a loop on the beat grid with its
// count of beats ("bars 16-40 · 24 beats", UTF-8), the first dozen, then "+N
// more"; the status line (with the length of the recording while one runs, the
// drawing rate when it is below the display's, and the light drawing).
std::vector<std::string> overlayLines();
// The status line's shared tempo, shown once a voice is locked or another
// clock is followed: "   sync link 100.0 BPM 1 peer", the count of peers in
// Link's mode only, " stopped" while the transport stands.
std::string syncStatusText(SyncMode mode, const SyncMoment& moment, int peers);
// The tempo for the file line: "finding the beat N%" while the analysis
// runs, then "118.4 BPM" (with the snapping tempo when u or j changed it) or
// "no steady beat"; empty before the analysis begins.
std::string tempoText();
// The beats the timeline shows and the loops count: the snapping grid once
// the analysis is complete, the beats found so far while it runs.
const std::vector<int64_t>& shownBeats();
// The bar under the pointer and the stretch of the file it stands for.
std::string hoverLine(int bar);
