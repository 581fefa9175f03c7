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

#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

constexpr int kRate = 44100;
constexpr int kRepetitions = 3;
constexpr int kWriteFrames = 1 << 16;   // frames written at a time

// A chord whose loudness swells and falls over minutes, over a little noise,
// so that the encoder has real work (a pure tone would compress to nothing).
static bool makeFile(const std::string& path, int64_t frames)
{
    SF_INFO info = {};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        fprintf(stderr, "cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    std::vector<float> block(2 * kWriteFrames);
    uint32_t noise = 12345;
    for (int64_t at = 0; at < frames; at += kWriteFrames) {
        const int64_t count = std::min<int64_t>(kWriteFrames, frames - at);
        for (int64_t k = 0; k < count; k++) {
            const double t = static_cast<double>(at + k) / kRate;
            const double swell = 0.5 + 0.45 * std::sin(2 * M_PI * t / 240);
            noise = noise * 1664525u + 1013904223u;
            const double hiss = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.02;
            const double chord = std::sin(2 * M_PI * 220 * t) + 0.5 * std::sin(2 * M_PI * 277.2 * t) +
                                 0.4 * std::sin(2 * M_PI * 329.6 * t);
            block[2 * k] = static_cast<float>(0.4 * swell * chord + hiss);
            block[2 * k + 1] = static_cast<float>(0.4 * swell * chord - hiss);
        }
        if (sf_writef_float(file, block.data(), count) != count) {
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

static bool haveFile(const std::string& path, int64_t frames)
{
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return false;
    sf_close(file);
    return info.frames == frames;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: analysis_bench DIR [--quick]\n");
        return 2;
    }
    const bool quick = argc > 2 && strcmp(argv[2], "--quick") == 0;
    const std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);
    const int minutes = quick ? 20 : 180;
    const int64_t frames = int64_t{kRate} * 60 * minutes;
    const std::string path = dir + "/" + std::to_string(minutes) + "min.flac";
    if (!haveFile(path, frames)) {
        fprintf(stderr, "making %s\n", path.c_str());
        if (!makeFile(path, frames))
            return 1;
    }

    // The short file would fit in memory; read it from disk as the 3-hour one is.
    decodeLimitBytes = std::min<int64_t>(decodeLimitBytes, frames * 2 * sizeof(float) - 1);
    std::vector<double> seconds, cpuSeconds;
    for (int r = 0; r < kRepetitions; r++) {
        envelopeForget();
        const double cpuBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (!analyseEnvelope(path.c_str()) || !envelopeComplete()) {
            fprintf(stderr, "the analysis of %s failed\n", path.c_str());
            return 1;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        seconds.push_back(elapsed.count());
        cpuSeconds.push_back(processCpuSeconds() - cpuBefore);
        fprintf(stderr, "envelope of %s: %.2f s, %.2f s of CPU\n", path.c_str(), elapsed.count(), cpuSeconds.back());
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(cpuSeconds.begin(), cpuSeconds.end());
    const std::string name = quick ? "analysis.envelope.20min_flac.s" : "analysis.envelope.3h_flac.s";
    printf("%s %.2f\n%s_fastest %.2f\n%s_slowest %.2f\n", name.c_str(), seconds[seconds.size() / 2], name.c_str(),
           seconds.front(), name.c_str(), seconds.back());
    // CPU time over all the analysis threads: on a busy machine the wall time
    // above waits for the other work; this is what the analysis itself costs.
    printf("%s_cpu %.2f\n", name.c_str(), cpuSeconds[cpuSeconds.size() / 2]);
    return 0;
}
