// SPDX-License-Identifier: GPL-3.0-or-later
// The view-volume test of the bars: eight corners of a box taken to clip
// space, tested against the six planes -w <= x, y, z <= w.
#include "render/bar_cull.h"

#include <cmath>

// Relative margin of the plane tests. The GL transforms in single precision
// (relative error near 1e-7 per step); this is a thousand times wider.
constexpr double kPlaneMargin = 1e-4;

ClipTransform clipTransform(const float projection[16], const float modelview[16])
{
    ClipTransform product = {};
    for (int column = 0; column < 4; column++)
        for (int row = 0; row < 4; row++) {
            double sum = 0;
            for (int k = 0; k < 4; k++)
                sum += static_cast<double>(projection[k * 4 + row]) * modelview[column * 4 + k];
            product.m[column * 4 + row] = sum;
        }
    return product;
}

bool boxOutsideView(const ClipTransform& toClip, const float low[3], const float high[3])
{
    // Bit p of common stays set while every corner so far lies beyond plane p.
    unsigned common = 0x3f;
    for (int corner = 0; corner < 8 && common != 0; corner++) {
        const double point[3] = {(corner & 1) ? high[0] : low[0], (corner & 2) ? high[1] : low[1],
                                 (corner & 4) ? high[2] : low[2]};
        double clip[4];
        for (int row = 0; row < 4; row++)
            clip[row] = toClip.m[row] * point[0] + toClip.m[4 + row] * point[1] + toClip.m[8 + row] * point[2] +
                        toClip.m[12 + row];
        const double w = clip[3];
        unsigned beyond = 0;
        for (int axis = 0; axis < 3; axis++) {
            const double margin = kPlaneMargin * (std::fabs(clip[axis]) + std::fabs(w));
            if (clip[axis] > w + margin)
                beyond |= 1u << (2 * axis);
            if (clip[axis] < -w - margin)
                beyond |= 1u << (2 * axis + 1);
        }
        common &= beyond;
    }
    return common != 0;
}
