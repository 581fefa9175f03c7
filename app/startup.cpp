// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: the shared state (core/state.h), the input handlers' hooks, and
// the start-up playback thread. Main thread, before the window exists.
#include "app/setup.h"

#include "audio/beat_analysis.h"
#include "audio/altered.h"
#include "audio/envelope_analysis.h"
#include "audio/loop_export.h"
#include "audio/playback.h"
#include "audio/recorder.h"
#include "core/state.h"
#include "input/hooks.h"
#include "input/midi_bindings.h"
#include "input/midi_map.h"
#include "session/midi_map_file.h"
#include "session/session_keeping.h"
#include "session/session_state.h"
#include "sync/internal_source.h"

#include <memory>

// Once a frame of the idle handler: the session's saver, and the file's
// tempo for the internal clock once the analysis has found a steady one.
static void everyFrameOfTheProgram()
{
    keepSessionTick();
    const std::shared_ptr<const BeatAnalysis> analysis = beatAnalysis();
    if (analysis != nullptr && analysis->complete)
        followFileTempo(analysis->steady ? analysis->bpm : 0.0);
}

void startUp(const char* path)
{
    setUpSharedState();
    startPlayback = startPlaybackThread;
    saveLoop = saveLoopToFile;
    toggleRecording = toggleRecordingOfOutput;
    restoreSession = restoreSavedSession;
    spacingGoalSet = noteSpacingGoalSet;
    everyFrame = everyFrameOfTheProgram;
    savedSessionText = savedSessionLine;
    voiceSettingsChanged = startAlteredWorker;
    // Under a session manager the map is the session's, saved with it when
    // the manager asks (session/nsm.h).
    midiBindingsChanged = managedFolder.empty() ? saveMidiMap : nullptr;
    // A session taken up before the sound (--session, a session manager)
    // comes here twice; the map is read once, so that a broken one is said
    // and put aside once.
    static bool mapLoaded = false;
    if (!mapLoaded) {
        loadMidiMap();
        startMidiMap();
        mapLoaded = true;
    }
    if (path == nullptr)
        return;
    filename = path;
    startPlaybackThread(curThread);
    startEnvelopeAnalysis(filename);
    // The beats are analysed once the saver has looked for a session that
    // keeps them.
    startSessionKeeping(filename, [] { startBeatAnalysis(filename); });
}
