// SPDX-License-Identifier: GPL-3.0-or-later
// Fixed drawing state, the eased camera and the pace of the frames.
// initialize_graphics runs once before the event loop; reshapeFunc is the
// reshape callback and also runs on every idle cycle, so the zoom eases one
// step per frame and every frame starts from the same eye transform. The idle
// cycle holds the frames to the display's refresh where the GL does not, and
// while the window cannot be seen it takes the animation's steps without
// drawing; a drawing rate below the display's draws some refreshes and steps
// the others the same way. Main thread only.
#include "render/view.h"

#include "core/frame_rate.h"
#include "core/state.h"
#include "input/control_queue.h"
#include "input/hooks.h"
#include "render/scene_math.h"
#include "render/shaped_stack.h"

#include <GL/glut.h>
#include <GL/glx.h>

#include <cerrno>
#include <chrono>
#include <poll.h>

static_assert(GLUT_KEY_LEFT == kKeyLeft && GLUT_KEY_UP == kKeyUp && GLUT_KEY_RIGHT == kKeyRight &&
              GLUT_KEY_DOWN == kKeyDown && GLUT_KEY_F1 == kKeyF1);
static_assert(GLUT_LEFT_BUTTON == kLeftButton && GLUT_DOWN == kButtonDown && GLUT_UP == kButtonUp);

GLenum g_fillmode = GL_FILL;
GLfloat g_light1_ambient[] = {0.2f, 0.2f, 0.2f, 1.0f};
GLfloat g_light1_diffuse[] = {1.0f, 1.0f, 1.0f, 1.0f};
GLfloat g_light1_specular[] = {1.0f, 1.0f, 1.0f, 1.0f};

constexpr double kDefaultRefreshHz = 60;   // where the display's rate cannot be learned

using Clock = std::chrono::steady_clock;

static bool swapHeldToRefresh = false;     // the GL makes each swap wait for the display
static Clock::duration framePeriod = std::chrono::duration_cast<Clock::duration>(
    std::chrono::duration<double>(1 / kDefaultRefreshHz));
static Clock::time_point nextFrameAt;      // no frame starts before this
static bool windowSeen = true;             // from the window status callback
static double drawCredit = 0;              // of a frame, toward the next drawn refresh

static void (*glxAddress(const char* name))()
{
    return glXGetProcAddress(reinterpret_cast<const GLubyte*>(name));
}

// Every animation moves one step per frame, so on a display without
// vertical sync it would race; ask for one swap per refresh where the GL
// offers a way. True when it does.
static bool requestSwapInterval(Display* display, GLXDrawable drawable)
{
    switch (chooseSwapControl(glXQueryExtensionsString(display, DefaultScreen(display)))) {
    case SwapControl::ext:
        if (auto swapInterval = reinterpret_cast<void (*)(Display*, GLXDrawable, int)>(glxAddress("glXSwapIntervalEXT"))) {
            swapInterval(display, drawable, 1);
            return true;
        }
        return false;
    case SwapControl::mesa:
        if (auto swapInterval = reinterpret_cast<int (*)(unsigned)>(glxAddress("glXSwapIntervalMESA")))
            return swapInterval(1) == 0;
        return false;
    case SwapControl::sgi:
        if (auto swapInterval = reinterpret_cast<int (*)(int)>(glxAddress("glXSwapIntervalSGI")))
            return swapInterval(1) == 0;
        return false;
    case SwapControl::none:
        return false;
    }
    return false;
}

// The display's refresh period where the GL tells it (GLX_OML_sync_control),
// or kDefaultRefreshHz.
static void learnRefresh(Display* display, GLXDrawable drawable)
{
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (!hasGlxExtension(extensions, "GLX_OML_sync_control"))
        return;
    auto mscRate = reinterpret_cast<Bool (*)(Display*, GLXDrawable, int32_t*, int32_t*)>(
        glxAddress("glXGetMscRateOML"));
    int32_t numerator = 0, denominator = 0;
    if (mscRate && mscRate(display, drawable, &numerator, &denominator) && numerator > 0 && denominator > 0) {
        framePeriod = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(denominator) / numerator));
        displayHz = static_cast<double>(numerator) / denominator;
    }
}

