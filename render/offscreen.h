// SPDX-License-Identifier: GPL-3.0-or-later
// One offscreen drawing target: a framebuffer object with a colour and a
// depth buffer of its own, drawn into in place of the window. The views draw
// the scene into it at the render scale and scale it up to the window; a
// renderer with no window can draw its frames into it and read them back.
// There is one target in the program, made on first use and resized as
// asked. Main thread, with a GL context current.
#pragma once

// Makes the target width by height pixels, or resizes it; a target of that
// size is kept as it is. False where it cannot be had: an empty size, or a
// GL without framebuffer objects or refusing the size (said once on stdout,
// with the GL's own status). The target is then not made, and the caller
// draws where it drew before.
bool offscreenMake(int width, int height);
// Draws into the target from here on: binds it for drawing and reading, with
// the viewport on the whole of it.
void offscreenBindForDrawing();
// Scales the target to the window's back buffer, width by height pixels,
// with linear filtering, and leaves the window bound for drawing and reading
// with the viewport on the whole window.
void offscreenPresentScaled(int width, int height);
// The target's pixels as bytes of red, green and blue, rows from the bottom,
// into rgb (3 * width * height bytes of the size it was made at).
void offscreenReadPixels(unsigned char* rgb);
// The size it was last made at (0 by 0 before that).
int offscreenWidth();
int offscreenHeight();
