// SPDX-License-Identifier: GPL-3.0-or-later
// The render scale's arithmetic.
#include "core/render_scale.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

bool parseRenderScale(const char* text, float* scale)
{
    if (text == nullptr)
        return false;
    // Digits and one point, nothing else: strtod would also take a sign,
    // white space, an exponent, hexadecimal and "nan".
    const size_t whole = strspn(text, "0123456789");
    const size_t fraction = text[whole] == '.' ? strspn(text + whole + 1, "0123456789") : 0;
    const size_t length = whole + (text[whole] == '.' ? 1 + fraction : 0);
    if (whole + fraction == 0 || text[length] != '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    const double value = strtod(text, &end);
    if (errno != 0 || *end != '\0' || value < kMinRenderScale || value > kMaxRenderScale)
        return false;
    *scale = static_cast<float>(value);
    return true;
}

int scaledPixels(int windowPixels, float scale)
{
    if (windowPixels <= 0)
        return 0;
    const long pixels = std::lround(windowPixels * static_cast<double>(scale));
    return pixels < 1 ? 1 : static_cast<int>(pixels);
}

bool sceneScaled(float scale)
{
    return scale < kMaxRenderScale;
}
