// Drives the audio side without the window, for the process-level tests.
//
//   audio_probe FILE START_BAR STOP_BAR SECONDS
//
// Runs the start-up playback thread over FILE (which learns totalFrames), sets
// objs as the views would, gives opuloid 0 the loop START_BAR..STOP_BAR, starts
// a playback thread for it, switches it on and plays for SECONDS; then prints
// "probe: done" and the recording device's cycle counters, and exits. The
// device is whatever DOVIMAR_AUDIO names.
#include "audio/device_wav.h"
#include "audio/playback.h"
#include "core/state.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <thread>

constexpr int kFramesPerBar = 25000;

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s FILE START_BAR STOP_BAR SECONDS\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    opuloid* voice = createFirstOpuloid();
    pthread_mutex_init(&curPosLock, nullptr);
    filename = argv[1];

    pthread_t startUp;
    pthread_create(&startUp, nullptr, macosx_play, const_cast<char*>(filename));
    pthread_join(startUp, nullptr);
    if (totalFrames == 0)
        return 1;
    objs = totalFrames / kFramesPerBar;

    voice->stBar = atoi(argv[2]);
    voice->stpBar = atoi(argv[3]);
    // No registration exists before this thread's, so switching on early is safe.
    voice->playing = true;
    startPlaybackThread(0);
    std::this_thread::sleep_for(std::chrono::duration<double>(atof(argv[4])));
    voice->playing = false;
    printf("probe: done, %" PRIu64 " cycles, %" PRIu64 " late\n", wavDeviceCycles(), wavDeviceLateCycles());
    fflush(stdout);
    _exit(0);
}
