// SPDX-License-Identifier: GPL-3.0-or-later
// Seconds the loudness envelope of a 3-hour FLAC (44.1 kHz, stereo, 16-bit)
// takes, from the call to its complete envelope: the median of a few runs,
// with the slowest and fastest. The file is made once in the given directory
// (about a minute) and kept for later runs.
//
// Prints only "name value" lines on stdout; progress goes to stderr.
//
// usage: analysis_bench DIR [--quick]      (--quick: a 20-minute file, read the same way)
#include "audio/decoded.h"
#include "audio/envelope_analysis.h"
#include "core/envelope.h"
#include "bench/file_bench.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr int kRate = 44100;
constexpr int kRepetitions = 3;
constexpr int kWriteFrames = 1 << 16;   // frames written at a time

// A chord whose loudness swells and falls over minutes, over a little noise,
// so that the encoder has real work (a pure tone would compress to nothing).
static bool makeFile(const std::string& path, int64_t frames)
{
    uint32_t noise = 12345;
    auto swellingChord = [&noise](float* block, int64_t firstFrame, int64_t count) {
        for (int64_t k = 0; k < count; k++) {
            const double t = static_cast<double>(firstFrame + k) / kRate;
            const double swell = 0.5 + 0.45 * std::sin(2 * M_PI * t / 240);
            noise = noise * 1664525u + 1013904223u;
            const double hiss = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.02;
            const double chord = std::sin(2 * M_PI * 220 * t) + 0.5 * std::sin(2 * M_PI * 277.2 * t) +
                                 0.4 * std::sin(2 * M_PI * 329.6 * t);
            block[2 * k] = static_cast<float>(0.4 * swell * chord + hiss);
            block[2 * k + 1] = static_cast<float>(0.4 * swell * chord - hiss);
        }
    };
    return writeSoundFileOrSay<float>(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kRate, 2, frames, kWriteFrames,
                                      swellingChord);
}

int main(int argc, char** argv)
{
    std::string dir;
    bool quick;
    if (!benchArguments(argc, argv, "analysis_bench", &dir, &quick))
        return 2;
    const int minutes = quick ? 20 : 180;
    const int64_t frames = int64_t{kRate} * 60 * minutes;
    const std::string path = dir + "/" + std::to_string(minutes) + "min.flac";
    if (!haveOrMake(path, frames, "", [&path, frames] { return makeFile(path, frames); }))
        return 1;

    // The short file would fit in memory; read it from disk as the 3-hour one is.
    decodeLimitBytes = std::min<int64_t>(decodeLimitBytes, frames * 2 * sizeof(float) - 1);
    TimedRuns runs;
    for (int r = 0; r < kRepetitions; r++) {
        envelopeForget();
        if (!runs.time([&path] { return analyseEnvelope(path.c_str()) && envelopeComplete(); })) {
            fprintf(stderr, "the analysis of %s failed\n", path.c_str());
            return 1;
        }
        fprintf(stderr, "envelope of %s: %.2f s, %.2f s of CPU\n", path.c_str(), runs.seconds.back(),
                runs.cpuSeconds.back());
    }
    printTimedRuns(quick ? "analysis.envelope.20min_flac.s" : "analysis.envelope.3h_flac.s", runs);
    return 0;
}
