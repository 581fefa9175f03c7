// SPDX-License-Identifier: GPL-3.0-or-later
// A GL context with no window and no X server, for the video render: EGL on
// Mesa's surfaceless platform, current on the calling thread, drawing only
// into framebuffer objects. The one file that includes EGL's headers.
#pragma once

#include <string>

// Makes a compatibility-profile context current on this thread. False with
// why where EGL, its surfaceless platform or a GL context cannot be had.
bool openOffscreenContext(std::string* why);

// Releases what openOffscreenContext made (nothing when it failed).
void closeOffscreenContext();
