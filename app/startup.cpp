// Start-up: the shared state's first opuloid and lock, and the start-up
// playback thread. Main thread, before the window exists.
#include "app/setup.h"

#include "audio/envelope_analysis.h"
#include "audio/loop_export.h"
#include "audio/playback.h"
#include "core/state.h"
#include "input/hooks.h"

void startUp(const char* path)
{
    if (opuloidCount() == 0)
        createFirstOpuloid();
    static bool lockReady = pthread_mutex_init(&curPosLock, nullptr) == 0;
    (void)lockReady;
    startPlayback = startPlaybackThread;
    saveLoop = saveLoopToFile;
    if (path == nullptr)
        return;
    filename = path;
    startPlaybackThread(curThread);
    startEnvelopeAnalysis(filename);
}
