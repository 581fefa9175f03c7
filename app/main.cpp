// SPDX-License-Identifier: GPL-3.0-or-later
// Dovimar: an interactive loop player and visualiser for one sound file.
//
// main reads the command line by the option table (core/options.cpp), then
// starts up (app/startup.cpp: the first opuloid, the lock and the
// start-up playback thread, which learns the file's length), opens the window
// with every handler (app/window_setup.cpp) and hands control to GLUT. From
// then on everything happens in the handlers on the main thread (input/ turns
// events into state, render/ draws it), in the playback threads
// (audio/playback.cpp) and in the output callback (audio/mixer.cpp) that the
// audio device calls on its own thread.
#include "app/setup.h"
#include "core/help.h"
#include "core/options.h"
#include "session/nsm.h"
#include "session/session_keeping.h"
#include "session/session_render.h"
#include "session/session_state.h"
#include "session/session_store.h"
#include "session/video_render.h"
#include "core/state.h"
#include "input/midi_port.h"
#include "input/actions.h"
#include "input/osc.h"
#include "sync/midi_clock_out.h"
#include "sync/sync.h"

#include <GL/glut.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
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

int main(int argc, char** argv)
{
    // Diagnostic lines must reach a pipe or a file as they are printed.
    setvbuf(stdout, nullptr, _IONBF, 0);

    // Read whole before the window system starts, which ends the process
    // when there is no display: --help and the session commands need none.
    CommandLine line = parseCommandLine(argc, argv);
    // --sync names a mode of the sync layer, which knows the names.
    const SyncMode syncChoice = line.sync != nullptr ? syncModeNamed(line.sync) : kSyncInternal;
    if (line.run != CommandRun::refused && syncChoice == kSyncModes) {
        line.run = CommandRun::refused;
        line.error = std::string("Dovimar: --sync takes ") + kSyncModeChoices + ", not \"" + line.sync + "\"";
    }
    switch (line.run) {
    case CommandRun::refused:
        fprintf(stderr, "%s\n", line.error.c_str());
        return 1;
    case CommandRun::usage:
        // A session manager starts its clients without arguments.
        if (getenv("NSM_URL") != nullptr && *getenv("NSM_URL") != '\0')
            break;
        printf("\nUsage : %s <input sound file>\n\n", argv[0]);
        return 1;
    case CommandRun::help:
        fputs(helpText(argv[0]).c_str(), stdout);
        return 0;
    case CommandRun::version:
        printf("%s", versionText);
        return 0;
    case CommandRun::exportSession:
        return exportSavedSession(line.exportOut, line.exportSound);
    case CommandRun::render: {
        Session session;
        bool matched;
        if (!openSessionFile(line.session, &session, &sessionSound, &matched) || !matched)
            return 1;
        return renderSession(session, sessionSound, line.renderSeconds, line.renderOut);
    }
    case CommandRun::renderVideo: {
        Session session;
        bool matched;
        if (!openSessionFile(line.session, &session, &sessionSound, &matched) || !matched)
            return 1;
        lightDrawing = line.light;
        renderScale = line.renderScale;
        VideoRenderSettings video;
        video.seconds = line.videoSeconds;
        video.out = line.videoOut;
        video.width = line.videoWidth;
        video.height = line.videoHeight;
        video.fps = line.videoFps;
        video.start = line.videoStart;
        video.view = line.videoView;
        video.crf = line.videoCrf;
        video.overlay = line.videoOverlay;
        video.sound = line.videoSound != nullptr ? line.videoSound : "";
        return renderSessionVideo(session, sessionSound, video);
    }
    case CommandRun::window:
        break;
    }
    const bool managed = line.run == CommandRun::usage;
    NsmStart nsm;
    if (line.frameRate != 0)
        frameRate = line.frameRate;
    lightDrawing = line.light;
    renderScale = line.renderScale;
    const char* sound = line.sound;
    if (line.session != nullptr) {
        sound = startWithSession(line.session);
        if (sound == nullptr)
            return 1;
    }
    if (managed) {
        if (!joinNsmSession(getenv("NSM_URL"), argv[0], &nsm))
            return 1;
        sessionSound = nsm.sound;
        sound = sessionSound.c_str();
        startUp(nullptr);
        markSessionRestoredAtStart();
        if (nsm.restore) {
            beginRestore(nsm.session);
            printf("Session restored: %d loops, saved %s\n", sessionLoopCount(nsm.session),
                   sessionDateText(nsm.session.savedAt).c_str());
        }
    }
    startUp(sound);
    // The shared tempo: the internal clock starts now; --sync's mode then.
    syncOffsetMicros = std::llround(line.syncOffsetMillis * 1000.0);
    currentSyncMode();
    if (line.sync != nullptr)
        chooseSyncMode(syncChoice);
    if (line.midiClockOut)
        startMidiClockOut();
    if (line.oscPort >= 0)
        startOsc(line.oscHost, line.oscPort);
    startMidi();
    // GLUT sees argument 0 and its own options only.
    int windowArgc = static_cast<int>(line.windowArgs.size()) - 1;
    setupWindow(&windowArgc, line.windowArgs.data());
    if (managed) {
        showWindowHook = [](bool shown) { shown ? glutShowWindow() : glutHideWindow(); };
        nsmWindowReady(nsm);
    }
    glutMainLoop();

    printf("I am done 1");
    pthread_exit(nullptr);
}
