// Dovimar: an interactive loop player and visualiser for one sound file.
//
// main starts up (app/startup.cpp: the first opuloid, the lock and the
// start-up playback thread, which learns the file's length), opens the window
// with every handler (app/window_setup.cpp) and hands control to GLUT. From
// then on everything happens in the handlers on the main thread (input/ turns
// events into state, render/ draws it), in the playback threads
// (audio/playback.cpp) and in the output callback (audio/mixer.cpp) that the
// audio device calls on its own thread.
#include "app/setup.h"
#include "core/frame_rate.h"
#include "core/help.h"
#include "core/state.h"

#include <GL/glut.h>

#include <cstdio>
#include <cstring>
#include <pthread.h>

int main(int argc, char** argv)
{
    // Diagnostic lines must reach a pipe or a file as they are printed.
    setvbuf(stdout, nullptr, _IONBF, 0);

    // Only an exact first argument is an option; anything else is a path.
    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf(helpText, argv[0], argv[0]);
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "--version") == 0) {
        printf("%s", versionText);
        return 0;
    }
    // --frame-rate N before the path; the window system still sees every argument.
    int path = 1;
    if (argc > 1 && strcmp(argv[1], "--frame-rate") == 0) {
        if (argc <= 2 || !parseFrameRate(argv[2], &frameRate)) {
            printf("--frame-rate takes a whole number of frames a second from %d to %d, not \"%s\"\n",
                   kMinFrameRate, kMaxFrameRate, argc > 2 ? argv[2] : "");
            return 1;
        }
        path = 3;
    }
    if (argc <= path) {
        printf("\nUsage : %s <input sound file>\n\n", argv[0]);
        return 1;
    }
    startUp(argv[path]);
    setupWindow(&argc, argv);
    glutMainLoop();

    printf("I am done 1");
    pthread_exit(nullptr);
}
