// Drives the audio side without the window, for the process-level tests.
//
//   audio_probe FILE START_BAR STOP_BAR SECONDS [seamless]
//
// Gives opuloid 0 the loop START_BAR..STOP_BAR and switches it on before
// starting up as the program does, so that the start-up playback thread
// itself takes the loop up (it learns the file's length and bar count first);
// plays for SECONDS, then prints the JACK client's counters (with
// DOVIMAR_AUDIO=jack), "probe: done" and the recording device's cycle
// counters, and exits. The device is whatever DOVIMAR_AUDIO names.
// "seamless" switches seamless looping on before the loop starts.
#include "app/setup.h"
#include "output/device_jack.h"
#include "output/device_wav.h"
#include "audio/playback.h"
#include "core/state.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 5 && !(argc == 6 && std::string(argv[5]) == "seamless")) {
        fprintf(stderr, "usage: %s FILE START_BAR STOP_BAR SECONDS [seamless]\n", argv[0]);
        return 2;
    }
    seamless = argc == 6;
    setvbuf(stdout, nullptr, _IONBF, 0);
    opuloid* voice = createFirstOpuloid();
    voice->stBar = atoi(argv[2]);
    voice->stpBar = atoi(argv[3]);
    // No registration exists before this thread's, so switching on early is safe.
    voice->playing = true;
    startUp(argv[1]);
    std::this_thread::sleep_for(std::chrono::duration<double>(atof(argv[4])));
    voice->playing = false;
    const char* device = getenv("DOVIMAR_AUDIO");
    if (device != nullptr && std::string(device) == "jack") {
        const JackDeviceCounters jack = jackDeviceCounters();
        printf("probe: jack %" PRIu64 " process calls, %" PRIu64 " underruns, period %u, rate %.0f\n",
               jack.processCalls, jack.underruns, jack.period, jack.serverRate);
    }
    printf("probe: done, %" PRIu64 " cycles, %" PRIu64 " late\n", wavDeviceCycles(), wavDeviceLateCycles());
    fflush(stdout);
    _exit(0);
}
