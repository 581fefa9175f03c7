// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of what the window shows over the scene, a file each; drawOverlay
// (render/overlay.cpp) sets up window pixels and blending and draws them in
// this order. Main thread only, with the window's GL context current.
#pragma once

#include "render/window_text.h"

// The timeline along the bottom edge (render/timeline_drawing.cpp).
void drawTimeline(const TextFont& f);
// The overlay's text on its panels: file, voices and status, the hint, the
// bar under the pointer (render/overlay_panels.cpp).
void drawOverlayPanels(const TextFont& f);
// The help card (render/help_card_drawing.cpp).
void drawHelpCard();
