// SPDX-License-Identifier: GPL-3.0-or-later
// The bars' radius levels, spindle or shaped by the envelope.
#include "render/shaped_stack.h"

#include "core/envelope.h"
#include "core/state.h"
#include "render/scene_math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

std::vector<int> shapedLevels(const std::vector<float>& barRms, int bars)
{
    const int widest = bars / 2 + 1;
    const double widestRadius = 0.5 * std::log(static_cast<double>(widest));
    float loudest = 0;
    for (float rms : barRms)
        loudest = std::max(loudest, rms);
    std::vector<int> levels(static_cast<size_t>(bars));
    for (int i = 0; i < bars; i++) {
        const float rms = i < static_cast<int>(barRms.size()) ? barRms[i] : -1;
        if (rms < 0) {
            levels[i] = spindleLevel(i, bars);
            continue;
        }
        const double below = rms > 0 && loudest > 0 ? 20 * std::log10(rms / loudest) : -kShapedRangeDb;
        const double radius = widestRadius * std::max(0.0, 1 + below / kShapedRangeDb);
        levels[i] = std::clamp(static_cast<int>(std::lround(std::exp(2 * radius))), 1, widest);
    }
    return levels;
}

// The shaped levels in use: remade once per idle cycle when the bar count or
// the analysed part of the envelope has changed, so that a frame and the
// pick after it use the same levels.
static std::vector<int> levelsInUse;
static int levelsForBars = -1;
static int64_t levelsForChunks = -1;

static void makeShapedLevels(int bars)
{
    const int frames = totalFrames;
    std::vector<float> rms(static_cast<size_t>(bars), -1.0f);
    for (int i = 0; i < bars; i++) {
        const EnvelopeSummary summary =
            envelopeSummary(barStartFrame(i, bars, frames), barStartFrame(i + 1, bars, frames));
        if (summary.known)
            rms[i] = summary.rms;
    }
    levelsInUse = shapedLevels(rms, bars);
    levelsForBars = bars;
    levelsForChunks = envelopeChunksDone();
}

void refreshShapedLevels()
{
    const int bars = barsForFrames(totalFrames);
    if (shapedStack && (bars != levelsForBars || envelopeChunksDone() != levelsForChunks))
        makeShapedLevels(bars);
}

int barLevel(int i, int bars)
{
    if (shapedStack) {
        if (bars != levelsForBars)
            makeShapedLevels(bars);
        if (i >= 0 && i < static_cast<int>(levelsInUse.size()))
            return levelsInUse[i];
    }
    return spindleLevel(i, bars);
}

float stackBarRadius(int i, int bars)
{
    return levelRadius(barLevel(i, bars));
}
