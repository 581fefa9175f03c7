// SPDX-License-Identifier: GPL-3.0-or-later
// The view-volume test by which the views skip bars that cannot reach the
// screen: a camera at the origin looking down -z, as gluPerspective(90, 1, 1,
// 100) and an identity modelview give it. At depth d the view spans -d to d.
#include "render/bar_cull.h"

#include <gtest/gtest.h>

static ClipTransform camera()
{
    const float near = 1, far = 100;
    // gluPerspective with a 90-degree field of view and aspect 1, column-major.
    const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, (far + near) / (near - far), -1,
                                  0, 0, 2 * far * near / (near - far), 0};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return clipTransform(projection, identity);
}

struct BoxCase {
    const char* what;
    float low[3], high[3];
    bool outside;
};

TEST(BarCull, boxOutsideViewOnlyWhenWhollyBeyondOnePlane)
{
    const BoxCase cases[] = {
        {"in the middle", {-1, -1, -11}, {1, 1, -10}, false},
        {"right of the view", {12, -1, -11}, {13, 1, -10}, true},
        {"left of the view", {-13, -1, -11}, {-12, 1, -10}, true},
        {"above the view", {-1, 12, -11}, {1, 13, -10}, true},
        {"straddling the right edge", {9, -1, -10}, {12, 1, -10}, false},
        {"touching the right edge", {10, -1, -10}, {12, 1, -10}, false},
        {"behind the camera", {-1, -1, 2}, {1, 1, 3}, true},
        {"between camera and near plane", {-0.1f, -0.1f, -0.5f}, {0.1f, 0.1f, -0.4f}, true},
        {"through the near plane", {-0.1f, -0.1f, -2}, {0.1f, 0.1f, 0.5f}, false},
        {"beyond the far plane", {-1, -1, -120}, {1, 1, -110}, true},
        // Outside two planes, each only in part: some of it may still show.
        {"across a corner", {-20, 9, -10}, {20, 30, -10}, false},
        {"a line off to the right", {11, 0, -10}, {11, 0, -10}, true},
    };
    const ClipTransform toClip = camera();
    for (const BoxCase& c : cases)
        EXPECT_EQ(boxOutsideView(toClip, c.low, c.high), c.outside) << c.what;
}

TEST(BarCull, theModelviewPlacesTheBox)
{
    const float low[3] = {-1, -1, -11}, high[3] = {1, 1, -10};
    const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -101.0f / 99, -1, 0, 0, -200.0f / 99, 0};
    const float toTheRight[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 13, 0, 0, 1};
    const float behind[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 12, 1};
    const float nearTheEdge[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 9, 0, 0, 1};
    EXPECT_TRUE(boxOutsideView(clipTransform(projection, toTheRight), low, high));
    EXPECT_TRUE(boxOutsideView(clipTransform(projection, behind), low, high));
    EXPECT_FALSE(boxOutsideView(clipTransform(projection, nearTheEdge), low, high));
}
