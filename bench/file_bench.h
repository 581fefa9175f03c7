// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmarks of an analysis over a long file share: the command line
// (DIR, then --quick for the shorter run), the file made once in DIR and kept
// for later runs, and a few timed runs printed as their median with the
// fastest, the slowest and the CPU time.
#pragma once

#include "tests/support/measure.h"
#include "tests/support/sound_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The directory (made when missing) and whether --quick was given; false,
// after the usage line on stderr, when DIR is missing.
inline bool benchArguments(int argc, char** argv, const char* name, std::string* dir, bool* quick)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s DIR [--quick]\n", name);
        return false;
    }
    *quick = argc > 2 && strcmp(argv[2], "--quick") == 0;
    *dir = argv[1];
    mkdir(dir->c_str(), 0755);
    return true;
}

// Makes path by make() unless an earlier run left it whole (frames frames);
// false when making it fails. note follows the path on the progress line.
template <typename Make>
inline bool haveOrMake(const std::string& path, int64_t frames, const char* note, Make make)
{
    if (haveSoundFile(path, frames))
        return true;
    fprintf(stderr, "making %s%s\n", path.c_str(), note);
    return make();
}

// Wall and CPU seconds of each run. The CPU time counts every thread of the
// process: on a busy machine the wall time also waits for the other work,
// and the CPU time is what the work itself costs.
struct TimedRuns {
    std::vector<double> seconds, cpuSeconds;

    // Times one run of run(), which returns false when it fails.
    template <typename Run>
    bool time(Run run)
    {
        const double cpuBefore = processCpuSeconds(), wallBefore = secondsNow();
        if (!run())
            return false;
        seconds.push_back(secondsNow() - wallBefore);
        cpuSeconds.push_back(processCpuSeconds() - cpuBefore);
        return true;
    }
};

// name (the median), name_fastest, name_slowest and name_cpu (the median CPU time).
inline void printTimedRuns(const std::string& name, const TimedRuns& runs)
{
    printf("%s %.2f\n%s_fastest %.2f\n%s_slowest %.2f\n%s_cpu %.2f\n", name.c_str(), median(runs.seconds),
           name.c_str(), *std::min_element(runs.seconds.begin(), runs.seconds.end()), name.c_str(),
           *std::max_element(runs.seconds.begin(), runs.seconds.end()), name.c_str(), median(runs.cpuSeconds));
}
