// SPDX-License-Identifier: GPL-3.0-or-later
// The beat grid from the beats a detector found, its tempo and steadiness,
// and where snapping puts a loop's bounds: arithmetic on frames only.
#include "core/beat_grid.h"

#include "core/bars.h"

#include <algorithm>
#include <cmath>

constexpr double kSkippedBeatSpacing = 0.75;  // of the median: a spacing this short is one beat
constexpr size_t kShortShare = 4;           // ... when at least a quarter of them are
constexpr double kOnGridTolerance = 0.12;   // of a beat: a beat found this near the grid is on it
constexpr double kSpacingFollow = 0.2;      // how fast the walk follows a change of tempo
constexpr int64_t kFitReach = 16;           // half beats either side in the local fit
constexpr double kOnsetRefineReach = 0.035; // seconds: an onset this near a grid beat sounds it
constexpr double kSteadySpacingTolerance = 0.08;   // of the median spacing: counted in the tempo
constexpr double kSteadyShare = 0.6;        // of the beats found that must lie on the grid
constexpr float kSteadyConfidence = 0.5f;   // below this the detector itself doubts its tempo
constexpr int kSteadyLeastBeats = 8;

// Index of the element of sorted nearest to frame; -1 when empty.
static int64_t nearestIndex(const std::vector<int64_t>& sorted, int64_t frame)
{
    if (sorted.empty())
        return -1;
    const auto after = std::lower_bound(sorted.begin(), sorted.end(), frame);
    int64_t index = after - sorted.begin();
    if (index == static_cast<int64_t>(sorted.size()) ||
        (index > 0 && frame - sorted[index - 1] <= sorted[index] - frame))
        index--;
    return index;
}

// Index of a beat on the grid and its frame, for the fit.
struct GridPoint {
    int64_t index, frame;
};

static double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The spacing of one beat: the median spacing, or the median of the short
// spacings where the detector skipped so many beats that the median spans two.
static double beatSpacing(const std::vector<int64_t>& beats)
{
    std::vector<double> spacings;
    for (size_t k = 1; k < beats.size(); k++)
        spacings.push_back(static_cast<double>(beats[k] - beats[k - 1]));
    const double median = medianOf(spacings);
    std::vector<double> shorter;
    for (double spacing : spacings)
        if (spacing < kSkippedBeatSpacing * median)
            shorter.push_back(spacing);
    if (shorter.size() * kShortShare >= spacings.size())
        return medianOf(shorter);
    return median;
}

// Walks from beats[anchor] in direction step, taking each beat that lies a
// whole number of half beats on (within kOnGridTolerance of a beat): a tempo
// detector sometimes follows the off-beat for a while. The spacing follows the
// beats taken. Indices count half beats.
static void walkBeats(const std::vector<int64_t>& beats, int anchor, int step, double spacing,
                      std::vector<GridPoint>* taken)
{
    const double tolerance = kOnGridTolerance * spacing;
    double half = spacing / 2;
    int64_t lastIndex = 0, lastFrame = beats[anchor];
    for (int k = anchor + step; k >= 0 && k < static_cast<int>(beats.size()); k += step) {
        const double gap = std::fabs(static_cast<double>(beats[k] - lastFrame));
        const int64_t halves = std::llround(gap / half);
        if (halves < 1 || std::fabs(gap - halves * half) > tolerance)
            continue;
        half += kSpacingFollow * (gap / halves - half);
        lastIndex += step * halves;
        lastFrame = beats[k];
        taken->push_back({lastIndex, lastFrame});
    }
}

// The frame of grid index at, from the points within kFitReach indices of it
// (or more, until there are three): a straight line through them, least
// squares, and its slope, the spacing there.
static void fitAt(const std::vector<GridPoint>& points, int64_t at, double* frame, double* spacing)
{
    std::vector<const GridPoint*> near;
    for (int64_t reach = kFitReach; near.size() < 3 && near.size() < points.size(); reach *= 2) {
        near.clear();
        for (const GridPoint& point : points)
            if (std::llabs(point.index - at) <= reach)
                near.push_back(&point);
    }
    // About the first point's frame, so that doubles keep every frame exact.
    const int64_t origin = points.front().frame;
    double meanIndex = 0, meanFrame = 0;
    for (const GridPoint* point : near) {
        meanIndex += static_cast<double>(point->index - at);
        meanFrame += static_cast<double>(point->frame - origin);
    }
    meanIndex /= static_cast<double>(near.size());
    meanFrame /= static_cast<double>(near.size());
    double across = 0, spread = 0;
    for (const GridPoint* point : near) {
        const double index = static_cast<double>(point->index - at) - meanIndex;
        across += index * (static_cast<double>(point->frame - origin) - meanFrame);
        spread += index * index;
    }
    *spacing = spread > 0 ? across / spread : 0;
    *frame = static_cast<double>(origin) + meanFrame - *spacing * meanIndex;
}

