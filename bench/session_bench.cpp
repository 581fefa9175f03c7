// SPDX-License-Identifier: GPL-3.0-or-later
// Sessions: what one save costs, and how fast a session renders offline.
//
//   session.save.ms                 one save of a 16-voice session (JSON, write, fsync, rename,
//                                   fsync of the folder), on the saver thread: median of the saves
//   session.save.worst_ms           the slowest of them
//   session.snapshot.main_ms        what the main thread pays for it: the state taken and compared
//                                   with the last one (median), beside the 16.7 ms of a frame at 60 Hz
//   render.offline.x_realtime       seconds of sound rendered per second of time, a 4-voice session
//                                   over a 3-minute WAV in the all view, solo off: median of the renders
//   render.offline.x_realtime_lowest, _highest
//   session.save.cpu_ms, render.offline.x_realtime_cpu   the same by the thread's own CPU time,
//                                   apart from the time others had the shared processors
//
// Prints only "name value" lines on stdout; progress goes to stderr.
//
// usage: session_bench DIR
#include "app/setup.h"
#include "core/bars.h"
#include "core/state.h"
#include "session/session.h"
#include "session/session_render.h"
#include "session/session_state.h"
#include "session/session_store.h"
#include "tests/support/measure.h"
#include "tests/support/sound_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

constexpr int kRate = 44100;
constexpr int64_t kFileFrames = 180LL * kRate;   // 3 minutes
constexpr int kWriteFrames = 1 << 16;
constexpr int kSaves = 60;
constexpr int kSaveVoices = 16;
constexpr int kSnapshots = 2000;
constexpr int kRenders = 5;
constexpr double kRenderSeconds = 60.0;
constexpr double kFrameMillis = 1000.0 / 60;

using Clock = std::chrono::steady_clock;

static double millisSince(Clock::time_point began)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

// CPU time of the calling thread, milliseconds: the machine is shared, so the
// wall clock also counts the time others had the processors.
static double threadCpuMillis()
{
    return 1000 * threadCpuSeconds();
}

// A tone over a little noise, 16-bit stereo WAV.
static bool makeFile(const std::string& path)
{
    uint32_t noise = 12345;
    auto tones = [&noise](float* block, int64_t firstFrame, int64_t count) {
        for (int64_t k = 0; k < count; k++) {
            const double t = static_cast<double>(firstFrame + k) / kRate;
            noise = noise * 1664525u + 1013904223u;
            const double hiss = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.02;
            block[2 * k] = static_cast<float>(0.4 * std::sin(2 * M_PI * 220 * t) + hiss);
            block[2 * k + 1] = static_cast<float>(0.4 * std::sin(2 * M_PI * 330 * t) - hiss);
        }
    };
    return writeSoundFileOrSay<float>(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, kFileFrames, kWriteFrames, tones);
}

static SessionVoice loopVoice(int startBar, int stopBar, int64_t frames)
{
    const int64_t bars = frames / kFramesPerBar;
    SessionVoice voice;
    voice.startBar = startBar;
    voice.stopBar = stopBar;
    voice.startFrame = startBar * frames / bars;
    voice.endFrame = stopBar * frames / bars;
    voice.playing = true;
    return voice;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);
    const std::string sound = dir + "/three-minutes.wav";
    struct stat status;
    if (stat(sound.c_str(), &status) != 0 && !makeFile(sound))
        return 1;
    Session session;
    std::string why;
    if (!soundKeyOf(sound, &session.sound, &why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    session.soundPath = sound;
    session.savedAt = sessionClock();
    const int64_t frames = session.sound.frames;

    // ---- Saves.
    for (int i = 0; i < kSaveVoices; i++)
        session.voices.push_back(loopVoice(i * 10, i * 10 + 7, frames));
    std::vector<double> saves, saveCpu;
    for (int n = 0; n < kSaves; n++) {
        const Clock::time_point began = Clock::now();
        const double cpuBefore = threadCpuMillis();
        if (!writeSessionFile(dir + "/sessions/bench.json", session, &why)) {
            fprintf(stderr, "save failed: %s\n", why.c_str());
            return 1;
        }
        saves.push_back(millisSince(began));
        saveCpu.push_back(threadCpuMillis() - cpuBefore);
    }
    printf("session.save.ms %.3f\n", median(saves));
    printf("session.save.worst_ms %.3f\n", *std::max_element(saves.begin(), saves.end()));
    printf("session.save.cpu_ms %.3f\n", median(saveCpu));

    // ---- The main thread's part: the state taken and compared, 16 opuloids.
    startUp(nullptr);
    applySession(session);
    Session last = captureSession(session.sound, sound);
    std::vector<double> snapshots;
    for (int n = 0; n < kSnapshots; n++) {
        const Clock::time_point began = Clock::now();
        Session now = captureSession(session.sound, sound);
        const bool changed = !(now == last);
        last = std::move(now);
        snapshots.push_back(millisSince(began));
        if (changed)
            fprintf(stderr, "the state changed by itself\n");
    }
    const double snapshot = median(snapshots);
    printf("session.snapshot.main_ms %.4f\n", snapshot);
    fprintf(stderr, "a snapshot is %.5f of a 60 Hz frame\n", snapshot / kFrameMillis);

    // ---- Renders: 4 voices, the all view, solo off.
    Session four = session;
    four.voices = {loopVoice(10, 14, frames), loopVoice(40, 52, frames), loopVoice(100, 101, frames),
                   loopVoice(200, 230, frames)};
    four.solo = false;
    four.singleView = false;
    const std::string sessionPath = dir + "/four-voices.json";
    writeSessionFile(sessionPath, four, &why);
    std::vector<double> speeds, cpuSpeeds;
    for (int n = 0; n < kRenders; n++) {
        const Clock::time_point began = Clock::now();
        const double cpuBefore = threadCpuMillis();
        if (renderSession(four, sound, kRenderSeconds, dir + "/render.wav") != 0)
            return 1;
        speeds.push_back(kRenderSeconds * 1000 / millisSince(began));
        cpuSpeeds.push_back(kRenderSeconds * 1000 / (threadCpuMillis() - cpuBefore));
    }
    printf("render.offline.x_realtime %.1f\n", median(speeds));
    printf("render.offline.x_realtime_lowest %.1f\n", *std::min_element(speeds.begin(), speeds.end()));
    printf("render.offline.x_realtime_highest %.1f\n", *std::max_element(speeds.begin(), speeds.end()));
    printf("render.offline.x_realtime_cpu %.1f\n", median(cpuSpeeds));
    return 0;
}
