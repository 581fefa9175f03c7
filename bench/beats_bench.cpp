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
#include "bench/file_bench.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

constexpr int kRate = 44100;
constexpr int kRepetitions = 3;
constexpr double kPatternSeconds = 60;   // the pattern written again and again

// The drum pattern written again and again to frames frames.
static bool makeFile(const std::string& path, int format, int64_t frames)
{
    DrumPattern pattern;
    pattern.bpm = 120;
    pattern.seconds = kPatternSeconds;
    const GeneratedMusic music = drumPattern(pattern);
    const int64_t patternFrames = static_cast<int64_t>(music.samples.size() / 2);
    auto repeated = [&music](float* block, int64_t, int64_t count) {
        std::copy_n(music.samples.begin(), 2 * count, block);
    };
    return writeSoundFileOrSay<float>(path, format, kRate, 2, frames, patternFrames, repeated);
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
    TimedRuns runs;
    const long peakBefore = peakKilobytes();
    for (int r = 0; r < kRepetitions; r++) {
        forgetBeatAnalysis();
        if (!runs.time([&path] {
                return analyseBeats(path.c_str()) && beatAnalysis() != nullptr && beatAnalysis()->complete;
            })) {
            fprintf(stderr, "the beat analysis of %s failed\n", path.c_str());
            return false;
        }
        fprintf(stderr, "beats of %s: %.2f s, %.2f s of CPU, %.1f BPM, %zu beats\n", path.c_str(),
                runs.seconds.back(), runs.cpuSeconds.back(), beatAnalysis()->bpm, beatAnalysis()->beats.size());
    }
    printTimedRuns(name, runs);
    printf("%s_peak_growth_mb %.1f\n", name.c_str(), (peakKilobytes() - peakBefore) / 1024.0);
    return true;
}

int main(int argc, char** argv)
{
    std::string dir;
    bool quick;
    if (!benchArguments(argc, argv, "beats_bench", &dir, &quick))
        return 2;
    const std::string shortPath = dir + "/5min.wav", longPath = dir + "/180min.flac";
    const int64_t shortFrames = int64_t{kRate} * 60 * 5, longFrames = int64_t{kRate} * 60 * 180;
    if (!haveOrMake(shortPath, shortFrames, "",
                    [&] { return makeFile(shortPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, shortFrames); }) ||
        !measure(shortPath, "analysis.beats.5min.s"))
        return 1;
    if (quick)
        return 0;
    if (!haveOrMake(longPath, longFrames, " (some minutes)",
                    [&] { return makeFile(longPath, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, longFrames); }))
        return 1;
    return measure(longPath, "analysis.beats.3h_flac.s") ? 0 : 1;
}
