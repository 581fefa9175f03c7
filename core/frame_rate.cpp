// SPDX-License-Identifier: GPL-3.0-or-later
// The drawing rate's arithmetic.
#include "core/frame_rate.h"

#include <cerrno>
#include <cstdlib>

double drawingRate(int frameRate, double displayHz)
{
    // For example 30 on a 60 Hz display draws 30, while 0 or 75 on a 60 Hz display draws 60.
    return drawingBelowDisplay(frameRate, displayHz) ? frameRate : displayHz;
}

bool drawingBelowDisplay(int frameRate, double displayHz)
{
    return frameRate > 0 && frameRate < displayHz;
}

int nextFrameRate(int frameRate, double displayHz)
{
    const double now = drawingRate(frameRate, displayHz);
    // The steps run downwards, so this returns the first one strictly below the current rate: 60
    // gives 30, 30 gives 20, and 15 finds none and returns 0, the display's rate.
    for (int step : kFrameRateSteps)
        if (step < now)
            return step;
    return 0;
}

bool parseFrameRate(const char* text, int* rate)
{
    // Requiring a leading digit refuses a sign or leading spaces, which strtol would otherwise
    // accept.
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    // *end must be the terminator, so trailing text such as "30fps" is refused.
    if (errno != 0 || *end != '\0' || value < kMinFrameRate || value > kMaxFrameRate)
        return false;
    *rate = static_cast<int>(value);
    return true;
}

bool drawThisRefresh(double* credit, int frameRate, double displayHz)
{
    if (!drawingBelowDisplay(frameRate, displayHz)) {
        *credit = 0;
        return true;
    }
    *credit += frameRate / displayHz;
    // A third added three times may fall short of 1 by a rounding.
    if (*credit >= 1 - 1e-9) {
        *credit -= 1;
        // The tolerance can leave a value just below zero; clamping keeps that error from building
        // up.
        if (*credit < 0)
            *credit = 0;
        return true;
    }
    return false;
}
