// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the audio side without the window, for the process-level tests.
//
//   audio_probe FILE START_BAR STOP_BAR SECONDS [seamless] [snap] [speed=X] [tempo=X] [pitch=X]
//
// Gives opuloid 0 the loop START_BAR..STOP_BAR and switches it on before
// starting up as the program does, so that the start-up playback thread
// itself takes the loop up (it learns the file's length and bar count first);
// plays for SECONDS, then prints the JACK client's counters (with
// DOVIMAR_AUDIO=jack), "probe: done" and the recording device's
// cycle counters, and exits. The device is whatever DOVIMAR_AUDIO names.
// "seamless" switches seamless looping on before the loop starts. "snap"
// switches snapping on (key m) first and switches the voice on only once the
// beat analysis has snapped the loop, from the snapped start: it prints
// "probe: snapped START END BEATS" (frames) before it plays. speed=, tempo=
// and pitch= give the voice its own (a ratio, a ratio, semitones), and the
// blocks its ring ran dry are printed at the end.
#include "app/setup.h"
#include "audio/altered.h"
#include "output/device_jack.h"
#include "output/device_wav.h"
#include "audio/playback.h"
#include "core/beats.h"
#include "core/state.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

constexpr auto kSnapWait = std::chrono::seconds(60);

// Waits for the beat analysis to snap voice's loop; false after kSnapWait.
static bool awaitSnap()
{
    const auto until = std::chrono::steady_clock::now() + kSnapWait;
    while (heldLoop(0).state != HeldState::snapped) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int main(int argc, char** argv)
{
    opuloid* voice = argc >= 5 ? createFirstOpuloid() : nullptr;
    bool seamlessAsked = false, snapAsked = false, altered = false, usage = argc < 5;
    for (int k = 5; k < argc && !usage; k++) {
        const std::string option = argv[k];
        const double value = atof(option.c_str() + option.find('=') + 1);
        if (option == "seamless")
            seamlessAsked = true;
        else if (option == "snap")
            snapAsked = true;
        else if (option.rfind("speed=", 0) == 0)
            voice->speed = static_cast<float>(value), altered = true;
        else if (option.rfind("tempo=", 0) == 0)
            voice->tempo = static_cast<float>(value), altered = true;
        else if (option.rfind("pitch=", 0) == 0)
            voice->pitch = static_cast<float>(value), altered = true;
        else
            usage = true;
    }
    if (usage) {
        fprintf(stderr, "usage: %s FILE START_BAR STOP_BAR SECONDS [seamless] [snap] [speed=X] [tempo=X] [pitch=X]\n",
                argv[0]);
        return 2;
    }
    seamless = seamlessAsked;
    snapping = snapAsked;
    setvbuf(stdout, nullptr, _IONBF, 0);
    voice->stBar = atoi(argv[2]);
    voice->stpBar = atoi(argv[3]);
    // No registration exists before this thread's, so switching on early is safe.
    voice->playing = !snapAsked;
    startUp(argv[1]);
    if (snapAsked) {
        if (!awaitSnap()) {
            printf("probe: the loop was not snapped\n");
            fflush(stdout);
            _exit(1);
        }
        // From the snapped start, as a playback thread taking up the loop would.
        pthread_mutex_lock(&curPosLock);
        voice->curPos = loopStartFrame(voice);
        voice->endPos = loopEndFrame(voice);
        pthread_mutex_unlock(&curPosLock);
        const std::shared_ptr<const BeatAnalysis> analysis = beatAnalysis();
        printf("probe: snapped %d %d %d\n", loopStartFrame(voice), loopEndFrame(voice),
               beatsBetween(analysis->beats, analysis->sampleRate, loopStartFrame(voice), loopEndFrame(voice)));
        voice->playing = true;
    }
    if (altered)
        startAlteredWorker();
    std::this_thread::sleep_for(std::chrono::duration<double>(atof(argv[4])));
    voice->playing = false;
    const char* device = getenv("DOVIMAR_AUDIO");
    if (device != nullptr && std::string(device) == "jack") {
        const JackDeviceCounters jack = jackDeviceCounters();
        printf("probe: jack %" PRIu64 " process calls, %" PRIu64 " underruns, period %u, rate %.0f\n",
               jack.processCalls, jack.underruns, jack.period, jack.serverRate);
    }
    printf("probe: done, %" PRIu64 " cycles, %" PRIu64 " late\n", wavDeviceCycles(), wavDeviceLateCycles());
    if (altered)
        printf("probe: %lld dry blocks\n", static_cast<long long>(alteredDryBlocks.load()));
    fflush(stdout);
    _exit(0);
}
