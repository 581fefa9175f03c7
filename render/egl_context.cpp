// SPDX-License-Identifier: GPL-3.0-or-later
// EGL behind the calls of egl_context.h.
#include "render/egl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

// Opens a desktop GL context with no window through Mesa's surfaceless EGL platform, and tears it
// down again. The display and context live in these two file statics, shared by both functions.
// The open follows a fixed order: check the client extension, fetch eglGetPlatformDisplayEXT,
// initialize, check EGL_KHR_surfaceless_context and bind the GL API, pick a pbuffer-capable
// config, then create a compatibility-profile context and make it current. Each failure after
// initialization goes through closeOffscreenContext, which resets both statics so that a later
// open starts from scratch.
static EGLDisplay display = EGL_NO_DISPLAY;
static EGLContext context = EGL_NO_CONTEXT;

// eglGetError reports the calling thread's last EGL error; the 32-byte buffer easily holds the
// fixed text plus four or more hex digits.
static std::string eglErrorText()
{
    char text[32];
    snprintf(text, sizeof text, "EGL error 0x%04x", eglGetError());
    return text;
}

bool openOffscreenContext(std::string* why)
{
    // Client extensions are queried with EGL_NO_DISPLAY, before any display exists; EGL returns
    // null when it has no client extension string.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (clientExtensions == nullptr || strstr(clientExtensions, "EGL_MESA_platform_surfaceless") == nullptr) {
        *why = "EGL has no surfaceless platform";
        return false;
    }
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
        *why = "EGL cannot open a platform display";
        return false;
    }
    display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        *why = "cannot open EGL's surfaceless display: " + eglErrorText();
        // Reset so closeOffscreenContext does not terminate a display that never initialized.
        display = EGL_NO_DISPLAY;
        return false;
    }
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (extensions == nullptr || strstr(extensions, "EGL_KHR_surfaceless_context") == nullptr
        || !eglBindAPI(EGL_OPENGL_API)) {
        *why = "EGL offers no desktop GL without a surface";
        closeOffscreenContext();
        return false;
    }
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                       EGL_NONE};
    EGLConfig config;
    EGLint configs = 0;
    // Only one config is asked for; configs reports how many were written, and 0 means no match
    // even when the call succeeds.
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configs) || configs < 1) {
        *why = "EGL has no configuration for desktop GL: " + eglErrorText();
        closeOffscreenContext();
        return false;
    }
    // The views draw with the fixed-function pipeline: a compatibility profile.
    const EGLint contextAttributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    // Binding no draw or read surface is allowed only because EGL_KHR_surfaceless_context was
    // checked above, so every drawing goes to framebuffer objects.
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        *why = "cannot make a GL context with EGL: " + eglErrorText();
        closeOffscreenContext();
        return false;
    }
    return true;
}

void closeOffscreenContext()
{
    if (display == EGL_NO_DISPLAY)
        return;
    // Unbinds the context from this thread first, so it is no longer current when it is destroyed
    // and the display terminated.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context != EGL_NO_CONTEXT)
        eglDestroyContext(display, context);
    eglTerminate(display);
    // Clearing both lets a second close return early and a later open start again.
    context = EGL_NO_CONTEXT;
    display = EGL_NO_DISPLAY;
}
