// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: standard output made safe whatever becomes of it, the shared
// state's first opuloid and lock, and the start-up playback thread. Main
// thread, before the window exists.
#include "app/setup.h"

#include "audio/beat_analysis.h"
#include "audio/altered.h"
#include "audio/envelope_analysis.h"
#include "audio/loop_export.h"
#include "audio/playback.h"
#include "audio/recorder.h"
#include "core/state.h"
#include "input/hooks.h"
#include "session/session_keeping.h"
#include "session/session_state.h"

#include <csignal>
#include <fcntl.h>

// Standard input, output and error that were closed when the program started
// are opened on /dev/null: otherwise the next file opened (the sound file, the
// X connection) would take descriptor 1 and receive the printed lines.
static void holdStandardDescriptors()
{
    for (int descriptor = 0; descriptor <= 2; descriptor++)
        if (fcntl(descriptor, F_GETFD) == -1 && open("/dev/null", O_RDWR) != descriptor)
            return;
}

// The device's callback waits on curPosLock, which threads of normal
// priority hold for a few lines. With priority inheritance a holder runs at
// the callback's real-time priority until it lets go, so that a busy machine
// that preempts the holder cannot hold the callback up behind it. Where the
// system has no such mutexes, a plain one.
static bool initCurPosLock()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    const bool inherits = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) == 0 &&
                          pthread_mutex_init(&curPosLock, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return inherits || pthread_mutex_init(&curPosLock, nullptr) == 0;
}

void startUp(const char* path)
{
    holdStandardDescriptors();
    // A standard output whose reader has gone (dovimar song.wav | head -3, a
    // terminal closed) makes a write fail with EPIPE; the line is dropped and
    // the program runs on.
    signal(SIGPIPE, SIG_IGN);
    if (opuloidCount() == 0)
        createFirstOpuloid();
    static bool lockReady = initCurPosLock();
    (void)lockReady;
    startPlayback = startPlaybackThread;
    saveLoop = saveLoopToFile;
    toggleRecording = toggleRecordingOfOutput;
    restoreSession = restoreSavedSession;
    spacingGoalSet = noteSpacingGoalSet;
    everyFrame = keepSessionTick;
    savedSessionText = savedSessionLine;
    voiceSettingsChanged = startAlteredWorker;
    if (path == nullptr)
        return;
    filename = path;
    startPlaybackThread(curThread);
    startEnvelopeAnalysis(filename);
    // The beats are analysed once the saver has looked for a session that
    // keeps them.
    startSessionKeeping(filename, [] { startBeatAnalysis(filename); });
}
