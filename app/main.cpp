// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "core/render_scale.h"
#include "session/session_keeping.h"
#include "session/session_render.h"
#include "session/session_state.h"
#include "session/session_store.h"
#include "core/state.h"

#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <pthread.h>

// The sound file a session names, kept for the run (filename points into it).
static std::string sessionSound;

// --session FILE: the session restored before the start-up thread takes its
// loops up, so that they sound from the start. A session refused for another
// sound file starts that file as if there were none. The path, or null.
static const char* startWithSession(const char* path)
{
    Session session;
    bool matched;
    if (!openSessionFile(path, &session, &sessionSound, &matched))
        return nullptr;
    if (matched) {
        startUp(nullptr);
        beginRestore(session);
        markSessionRestoredAtStart();
        printf("Session restored: %d loops, saved %s\n", sessionLoopCount(session),
               sessionDateText(session.savedAt).c_str());
    }
    return sessionSound.c_str();
}

// --render SECONDS OUT.wav --session FILE. Exit status.
static int renderFromCommandLine(int argc, char** argv)
{
    if (argc != 6 || strcmp(argv[4], "--session") != 0) {
        printf("Usage : %s --render SECONDS OUT.wav --session FILE\n", argv[0]);
        return 1;
    }
    char* end;
    const double seconds = strtod(argv[2], &end);
    if (end == argv[2] || *end != '\0') {
        printf("Dovimar: \"%s\" is not a length in seconds\n", argv[2]);
        return 1;
    }
    Session session;
    bool matched;
    if (!openSessionFile(argv[5], &session, &sessionSound, &matched) || !matched)
        return 1;
    return renderSession(session, sessionSound, seconds, argv[3]);
}

int main(int argc, char** argv)
{
    // Diagnostic lines must reach a pipe or a file as they are printed.
    setvbuf(stdout, nullptr, _IONBF, 0);

    // Only an exact first argument is an option; anything else is a path.
    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(helpText(argv[0]).c_str(), stdout);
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
    // --render-scale F after it, or in its place.
    if (argc > path && strcmp(argv[path], "--render-scale") == 0) {
        if (argc <= path + 1 || !parseRenderScale(argv[path + 1], &renderScale)) {
            printf("--render-scale takes a fraction of the window from %g to %g, not \"%s\"\n", kMinRenderScale,
                   kMaxRenderScale, argc > path + 1 ? argv[path + 1] : "");
            return 1;
        }
        path += 2;
    }
    if (argc <= path) {
        printf("\nUsage : %s <input sound file>\n\n", argv[0]);
        return 1;
    }
    if (strcmp(argv[1], "--render") == 0)
        return renderFromCommandLine(argc, argv);
    if (strcmp(argv[1], "--export-session") == 0) {
        if (argc != 4) {
            printf("Usage : %s --export-session OUT.json <input sound file>\n", argv[0]);
            return 1;
        }
        return exportSavedSession(argv[2], argv[3]);
    }
    const char* sound = argv[path];
    if (strcmp(argv[path], "--session") == 0) {
        sound = argc == path + 2 ? startWithSession(argv[path + 1]) : nullptr;
        if (argc != path + 2)
            printf("Usage : %s --session FILE\n", argv[0]);
        if (sound == nullptr)
            return 1;
    }
    startUp(sound);
    setupWindow(&argc, argv);
    glutMainLoop();

    printf("I am done 1");
    pthread_exit(nullptr);
}
