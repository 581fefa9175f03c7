// SPDX-License-Identifier: GPL-3.0-or-later
// What the control benchmarks (OSC and MIDI to sound) share: their fixture, a
// steady level in every sample so that any block of the voice is heard; the
// device's cycle tap that stamps the first block with sound; the figures kept on standard output while the program's own lines go nowhere;
// and the main thread run as the window's idle handler runs it between
// frames.
#pragma once

#include "input/control_queue.h"
#include "output/device_cycle.h"

#include <sndfile.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

constexpr double kControlRefreshSeconds = 1 / 60.0; // the idle handler's wait without a request
constexpr float kControlLevel = 0.25f;              // every sample of the fixture

inline int controlFiguresOut = STDOUT_FILENO;
// Set by the measuring thread, read by the device's thread.
inline std::atomic<bool> controlArmed{false};
inline std::atomic<int64_t> controlHeardAt{0};   // steady_clock ticks of the first block with sound once armed

// The cycle tap (deviceSetCycleTap), on the device's thread: no allocation,
// no lock, no print.
inline void stampFirstSound(const float* samples, uint32_t bytes)
{
    if (!controlArmed.load() || controlHeardAt.load() != 0)
        return;
    const uint32_t count = bytes / sizeof(float);
    for (uint32_t k = 0; k < count; k++)
        if (samples[k] != 0) {
            controlHeardAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
            return;
        }
}

// Standard output from here on goes nowhere; figures keep the old one.
inline void keepStdoutForFigures()
{
    controlFiguresOut = dup(STDOUT_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, STDOUT_FILENO);
    close(nowhere);
}

inline void controlFigure(const char* name, double value)
{
    dprintf(controlFiguresOut, "%s %.2f\n", name, value);
}

// A float stereo WAV of seconds at rate, kControlLevel in every sample.
inline bool makeLevelFixture(const std::string& path, int rate, int seconds)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    const std::vector<float> samples(static_cast<size_t>(2) * rate * seconds, kControlLevel);
    const bool whole = sf_writef_float(file, samples.data(), static_cast<sf_count_t>(rate) * seconds) ==
                       static_cast<sf_count_t>(rate) * seconds;
    sf_close(file);
    return whole;
}

// What both benchmarks make before the program starts: DIR, the fixture in it
// (level.wav, seconds at rate), the program's data kept under DIR, and the
// figures on standard output. The fixture's path, or "" after a line on stderr.
inline std::string prepareControlRun(const std::string& dir, int rate, int seconds)
{
    keepStdoutForFigures();
    mkdir(dir.c_str(), 0755);
    const std::string sound = dir + "/level.wav";
    if (!makeLevelFixture(sound, rate, seconds)) {
        fprintf(stderr, "cannot write %s\n", sound.c_str());
        return "";
    }
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    return sound;
}

// The main thread as the idle handler runs it: waits on the control queue's
// eventfd with a display refresh's timeout, then serves the queue; until
// finished.
inline void serveControlLikeIdleHandler(const std::atomic<bool>& finished)
{
    const int wake = controlWakeDescriptor();
    const timespec refresh = {0, static_cast<long>(kControlRefreshSeconds * 1e9)};
    while (!finished) {
        pollfd wait = {wake, POLLIN, 0};
        ppoll(&wait, 1, &refresh, nullptr);
        serveControlRequests();
    }
}
