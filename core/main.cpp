// Dovimar: an interactive loop player and visualiser for one sound file.
//
// main builds the first opuloid and the lock, starts the start-up playback
// thread (which learns the file's length), opens the window and hands control
// to GLUT. From then on everything happens in the handlers on the main thread,
// in the playback threads (audio/playback.cpp) and in the output callback that
// the audio device calls on its own thread.
#include "core/help.h"
#include "core/state.h"
#include "render/view.h"

#include <GL/glut.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    createFirstOpuloid();
    // Diagnostic lines must reach a pipe or a file as they are printed.
    setvbuf(stdout, nullptr, _IONBF, 0);
    pthread_mutex_init(&curPosLock, nullptr);

    // Only an exact first argument is an option; anything else is a path.
    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf(helpText, argv[0], argv[0]);
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "--version") == 0) {
        printf("%s", versionText);
        return 0;
    }
    if (argc <= 1) {
        printf("\nUsage : %s <input sound file>\n\n", argv[0]);
        return 1;
    }
    filename = argv[1];
    startPlaybackThread(curThread);

    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(g_width, g_height);
    glutInitWindowPosition(100, 100);
    glutCreateWindow("Dovimar");

    glutIdleFunc(idleFunc);
    glutDisplayFunc(pickOrRender);
    glutReshapeFunc(reshapeFunc);
    glutKeyboardFunc(keyboardFunc);
    glutMouseFunc(MouseCallback);
    glutMotionFunc(tiltWithMouse);
    glutPassiveMotionFunc(pollMouse);
    glutSpecialFunc(speshalKeys);

    initialize_graphics();
    glutMainLoop();

    printf("I am done 1");
    pthread_exit(nullptr);
}
