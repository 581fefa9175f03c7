// SPDX-License-Identifier: GPL-3.0-or-later
// Soak: sixteen voices playing through the recording device for a long run
// while the real window draws the all view, where every stack bounces.
//
//   soak_driver SOUND_FILE SECONDS
//
// The voices get their loops the way a playback thread takes them up: bars
// on the opuloids, then one thread over the file. Prints on stderr the device
// cycles run and how many were late, then exits 0.
#include "app/setup.h"
#include "output/device_wav.h"
#include "audio/playback.h"
#include "core/bars.h"
#include "core/state.h"

#include <GL/glut.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <thread>

constexpr int kVoices = 16;
constexpr int kStartUpWaitMillis = 20000;

static uint64_t cyclesAtStart = 0, lateAtStart = 0;

static void endSoak(int)
{
    fprintf(stderr, "soak: %d voices, %" PRIu64 " device cycles, %" PRIu64 " late (%" PRIu64 " and %" PRIu64
                    " since the voices started)\n",
            kVoices, wavDeviceCycles(), wavDeviceLateCycles(), wavDeviceCycles() - cyclesAtStart,
            wavDeviceLateCycles() - lateAtStart);
    fflush(stderr);
    // Playback threads never end; the process ends as the window system would end it.
    _exit(0);
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s SOUND_FILE SECONDS\n", argv[0]);
        return 2;
    }
    startUp(argv[1]);
    for (int waited = 0; totalFrames == 0; waited += 10) {
        if (waited > kStartUpWaitMillis) {
            fprintf(stderr, "soak: FAIL the start-up thread never set totalFrames\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    setupWindow(&argc, argv);

    // Loops of different lengths over the file, each inside it with room for
    // the last block that reaches past the loop end.
    const int bars = barsForFrames(totalFrames);
    while (opuloidCount() < kVoices)
        createAddedOpuloid();
    for (int i = 0; i < kVoices; i++) {
        opuloidAt(i)->stBar = i % (bars - 2);
        opuloidAt(i)->stpBar = i % (bars - 2) + 1 + i % 2;
    }
    selected = false;
    solo = false;
    cyclesAtStart = wavDeviceCycles();
    lateAtStart = wavDeviceLateCycles();
    for (int i = 0; i < kVoices; i++)
        opuloidAt(i)->playing = true;
    curThread++;
    startPlaybackThread(curThread);
    fprintf(stderr, "soak: voices started\n");

    glutTimerFunc(static_cast<unsigned>(atof(argv[2]) * 1000), endSoak, 0);
    glutMainLoop();
    return 1;
}