// Every grid beat from the points taken: the fit at each index from the first
// to the last taken, and beyond them at the spacing there, to both ends of
// the file.
static std::vector<GridPoint> gridFromPoints(const std::vector<GridPoint>& points, int64_t fileFrames)
{
    std::vector<GridPoint> grid;
    double frame = 0, spacing = 0;
    fitAt(points, points.front().index, &frame, &spacing);
    for (int64_t back = 1; spacing > 0 && frame - back * spacing >= 0; back++)
        grid.push_back({points.front().index - back, std::llround(frame - back * spacing)});
    std::reverse(grid.begin(), grid.end());
    for (int64_t index = points.front().index; index <= points.back().index; index++) {
        fitAt(points, index, &frame, &spacing);
        grid.push_back({index, std::llround(frame)});
    }
    for (int64_t on = 1; spacing > 0 && frame + on * spacing <= fileFrames; on++)
        grid.push_back({points.back().index + on, std::llround(frame + on * spacing)});
    return grid;
}

std::vector<int64_t> beatGrid(const std::vector<int64_t>& beats, const std::vector<int64_t>& onsets,
                              const std::vector<float>& strengths, int32_t sampleRate, int64_t fileFrames, int* taken)
{
    if (taken != nullptr)
        *taken = 0;
    if (beats.size() < 4)
        return beats;
    const double spacing = beatSpacing(beats);
    if (spacing <= 0)
        return beats;
    // The anchor: the first beat with a beat's spacing on both sides.
    int anchor = -1;
    for (size_t k = 1; k + 1 < beats.size() && anchor < 0; k++) {
        const double before = static_cast<double>(beats[k] - beats[k - 1]);
        const double after = static_cast<double>(beats[k + 1] - beats[k]);
        if (std::fabs(before - spacing) <= kOnGridTolerance * spacing &&
            std::fabs(after - spacing) <= kOnGridTolerance * spacing)
            anchor = static_cast<int>(k);
    }
    if (anchor < 0)
        return beats;
    std::vector<GridPoint> points = {{0, beats[anchor]}};
    walkBeats(beats, anchor, 1, spacing, &points);
    walkBeats(beats, anchor, -1, spacing, &points);
    std::sort(points.begin(), points.end(), [](const GridPoint& a, const GridPoint& b) { return a.index < b.index; });
    if (taken != nullptr)
        *taken = static_cast<int>(points.size());
    if (points.size() < 3)
        return beats;
    std::vector<GridPoint> grid = gridFromPoints(points, fileFrames);

    // The tempo detector places beats to within its hop; the onset detector's
    // finer hop puts each beat on the hit that sounds it, where there is one.
    std::vector<GridPoint> heard;
    const int64_t reach = std::llround(kOnsetRefineReach * sampleRate);
    for (const GridPoint& beat : grid) {
        const int64_t onset = nearestIndex(onsets, beat.frame);
        if (onset >= 0 && std::llabs(onsets[onset] - beat.frame) <= reach)
            heard.push_back({beat.index, onsets[onset]});
    }
    if (heard.size() >= 3 && heard.size() * 3 >= grid.size())
        grid = gridFromPoints(heard, fileFrames);

    // The beats are the half beats of one parity: those whose hits are the
    // stronger (the downbeats and backbeats, not the hi-hat between them).
    double strength[2] = {0, 0};
    for (const GridPoint& beat : grid) {
        const int64_t onset = nearestIndex(onsets, beat.frame);
        const bool heardHere = onset >= 0 && std::llabs(onsets[onset] - beat.frame) <= reach;
        if (heardHere && onset < static_cast<int64_t>(strengths.size()))
            strength[beat.index & 1] += strengths[onset];
    }
    const int64_t parity = strength[1] > strength[0] ? 1 : 0;
    std::vector<GridPoint> whole;
    for (const GridPoint& beat : grid)
        if ((beat.index & 1) == parity)
            whole.push_back(beat);
    grid.swap(whole);

    // A fit never puts a beat at or before the one ahead of it, nor outside the file.
    std::vector<int64_t> kept;
    for (const GridPoint& beat : grid)
        if (beat.frame >= 0 && beat.frame <= fileFrames && (kept.empty() || beat.frame > kept.back()))
            kept.push_back(beat.frame);
    return kept;
}

static double medianSpacing(const std::vector<int64_t>& beats)
{
    std::vector<int64_t> spacings;
    for (size_t k = 1; k < beats.size(); k++)
        spacings.push_back(beats[k] - beats[k - 1]);
    if (spacings.empty())
        return 0;
    std::nth_element(spacings.begin(), spacings.begin() + spacings.size() / 2, spacings.end());
    return static_cast<double>(spacings[spacings.size() / 2]);
}

