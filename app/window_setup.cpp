// SPDX-License-Identifier: GPL-3.0-or-later
// The window's set-up: GLUT, the window, every handler and the fixed drawing
// state. Main thread, before the event loop.
#include "app/setup.h"

#include "core/state.h"
#include "input/hooks.h"
#include "input/input.h"
#include "render/view.h"

#include <GL/freeglut.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// Main thread: argument 0, and whether the window system is starting.
static const char* programName = "";
static bool windowStarting = false;

// freeglut's fatal errors, in its own words, then the end of the process.
// While the window system starts (no display, a bad -display), the start-up
// threads run (hashing the sound, analysing it, keeping the session): exit()
// would tear down under them what they use, which crashed or hung one exit
// in two, so the process ends at once, its output flushed.
static void windowSystemError(const char* format, va_list args)
{
    fprintf(stderr, "freeglut (%s): ", programName);
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n");
    fflush(nullptr);
    if (windowStarting)
        _exit(1);
    exit(1);
}

void setupWindow(int* argc, char** argv)
{
    programName = argv[0];
    windowStarting = true;
    glutInitErrorFunc(windowSystemError);
    // Size and place first, so that a -geometry the person gives glutInit wins.
    glutInitWindowSize(g_width, g_height);
    glutInitWindowPosition(100, 100);
    glutInit(argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("Dovimar");

    glutIdleFunc(idleFunc);
    glutDisplayFunc(pickOrRender);
    glutReshapeFunc(reshapeFunc);
    glutKeyboardFunc(keyboardFunc);
    glutMouseFunc(MouseCallback);
    glutMotionFunc(tiltWithMouse);
    glutPassiveMotionFunc(pollMouse);
    glutSpecialFunc(speshalKeys);
    glutWindowStatusFunc(windowStatusFunc);
    // What the window-free input handlers call back into.
    requestRedisplay = glutPostRedisplay;
    runDisplay = pickOrRender;

    initialize_graphics();
    windowStarting = false;
}

void setupWindowForDrivenFrames(int* argc, char** argv, int width, int height)
{
    g_width = width;
    g_height = height;
    setupWindow(argc, argv);
    glutDisplayFunc([] {});
    glutIdleFunc(nullptr);
    // Let the window be mapped and sized before the first frame counts.
    for (int i = 0; i < 10; i++)
        glutMainLoopEvent();
    g_width = glutGet(GLUT_WINDOW_WIDTH);
    g_height = glutGet(GLUT_WINDOW_HEIGHT);
}
