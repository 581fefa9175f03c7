// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the sound file from start to end, mixes each block to mono and feeds
// it to the beat detector; publishes the beats and onsets found so far a few
// times a second, and at the end the smoothed beat grid with its tempo.
#include "audio/beat_analysis.h"

#include "audio/beat_detector.h"
#include "audio/sound_file.h"
#include "core/state.h"

#include <pthread.h>
#include <sched.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

constexpr int kReadFrames = 4096;              // frames read at a time
constexpr int kBeatAnalysisNice = 15;          // below the window and the envelope analysis
constexpr auto kPublishEvery = std::chrono::milliseconds(250);

// This thread only: it runs when a core has nothing else to do, so that the
// playback threads' wraps and the window never wait for it; where the system
// refuses that, at a low nice value (Linux keeps one per thread).
static void lowerPriority()
{
    sched_param param = {};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kBeatAnalysisNice);
}

// A frame the detector reports outside the file, or not after the one before
// it, is dropped.
static bool keep(std::vector<int64_t>* frames, int64_t frame, int64_t fileFrames)
{
    if (frame < 0 || frame > fileFrames)
        return false;
    if (!frames->empty() && frame <= frames->back())
        return false;
    frames->push_back(frame);
    return true;
}

// Moves what the detector found into the analysis, emptying found.
static void keepFound(BeatsFound* found, BeatAnalysis* analysis, std::vector<float>* strengths)
{
    for (int64_t frame : found->beats)
        keep(&analysis->beats, frame, analysis->frames);
    for (size_t k = 0; k < found->onsets.size(); k++)
        if (keep(&analysis->onsets, found->onsets[k], analysis->frames))
            strengths->push_back(found->strengths[k]);
    found->beats.clear();
    found->onsets.clear();
    found->strengths.clear();
}

bool analyseBeats(const char* path)
{
    SF_INFO info = {};
    SNDFILE* file = openSoundFile(path, &info);
    if (file == nullptr)
        return false;
    if (info.channels < 1 || info.frames <= 0) {
        closeSoundFile(file);
        return false;
    }
    std::string error;
    BeatDetector* detector = beatDetectorOpen(info.samplerate, &error);
    if (detector == nullptr) {
        printf("Dovimar: no beat analysis of %s: %s\n", path, error.c_str());
        closeSoundFile(file);
        return false;
    }
    BeatAnalysis analysis;
    analysis.sampleRate = info.samplerate;
    analysis.frames = info.frames;
    publishBeatAnalysis(analysis);

    std::vector<float> block(static_cast<size_t>(kReadFrames) * info.channels);
    std::vector<float> mono(kReadFrames);
    BeatsFound found;
    std::vector<float> strengths;   // of analysis.onsets, for the grid
    auto lastPublished = std::chrono::steady_clock::now();
    for (int64_t at = 0; at < info.frames;) {
        const sf_count_t got = sf_readf_float(file, block.data(), kReadFrames);
        if (got <= 0)   // a short file: what it lacks is not analysed
            break;
        for (sf_count_t k = 0; k < got; k++) {
            float sum = 0;
            for (int c = 0; c < info.channels; c++)
                sum += block[static_cast<size_t>(k) * info.channels + c];
            mono[k] = sum / static_cast<float>(info.channels);
        }
        beatDetectorFeed(detector, mono.data(), static_cast<int>(got), &found);
        keepFound(&found, &analysis, &strengths);
        at += got;
        analysis.framesDone = std::min<int64_t>(at, info.frames);
        const auto now = std::chrono::steady_clock::now();
        if (now - lastPublished >= kPublishEvery) {
            publishBeatAnalysis(analysis);
            lastPublished = now;
        }
    }
    beatDetectorFeed(detector, nullptr, 0, &found);
    keepFound(&found, &analysis, &strengths);
    analysis.confidence = beatDetectorConfidence(detector);
    beatDetectorClose(detector);
    closeSoundFile(file);

    const int beatsFound = static_cast<int>(analysis.beats.size());
    int taken = 0;
    analysis.beats = beatGrid(analysis.beats, analysis.onsets, strengths, analysis.sampleRate, analysis.frames, &taken);
    analysis.steady = beatsAreSteady(analysis.beats, beatsFound, taken, analysis.confidence);
    analysis.bpm = analysis.steady ? tempoOfBeats(analysis.beats, analysis.sampleRate) : 0;
    // Beats that are not steady mean nothing: none are shown or snapped to.
    if (!analysis.steady)
        analysis.beats.clear();
    analysis.framesDone = analysis.frames;
    analysis.complete = true;
    publishBeatAnalysis(analysis);
    return true;
}

int64_t zeroCrossingNear(const char* path, int64_t frame, int64_t reach)
{
    SF_INFO info = {};
    SNDFILE* file = openSoundFile(path, &info);
    if (file == nullptr)
        return -1;
    const int64_t first = std::max<int64_t>(0, frame - reach - 1);
    const int64_t end = std::min<int64_t>(info.frames, frame + reach + 1);
    std::vector<float> samples(static_cast<size_t>(std::max<int64_t>(0, end - first)) * std::max(1, info.channels));
    sf_count_t got = 0;
    if (end > first && sf_seek(file, first, SEEK_SET) >= 0)
        got = sf_readf_float(file, samples.data(), end - first);
    closeSoundFile(file);
    int64_t best = -1;
    float previous = 0;
    for (int64_t k = 0; k < got; k++) {
        float sum = 0;
        for (int c = 0; c < info.channels; c++)
            sum += samples[static_cast<size_t>(k) * info.channels + c];
        // A crossing at frame f: f's sample and the one before it differ in
        // sign, or f's is exactly 0.
        const int64_t at = first + k;
        const bool crosses = sum == 0 || (k > 0 && (sum > 0) != (previous > 0) && previous != 0);
        previous = sum;
        if (!crosses || std::llabs(at - frame) > reach)
            continue;
        if (best < 0 || std::llabs(at - frame) < std::llabs(best - frame))
            best = at;
    }
    return best;
}

ZeroCrossingFinder zeroCrossingFinder(const char* path)
{
    return [path](int64_t frame, int64_t reach) { return zeroCrossingNear(path, frame, reach); };
}

void startBeatAnalysis(const char* path)
{
    static std::atomic<bool> started{false};
    if (path == nullptr || started.exchange(true))
        return;
    std::thread([path] {
        lowerPriority();
        SF_INFO info = {};
        if (SNDFILE* file = openSoundFile(path, &info))
            closeSoundFile(file);
        const std::shared_ptr<const BeatAnalysis> known = beatAnalysis();
        const bool haveIt = known != nullptr && known->complete && known->frames == info.frames;
        if (!haveIt && !analyseBeats(path))
            return;
        snapHeldLoops(totalFrames, zeroCrossingFinder(path));
    }).detach();
}