double tempoOfBeats(const std::vector<int64_t>& beats, int32_t sampleRate)
{
    const double spacing = medianSpacing(beats);
    if (spacing <= 0 || sampleRate <= 0)
        return 0;
    // The mean over the steady stretch around the median is finer than the
    // median of whole frames alone.
    double sum = 0;
    int counted = 0;
    for (size_t k = 1; k < beats.size(); k++) {
        const double gap = static_cast<double>(beats[k] - beats[k - 1]);
        if (std::fabs(gap - spacing) <= kSteadySpacingTolerance * spacing) {
            sum += gap;
            counted++;
        }
    }
    return 60.0 * sampleRate / (counted > 0 ? sum / counted : spacing);
}

bool beatsAreSteady(const std::vector<int64_t>& grid, int found, int taken, float confidence)
{
    return static_cast<int>(grid.size()) >= kSteadyLeastBeats && found > 0 && taken >= kSteadyShare * found &&
           confidence >= kSteadyConfidence;
}

// ---- Snapping.

std::vector<int64_t> snapGrid(const std::vector<int64_t>& beats, int shift)
{
    shift = std::clamp(shift, -kSnapTempoShiftMost, kSnapTempoShiftMost);
    if (shift == 0 || beats.size() < 2)
        return beats;
    std::vector<int64_t> grid;
    if (shift < 0) {
        const size_t every = size_t{1} << -shift;
        for (size_t k = 0; k < beats.size(); k += every)
            grid.push_back(beats[k]);
        return grid;
    }
    const int parts = 1 << shift;
    for (size_t k = 0; k + 1 < beats.size(); k++)
        for (int p = 0; p < parts; p++)
            grid.push_back(beats[k] + (beats[k + 1] - beats[k]) * p / parts);
    grid.push_back(beats.back());
    return grid;
}

double snapTempo(const BeatAnalysis& analysis, int shift)
{
    if (!analysis.steady)
        return 0;
    return analysis.bpm * std::pow(2.0, std::clamp(shift, -kSnapTempoShiftMost, kSnapTempoShiftMost));
}

static int64_t framesOf(double seconds, int32_t sampleRate)
{
    return std::llround(seconds * sampleRate);
}

static int64_t snapBoundWithoutBeat(const BeatAnalysis& analysis, int64_t frame,
                                    const ZeroCrossingFinder& zeroCrossing)
{
    const int64_t onset = nearestIndex(analysis.onsets, frame);
    if (onset >= 0 && std::llabs(analysis.onsets[onset] - frame) <= framesOf(kOnsetReach, analysis.sampleRate))
        return analysis.onsets[onset];
    if (zeroCrossing) {
        const int64_t crossing = zeroCrossing(frame, framesOf(kZeroCrossingReach, analysis.sampleRate));
        if (crossing >= 0)
            return crossing;
    }
    return frame;
}

SnappedLoop snapLoop(const BeatAnalysis& analysis, int shift, int64_t start, int64_t end,
                     const ZeroCrossingFinder& zeroCrossing)
{
    if (analysis.steady && analysis.beats.size() >= 2) {
        const std::vector<int64_t> grid = snapGrid(analysis.beats, shift);
        const int64_t first = nearestIndex(grid, start);
        int64_t last = nearestIndex(grid, end);
        if (last <= first)
            last = std::min<int64_t>(first + 1, static_cast<int64_t>(grid.size()) - 1);
        if (last > first)
            return {grid[first], grid[last], static_cast<int>(last - first)};
    }
    return {snapBoundWithoutBeat(analysis, start, zeroCrossing), snapBoundWithoutBeat(analysis, end, zeroCrossing),
            0};
}

int beatsBetween(const std::vector<int64_t>& grid, int32_t sampleRate, int64_t start, int64_t end)
{
    const int64_t first = nearestIndex(grid, start), last = nearestIndex(grid, end);
    const int64_t tolerance = framesOf(kOnBeatTolerance, sampleRate);
    if (first < 0 || last <= first || std::llabs(grid[first] - start) > tolerance ||
        std::llabs(grid[last] - end) > tolerance)
        return 0;
    return static_cast<int>(last - first);
}

float fractionForFrame(int64_t frame, int32_t totalFrames)
{
    if (totalFrames <= 0)
        return 0;
    float fraction = static_cast<float>(static_cast<double>(frame) / totalFrames);
    // The product is rounded in single precision and truncated: step by the
    // smallest change of the float until the frame is reached or passed.
    for (int step = 0; step < 64 && frameAtFraction(fraction, totalFrames) < frame; step++)
        fraction = std::nextafter(fraction, 2.0f);
    for (int step = 0; step < 64 && frameAtFraction(fraction, totalFrames) > frame; step++)
        fraction = std::nextafter(fraction, -1.0f);
    return fraction;
}
