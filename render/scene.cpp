// Fixed drawing state and the eased camera. initialize_graphics runs once
// before the event loop; reshapeFunc is the reshape callback and also runs on
// every idle cycle, so the zoom eases one step per frame and every frame
// starts from the same eye transform. Main thread only.
#include "render/view.h"

#include "core/state.h"
#include "input/hooks.h"
#include "render/scene_math.h"
#include "render/shaped_stack.h"

#include <GL/glut.h>
#include <GL/glx.h>

static_assert(GLUT_KEY_LEFT == kKeyLeft && GLUT_KEY_UP == kKeyUp && GLUT_KEY_RIGHT == kKeyRight &&
              GLUT_KEY_DOWN == kKeyDown && GLUT_KEY_F1 == kKeyF1);
static_assert(GLUT_LEFT_BUTTON == kLeftButton && GLUT_DOWN == kButtonDown && GLUT_UP == kButtonUp);

GLenum g_fillmode = GL_FILL;
GLfloat g_light1_ambient[] = {0.2f, 0.2f, 0.2f, 1.0f};
GLfloat g_light1_diffuse[] = {1.0f, 1.0f, 1.0f, 1.0f};
GLfloat g_light1_specular[] = {1.0f, 1.0f, 1.0f, 1.0f};

// Every animation moves one step per frame, so on a display without
// vertical sync it would race; ask for one swap per refresh where the GL
// offers a way, and leave the frame rate alone where it does not.
static void requestSwapInterval()
{
    Display* display = glXGetCurrentDisplay();
    GLXDrawable drawable = glXGetCurrentDrawable();
    if (display == nullptr)
        return;
    auto address = [](const char* name) { return glXGetProcAddress(reinterpret_cast<const GLubyte*>(name)); };
    switch (chooseSwapControl(glXQueryExtensionsString(display, DefaultScreen(display)))) {
    case SwapControl::ext:
        if (auto swapInterval = reinterpret_cast<void (*)(Display*, GLXDrawable, int)>(address("glXSwapIntervalEXT")))
            swapInterval(display, drawable, 1);
        break;
    case SwapControl::mesa:
        if (auto swapInterval = reinterpret_cast<int (*)(unsigned)>(address("glXSwapIntervalMESA")))
            swapInterval(1);
        break;
    case SwapControl::sgi:
        if (auto swapInterval = reinterpret_cast<int (*)(int)>(address("glXSwapIntervalSGI")))
            swapInterval(1);
        break;
    case SwapControl::none:
        break;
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
    requestSwapInterval();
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

void idleFunc()
{
    reshapeFunc(g_width, g_height);
    refreshShapedLevels();
    glutPostRedisplay();
}
