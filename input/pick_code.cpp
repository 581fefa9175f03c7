// SPDX-License-Identifier: GPL-3.0-or-later
// Pick colours, the pixel position of a pick and the two decoders.
#include "input/pick_code.h"

#include "core/state.h"

#include <algorithm>
#include <cstdio>

constexpr int kAllPickGreen = 100;
constexpr int kAllPickBlue = 100;
constexpr int kFirstWideBar = 255;   // first bar whose number does not fit in red

PickColour allPickColour(int index)
{
    return {static_cast<uint8_t>(index % 256), kAllPickGreen, kAllPickBlue};
}

PickColour singlePickColour(int bar)
{
    if (bar < kFirstWideBar)
        return {static_cast<uint8_t>(bar + 1), 0, 0};
    int beyond = bar - kFirstWideBar;
    return {0, static_cast<uint8_t>((beyond >> 8) & 255), static_cast<uint8_t>(beyond & 255)};
}

int decodeSingleBar(PickColour colour)
{
    if (colour.red != 0)
        return colour.red - 1;
    return kFirstWideBar + colour.green * 256 + colour.blue;
}

bool pickPixel(const int viewport[4], int x, int yFromTop, int* column, int* row)
{
    const int width = viewport[2], height = viewport[3];
    *column = x;
    *row = height - yFromTop;
    if (width <= 0 || height <= 0)
        return false;
    // Before any hover lasty is 0 and the row would be one above the top.
    *column = std::clamp(*column, viewport[0], viewport[0] + width - 1);
    *row = std::clamp(*row, viewport[1], viewport[1] + height - 1);
    return true;
}

static void printPixel(PickColour colour)
{
    printf("\n\nPIXELREAD: %d %d %d\n\n", colour.red, colour.green, colour.blue);
}

void applyMultiPick(PickColour colour)
{
    printPixel(colour);
    // Red is below 256 by construction, but with fewer opuloids it can still
    // name none (a stray pixel of another colour).
    if (colour.red < opuloidCount())
        selectedOp = colour.red;
}

void applySinglePick(PickColour colour)
{
    printPixel(colour);
    opuloid* op = opuloidAt(selectedOp);
    if (!op)
        return;
    int bar = decodeSingleBar(colour);
    if (firstClick) {
        op->stpBar = -1;
        op->stBar = bar;
        printf("stBar: %d\n", op->stBar.load());
    } else {
        op->stpBar = bar;
        printf("stpBar: %d\n", op->stpBar.load());
    }
    if (op->stpBar < op->stBar && op->stpBar != -1) {
        int start = op->stpBar, stop = op->stBar;
        op->stBar = start;
        op->stpBar = stop;
        printf("reassigned st to %d and stp to %d\n", start, stop);
    }
    // A stop click on the start bar clears the loop.
    if (op->stpBar == op->stBar) {
        op->stBar = -1;
        op->stpBar = -1;
    }
}