void initialize_graphics()
{
    // Black, so that an empty pixel of the pick pass reads back as 0, 0, 0.
    glClearColor(0, 0, 0, 0);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glFrontFace(GL_CCW);
    glPolygonMode(GL_FRONT_AND_BACK, g_fillmode);
    glEnable(GL_LIGHTING);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_NORMALIZE);
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT1, GL_AMBIENT, g_light1_ambient);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, g_light1_diffuse);
    glLightfv(GL_LIGHT1, GL_SPECULAR, g_light1_specular);
    glEnable(GL_LIGHT1);
    // The bars are open tubes whose inner walls show through their ends and
    // the gaps between them: lit two-sided, those walls carry the bar's own
    // colour instead of a dim ambient red.
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    softwareGl = isSoftwareRenderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    if (Display* display = glXGetCurrentDisplay()) {
        swapHeldToRefresh = requestSwapInterval(display, glXGetCurrentDrawable());
        learnRefresh(display, glXGetCurrentDrawable());
    }
}

void reshapeFunc(int width, int height)
{
    g_width = width;
    g_height = height;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    zoomFactor = easeToward(zoomFactor, zoomGoal, kZoomEase);
    gluPerspective(fieldOfView(zoomFactor, selected), aspectRatio(width, height), kNearPlane, kFarPlane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0, 0, 10, 0, 0, 0, 0, 1, 0);
}

void windowStatusFunc(int state)
{
    windowSeen = state != GLUT_HIDDEN && state != GLUT_FULLY_COVERED;
}

// Sleeps until the next frame is due, waking early for X events so that
// input is handled at once, and for requests from other threads (the control
// queue's eventfd), which must not wait for the frame either. False when
// either came first: the caller returns, GLUT handles the events and calls
// the idle cycle again, which serves the requests.
static bool awaitFrameTime()
{
    Display* display = glXGetCurrentDisplay();
    const int requests = controlWakeDescriptor();
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= nextFrameAt)
            break;
        if (display != nullptr && XEventsQueued(display, QueuedAfterFlush) > 0)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(nextFrameAt - now);
        const timespec timeout = {static_cast<time_t>(left.count() / 1000000000),
                                  static_cast<long>(left.count() % 1000000000)};
        pollfd waits[2] = {{requests, POLLIN, 0}, {display != nullptr ? ConnectionNumber(display) : -1, POLLIN, 0}};
        const int ready = ppoll(waits, 2, &timeout, nullptr);
        if (ready > 0)
            return false;
        if (ready < 0 && errno != EINTR)
            break;   // cannot wait on the connection: draw rather than spin
    }
    // One period on from the frame that was due; after a late frame the pace
    // starts again from now, so that frames never come in a burst.
    const Clock::time_point now = Clock::now();
    nextFrameAt += framePeriod;
    if (nextFrameAt < now)
        nextFrameAt = now + framePeriod;
    return true;
}

bool takeRefresh()
{
    if (everyFrame)
        everyFrame();
    const bool drawn = drawThisRefresh(&drawCredit, frameRate, displayHz) && windowSeen;
    if (!drawn) {
        stepUnseenFrame();
        return false;
    }
    reshapeFunc(g_width, g_height);
    refreshShapedLevels();
    return true;
}

void idleFunc()
{
    serveControlRequests();
    // A swap held to the refresh paces a seen window by itself, as long as
    // every refresh is drawn.
    const bool swapPaces = windowSeen && swapHeldToRefresh && !drawingBelowDisplay(frameRate, displayHz);
    if (!swapPaces && !awaitFrameTime())
        return;
    if (takeRefresh())
        glutPostRedisplay();
}
