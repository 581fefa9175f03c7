// SPDX-License-Identifier: GPL-3.0-or-later
// The colour code of the pick pass and its decoding, apart from GL.
//
// All view: every bar of opuloid k is (k mod 256, 100, 100); the red value
// read back names the opuloid.
// Single view: bar i below 255 is (i + 1, 0, 0). From bar 255 on the bar
// number goes into green and blue, (0, (i - 255) >> 8, (i - 255) & 255), so
// bar 255 shares (0, 0, 0) with the background, which names bar 255, and every
// further bar up to 255 + 65535 has a colour of its own.
#pragma once

#include <cstdint>

struct PickColour {
    uint8_t red, green, blue;
};

PickColour allPickColour(int index);
PickColour singlePickColour(int bar);
int decodeSingleBar(PickColour colour);

// The window pixel that the pick reads, from the viewport (x, y, width,
// height) and the last recorded mouse position (y from the top). The row is
// counted from the bottom as height - y; both are kept inside the viewport.
// Returns false when the viewport holds no pixel at all; the position is then
// given as it stands, unclamped, and nothing can be read there.
bool pickPixel(const int viewport[4], int x, int yFromTop, int* column, int* row);

// The decoders, after the pixel has been read: each prints the pixel line,
// then the all view selects the opuloid named by red (unless no opuloid has
// that index) and the single view sets a bound of the selected opuloid's loop.
void applyMultiPick(PickColour colour);
void applySinglePick(PickColour colour);
