// SPDX-License-Identifier: GPL-3.0-or-later
// The offline render (see session_render.h).
#include "session/session_render.h"

#include "audio/altered.h"
#include "audio/mixer.h"
#include "audio/play_source.h"
#include "audio/playback.h"
#include "audio/sound_file.h"
#include "core/bars.h"
#include "core/state.h"
#include "render/scene_math.h"
#include "session/session_state.h"
#include "sync/internal_source.h"
#include "sync/sync.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

constexpr int kProgressWidth = 40;                  // characters of the bar
constexpr double kMaxRenderSeconds = 24.0 * 3600;

void showRenderProgress(bool terminal, int64_t done, int64_t total, int* shown)
{
    if (!terminal)
        return;
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    if (percent == *shown)
        return;
    *shown = percent;
    const int filled = percent * kProgressWidth / 100;
    fprintf(stderr, "\rRendering [%s%s] %3d%%", std::string(filled, '#').c_str(),
            std::string(kProgressWidth - filled, '.').c_str(), percent);
    fflush(stderr);
}

// The offline play: one per process, on the main thread.
static play_context play;
static int playRate = 0;
static int64_t playedFrames = 0;     // frames of sound made so far
static int64_t stepsTaken = 0;       // animation steps taken so far
static std::vector<float> cycleOut;  // the callback's output buffer, one cycle

bool beginOfflinePlay(const Session& session, const std::string& sound, int* rate)
{
    setUpSharedState();
    filename = sound.c_str();
    play.file = openSoundFile(sound.c_str(), &play.fileInfo);
    if (play.file == nullptr) {
        printf("%s\n", soundFileError());
        return false;
    }
    if (play.fileInfo.channels < 1 || play.fileInfo.channels > 2) {
        printf("Error : channels = %d.\n", play.fileInfo.channels);
        return false;
    }
    playRate = play.fileInfo.samplerate;
    publishSoundFile(sound.c_str(), play.fileInfo);
    // A compressed file's decode is waited for; a file too large for memory
    // is read from disk by the callback.
    openPlaySource(sound.c_str(), &play, PlayPace::offline);

    applySession(session);
    // Locked voices follow the internal clock at the saved tempo, its beat 0
    // at the first frame, whatever mode the session was saved in: the time
    // is the render's own frame count, so every render is the same.
    chooseInternalTempo(session.syncTempo);
    startInternalClockAt(0);
    deviceSetCycleHeard(0);
    syncMomentHeardAt(0);
    computeLoopPoints(sound.c_str());
    cycleOut.assign(static_cast<size_t>(kFramesPerCycle) * kOutputChannels, 0.0f);
    *rate = playRate;
    return true;
}

void playOfflineCycle(float* cycle, const std::function<void(int64_t step)>& step)
{
    // Animation step k falls on frame k * rate / 60 of the sound.
    while (stepsTaken * playRate / kRenderStepsPerSecond <= playedFrames)
        step(stepsTaken++);
    // Voices at their own speed, tempo or pitch: the worker's fill step run
    // here in place, so their rings hold the next cycle before the callback
    // reads them, and the render stays the same every time.
    adoptDecodedSound(&play);
    const BlockSource blocks = sourceForThisCall(&play);
    renderAlteredVoices({readThroughBlockSource, const_cast<BlockSource*>(&blocks)}, playRate, kAlteredLeadFrames);
    // The device hands each cycle over holding silence, heard at its frame count.
    std::fill(cycleOut.begin(), cycleOut.end(), 0.0f);
    deviceSetCycleHeard(playedFrames * 1000000 / playRate);
    OutputBufferList list = {1, {{kOutputChannels, kCycleBytes, cycleOut.data()}}};
    macosx_audio_out_callback(0, nullptr, nullptr, nullptr, &list, nullptr, &play);
    // The supervising loop's wraps, which the callback wakes between cycles.
    wrapLoopEnds();
    std::copy(cycleOut.begin(), cycleOut.end(), cycle);
    playedFrames += kFramesPerCycle;
}

int renderSession(const Session& session, const std::string& sound, double seconds, const std::string& out)
{
    if (!(seconds > 0) || seconds > kMaxRenderSeconds) {
        printf("Dovimar: cannot render %g seconds: give a length above 0 and up to %g\n", seconds, kMaxRenderSeconds);
        return 1;
    }
    int rate;
    if (!beginOfflinePlay(session, sound, &rate))
        return 1;

    // Written under a temporary name and renamed once whole.
    const std::string partial = out + ".part";
    SF_INFO outInfo = {};
    outInfo.samplerate = rate;
    outInfo.channels = kOutputChannels;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* output = sf_open(partial.c_str(), SFM_WRITE, &outInfo);
    if (output == nullptr) {
        printf("Dovimar: cannot write %s: %s\n", out.c_str(), sf_strerror(nullptr));
        return 1;
    }
    // libsndfile's PEAK chunk of a float file carries the time of writing:
    // without it two renders of one session are the same file, byte for byte.
    sf_command(output, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    const auto began = std::chrono::steady_clock::now();
    const bool terminal = isatty(STDERR_FILENO) == 1;
    const int64_t total = std::llround(seconds * rate);
    std::vector<float> cycle(kFramesPerCycle * kOutputChannels);
    int shown = -1;
    bool written = true;
    for (int64_t done = 0; done < total; done += kFramesPerCycle) {
        playOfflineCycle(cycle.data(), [](int64_t) { stepUnseenFrame(); });
        const sf_count_t frames = std::min<int64_t>(kFramesPerCycle, total - done);
        if (sf_writef_float(output, cycle.data(), frames) != frames) {
            written = false;
            break;
        }
        showRenderProgress(terminal, done + frames, total, &shown);
    }
    const std::string failure = written ? "" : sf_strerror(output);
    if (sf_close(output) != 0 && written)
        written = false;
    if (!written || rename(partial.c_str(), out.c_str()) != 0) {
        printf("Dovimar: cannot write %s: %s\n", out.c_str(), failure.empty() ? strerror(errno) : failure.c_str());
        unlink(partial.c_str());
        return 1;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (terminal)
        fprintf(stderr, "\n");
    fprintf(stderr, "Rendered %.3f s of sound to %s in %.3f s (%.0f times real time)\n",
            static_cast<double>(total) / rate, out.c_str(), took, took > 0 ? total / (rate * took) : 0.0);
    return 0;
}

static_assert(kRenderCycleFrames == kFramesPerCycle, "the render's cycle is the device's");
