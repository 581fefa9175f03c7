// SPDX-License-Identifier: GPL-3.0-or-later
// Seconds the beat analysis takes, from the call to its complete result: a
// 5-minute drum pattern (WAV) and the 3-hour FLAC (44.1 kHz, stereo, 16-bit;
// the same drums over and over), each the median of a few runs with the
// fastest and slowest, with the analysis's CPU time and the growth of the
// process's peak memory while it ran (the 3-hour file is read in small blocks,
// never held). The files are made once in the given directory and kept.
//
// Prints only "name value" lines on stdout; progress goes to stderr.
//
// usage: beats_bench DIR [--quick]      (--quick: the 5-minute file alone)
#include "audio/beat_analysis.h"
#include "core/beats.h"
#include "tests/beat_fixtures.h"

#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

constexpr int kRate = 44100;
constexpr int kRepetitions = 3;
constexpr double kPatternSeconds = 60;   // the pattern written again and again

static bool haveFile(const std::string& path, int64_t frames)
{
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return false;
    sf_close(file);
    return info.frames == frames;
}

static bool makeFile(const std::string& path, int format, int64_t frames)
{
    DrumPattern pattern;
    pattern.bpm = 120;
    pattern.seconds = kPatternSeconds;
    const GeneratedMusic music = drumPattern(pattern);
    const int64_t patternFrames = static_cast<int64_t>(music.samples.size() / 2);
    SF_INFO info = {};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        fprintf(stderr, "cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    for (int64_t at = 0; at < frames; at += patternFrames) {
        const int64_t count = std::min(patternFrames, frames - at);
        if (sf_writef_float(file, music.samples.data(), count) != count) {
            fprintf(stderr, "cannot write %s: %s\n", path.c_str(), sf_strerror(file));
            sf_close(file);
            return false;
        }
    }
    sf_close(file);
    return true;
}

static double processCpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

static long peakKilobytes()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs the analysis of path a few times and prints its figures under name.
static bool measure(const std::string& path, const std::string& name)
{
    std::vector<double> seconds, cpuSeconds;
    const long peakBefore = peakKilobytes();
    for (int r = 0; r < kRepetitions; r++) {
        forgetBeatAnalysis();
        const double cpuBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (!analyseBeats(path.c_str()) || beatAnalysis() == nullptr || !beatAnalysis()->complete) {
            fprintf(stderr, "the beat analysis of %s failed\n", path.c_str());
            return false;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        seconds.push_back(elapsed.count());
        cpuSeconds.push_back(processCpuSeconds() - cpuBefore);
        fprintf(stderr, "beats of %s: %.2f s, %.2f s of CPU, %.1f BPM, %zu beats\n", path.c_str(), elapsed.count(),
                cpuSeconds.back(), beatAnalysis()->bpm, beatAnalysis()->beats.size());
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(cpuSeconds.begin(), cpuSeconds.end());
    printf("%s %.2f\n%s_fastest %.2f\n%s_slowest %.2f\n%s_cpu %.2f\n", name.c_str(), seconds[seconds.size() / 2],
           name.c_str(), seconds.front(), name.c_str(), seconds.back(), name.c_str(),
           cpuSeconds[cpuSeconds.size() / 2]);
    printf("%s_peak_growth_mb %.1f\n", name.c_str(), (peakKilobytes() - peakBefore) / 1024.0);
    return true;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: beats_bench DIR [--quick]\n");
        return 2;
    }
    const bool quick = argc > 2 && strcmp(argv[2], "--quick") == 0;
    const std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);
    const std::string shortPath = dir + "/5min.wav", longPath = dir + "/180min.flac";
    const int64_t shortFrames = int64_t{kRate} * 60 * 5, longFrames = int64_t{kRate} * 60 * 180;
    if (!haveFile(shortPath, shortFrames)) {
        fprintf(stderr, "making %s\n", shortPath.c_str());
        if (!makeFile(shortPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, shortFrames))
            return 1;
    }
    if (!measure(shortPath, "analysis.beats.5min.s"))
        return 1;
    if (quick)
        return 0;
    if (!haveFile(longPath, longFrames)) {
        fprintf(stderr, "making %s (some minutes)\n", longPath.c_str());
        if (!makeFile(longPath, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, longFrames))
            return 1;
    }
    return measure(longPath, "analysis.beats.3h_flac.s") ? 0 : 1;
}
