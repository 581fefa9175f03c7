// SPDX-License-Identifier: GPL-3.0-or-later
// The opuloid palette: the colour of every opuloid index, apart from GL.
// colorOp and colorOp2 (render/views.cpp) pass these colours to glColor3f.
#pragma once

struct Rgb {
    float red, green, blue;
};

// The colours that the palette sets for index n, in the order they are set:
// one for most indices, two for the folded indices 8, 9 and 10, where a
// second colour replaces the first. Components are not clamped.
struct PaletteCalls {
    int count;
    Rgb colour[2];
};

constexpr Rgb kSelectedGrey = {0.6f, 0.6f, 0.6f};

// Folds an opuloid index into the palette: 15 gives 5, 25 gives 15.
int paletteFold(int n);
PaletteCalls paletteColour(int n);
// The colour that the last call leaves current.
Rgb paletteFinal(int n);
