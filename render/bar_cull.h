// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a bar can reach the screen at all, apart from GL: the views skip
// bars that lie wholly outside the view volume, and the test here must never
// skip one that would cover a pixel. Main thread only.
#pragma once

// Model coordinates to clip coordinates, projection times modelview, in
// double; column-major like the matrices GL hands back.
struct ClipTransform {
    double m[16];
};

ClipTransform clipTransform(const float projection[16], const float modelview[16]);

// True when the box from low to high (model coordinates under toClip) lies
// wholly outside one plane of the view volume. A box that only touches or
// nearly touches a plane counts as inside: the margin covers the rounding of
// the GL's own single-precision transform.
bool boxOutsideView(const ClipTransform& toClip, const float low[3], const float high[3]);
