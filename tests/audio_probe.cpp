// Drives the audio side without the window, for the process-level tests.
//
//   audio_probe FILE START_BAR STOP_BAR SECONDS [seamless] [speed=X] [tempo=X] [pitch=X]
//
// Gives opuloid 0 the loop START_BAR..STOP_BAR and switches it on before
// starting up as the program does, so that the start-up playback thread
// itself takes the loop up (it learns the file's length and bar count first);
// plays for SECONDS, then prints "probe: done" and the recording device's
// cycle counters, and exits. The device is whatever DOVIMAR_AUDIO names.
// "seamless" switches seamless looping on before the loop starts; speed=,
// tempo= and pitch= give the voice its own (a ratio, a ratio, semitones), and
// the blocks its ring ran dry are printed at the end.
#include "app/setup.h"
#include "audio/altered.h"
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
    opuloid* voice = argc >= 5 ? createFirstOpuloid() : nullptr;
    bool altered = false, usage = argc < 5;
    for (int a = 5; a < argc && !usage; a++) {
        const std::string option = argv[a];
        const double value = atof(option.c_str() + option.find('=') + 1);
        if (option == "seamless")
            seamless = true;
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
        fprintf(stderr, "usage: %s FILE START_BAR STOP_BAR SECONDS [seamless] [speed=X] [tempo=X] [pitch=X]\n",
                argv[0]);
        return 2;
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    voice->stBar = atoi(argv[2]);
    voice->stpBar = atoi(argv[3]);
    // No registration exists before this thread's, so switching on early is safe.
    voice->playing = true;
    startUp(argv[1]);
    if (altered)
        startAlteredWorker();
    std::this_thread::sleep_for(std::chrono::duration<double>(atof(argv[4])));
    voice->playing = false;
    printf("probe: done, %" PRIu64 " cycles, %" PRIu64 " late\n", wavDeviceCycles(), wavDeviceLateCycles());
    if (altered)
        printf("probe: %lld dry blocks\n", static_cast<long long>(alteredDryBlocks.load()));
    fflush(stdout);
    _exit(0);
}
