// SPDX-License-Identifier: GPL-3.0-or-later
// Palette colour of an opuloid index. Each component is computed in double
// and handed on as float. No jitter is added: the palette is the same on
// every pass, so a stack never flickers.
#include "render/palette.h"

int paletteFold(int n)
{
    int k = n;
    if (k > 10)
        k -= 10;
    if (k > 20)
        k -= 20;
    if (k > 30)
        k -= 30;
    return k;
}

PaletteCalls paletteColour(int n)
{
    const int k = paletteFold(n);
    PaletteCalls calls = {};
    int whole = 15 - 2 * k;
    calls.colour[0] = {static_cast<float>(0.9 * whole), static_cast<float>(0.06 * k),
                       static_cast<float>(0.6 - 0.2 * k)};
    calls.count = 1;
    if (k == 8)
        calls.colour[calls.count++] = {0.3f, static_cast<float>(0.06 * k), static_cast<float>(0.01 * k)};
    else if (k == 9)
        calls.colour[calls.count++] = {0.3f, static_cast<float>(0.06 * k), static_cast<float>(0.2 * k)};
    else if (k == 10)
        calls.colour[calls.count++] = {0.3f, 0.0f, static_cast<float>(0.4 * k)};
    return calls;
}

Rgb paletteFinal(int n)
{
    PaletteCalls calls = paletteColour(n);
    return calls.colour[calls.count - 1];
}
