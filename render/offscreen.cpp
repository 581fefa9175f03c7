// SPDX-License-Identifier: GPL-3.0-or-later
// The offscreen target: one framebuffer object with an RGBA8 colour and a
// 24-bit depth renderbuffer. The entry points come from the GL library's own
// exports (GL_GLEXT_PROTOTYPES), as for the overlay's strips, so the same
// code runs in a GLX window and in a context of another window system.
// Main thread, with the context current.
#define GL_GLEXT_PROTOTYPES
#include "render/offscreen.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static GLuint framebuffer = 0, colourBuffer = 0, depthBuffer = 0;
static int targetWidth = 0, targetHeight = 0;   // pixels, of the storage made
static bool refused = false;                     // said once; never tried again

// Framebuffer objects are core from GL 3.0, and an extension before.
static bool framebuffersOffered()
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return (version != nullptr && atoi(version) >= 3) ||
           (extensions != nullptr && strstr(extensions, "GL_ARB_framebuffer_object") != nullptr);
}

static void refuse(const char* why, GLenum status)
{
    refused = true;
    printf("Dovimar: no offscreen framebuffer (%s, status 0x%x): the scene is drawn at the window's size\n", why,
           status);
    if (framebuffer != 0) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &colourBuffer);
        glDeleteRenderbuffers(1, &depthBuffer);
    }
    framebuffer = colourBuffer = depthBuffer = 0;
    targetWidth = targetHeight = 0;
}

bool offscreenMake(int width, int height)
{
    if (refused || width <= 0 || height <= 0)
        return false;
    if (framebuffer != 0 && width == targetWidth && height == targetHeight)
        return true;
    if (framebuffer == 0) {
        if (!framebuffersOffered()) {
            refuse("the GL offers none", 0);
            return false;
        }
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &colourBuffer);
        glGenRenderbuffers(1, &depthBuffer);
    }
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindRenderbuffer(GL_RENDERBUFFER, colourBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colourBuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, previous);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        refuse("incomplete", status);
        return false;
    }
    targetWidth = width;
    targetHeight = height;
    return true;
}

void offscreenBindForDrawing()
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, targetWidth, targetHeight);
}

void offscreenPresentScaled(int width, int height)
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, targetWidth, targetHeight, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
}

void offscreenReadPixels(unsigned char* rgb)
{
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, targetWidth, targetHeight, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, previous);
}

int offscreenWidth()
{
    return targetWidth;
}

int offscreenHeight()
{
    return targetHeight;
}
