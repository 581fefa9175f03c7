// SPDX-License-Identifier: GPL-3.0-or-later
// The timeline along the bottom edge: the envelope, bar and beat ticks, each
// opuloid's loop in its colour, the playheads, and the stretch shown when
// zoomed in. Where things lie comes from core/timeline.h.
#include "render/overlay_parts.h"

#include "core/bars.h"
#include "core/beats.h"
#include "core/envelope.h"
#include "core/state.h"
#include "core/timeline.h"
#include "render/overlay_text.h"
#include "render/palette.h"

#include <GL/freeglut.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr float kLoopAlpha = 0.35f;      // loop shading on the timeline
constexpr float kMutedPlayheadAlpha = 0.4f;
constexpr int kMinBarTickSpacing = 6;    // pixels between bar ticks before they are drawn
constexpr int kMinBeatTickSpacing = 4;   // pixels between beat ticks before they are drawn
constexpr int kBeatsPerStrongTick = 4;
constexpr int kBeatTick = 7, kStrongBeatTick = 14;   // pixels down from the timeline's top

// An opuloid's palette colour, brought into the range a screen can show.
static void loopColour(int index, float alpha)
{
    const Rgb colour = paletteFinal(index);
    glColor4f(std::clamp(colour.red, 0.0f, 1.0f), std::clamp(colour.green, 0.0f, 1.0f),
              std::clamp(colour.blue, 0.0f, 1.0f), alpha);
}

// The envelope as an image the size of the timeline, peak dim and RMS
// bright about the middle row, one column per window column. It is remade
// only when what it shows has changed (more of the file analysed, another
// zoom, another size) and kept in a texture, so that a frame draws it as one
// quad: a thousand one-pixel lines a frame cost the software GL milliseconds.
struct EnvelopeImage {
    int64_t chunksDone = -1;
    int frames = -1, width = -1, height = -1;
    double first = -1, span = -1;
    GLuint texture = 0;
    int textureWidth = 0, textureHeight = 0;   // powers of two, at least the image
};

constexpr GLubyte kPeakColour[4] = {71, 87, 107, 255};
constexpr GLubyte kRmsColour[4] = {140, 173, 209, 255};

static int powerOfTwoAtLeast(int n)
{
    int power = 1;
    while (power < n)
        power *= 2;
    return power;
}

static void makeEnvelopeImage(EnvelopeImage* image, const TimelineArea& area)
{
    const int width = area.width, height = area.height, frames = totalFrames;
    std::vector<GLubyte> pixels(4 * static_cast<size_t>(width) * height, 0);   // transparent
    const float middle = height / 2.0f, half = height / 2.0f - 2;
    for (int c = 0; c < width; c++) {
        const double from = (timelineFirst + timelineSpan * c / width) * frames;
        const double to = (timelineFirst + timelineSpan * (c + 1) / width) * frames;
        // A column narrower than a chunk still shows the chunk it lies in.
        const EnvelopeSummary summary = envelopeSummary(
            static_cast<int64_t>(from), std::max(static_cast<int64_t>(to), static_cast<int64_t>(from) + 1));
        if (!summary.known)
            continue;
        const float peak = std::max(0.5f, std::min(1.0f, summary.peak) * half);
        const float rms = std::max(0.5f, std::min(1.0f, summary.rms) * half);
        for (int y = 0; y < height; y++) {
            const float distance = std::fabs(y + 0.5f - middle);
            const GLubyte* colour = distance <= rms ? kRmsColour : distance <= peak ? kPeakColour : nullptr;
            if (colour != nullptr)
                std::copy(colour, colour + 4, &pixels[4 * (static_cast<size_t>(y) * width + c)]);
        }
    }
    if (image->texture == 0)
        glGenTextures(1, &image->texture);
    glBindTexture(GL_TEXTURE_2D, image->texture);
    if (width > image->textureWidth || height > image->textureHeight) {
        image->textureWidth = powerOfTwoAtLeast(width);
        image->textureHeight = powerOfTwoAtLeast(height);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image->textureWidth, image->textureHeight, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    image->chunksDone = envelopeChunksDone();
    image->frames = frames;
    image->first = timelineFirst;
    image->span = timelineSpan;
    image->width = width;
    image->height = height;
}

static void drawEnvelope(const TimelineArea& area)
{
    static EnvelopeImage image;
    if (image.chunksDone != envelopeChunksDone() || image.frames != totalFrames || image.first != timelineFirst ||
        image.span != timelineSpan || image.width != area.width || image.height != area.height)
        makeEnvelopeImage(&image, area);
    const float right = static_cast<float>(area.width) / image.textureWidth;
    const float bottom = static_cast<float>(area.height) / image.textureHeight;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, image.texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2i(area.left, area.top);
    glTexCoord2f(right, 0);
    glVertex2i(area.left + area.width, area.top);
    glTexCoord2f(right, bottom);
    glVertex2i(area.left + area.width, area.top + area.height);
    glTexCoord2f(0, bottom);
    glVertex2i(area.left, area.top + area.height);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

static void drawLoops(const TimelineArea& area)
{
    const float top = area.top, bottom = area.top + area.height;
    for (int a = 0; a < opuloidCount(); a++) {
        const opuloid* op = opuloidAt(a);
        if (op == nullptr)
            continue;
        const LoopStretch stretch = loopStretch(*op);
        float left, right;
        if (stretch.kind == LoopStretch::none || stretch.end <= stretch.first ||
            !timelineColumnsOf(area, stretch.first, stretch.end, &left, &right))
            continue;
        loopColour(a, kLoopAlpha);
        fillRect(left, top, right, bottom);
        if (a == selectedOp) {
            glColor3f(1, 1, 1);
            glLineWidth(2);
            outlineRect(left - 1, top, right + 1, bottom);
            glLineWidth(1);
        }
    }
}

static void drawPlayheads(const TimelineArea& area)
{
    glLineWidth(2);
    glBegin(GL_LINES);
    for (int a = 0; a < opuloidCount(); a++) {
        const opuloid* op = opuloidAt(a);
        if (op == nullptr || !op->playing)
            continue;
        const float x = static_cast<float>(timelineColumnOf(op->curPos));
        if (x < area.left || x > area.left + area.width)
            continue;
        // Under solo the others move on unheard: dimmer.
        loopColour(a, solo && a != selectedOp ? kMutedPlayheadAlpha : 1);
        glVertex2f(x, area.top - 3);
        glVertex2f(x, area.top + area.height + 3);
    }
    glEnd();
    glLineWidth(1);
}

// Bar starts as faint ticks once bars are far enough apart to be told apart.
static void drawBarTicks(const TimelineArea& area)
{
    const int bars = objs, frames = totalFrames;
    if (bars <= 0 || area.width * 1.0 / (timelineSpan * bars) < kMinBarTickSpacing)
        return;
    const int first = std::max(0, timelineBarAt(area.left)), last = timelineBarAt(area.left + area.width - 1);
    glColor3f(0.35f, 0.35f, 0.35f);
    glBegin(GL_LINES);
    for (int bar = first; bar <= last + 1 && bar <= bars; bar++) {
        const float x = static_cast<float>(timelineColumnOf(barStartFrame(bar, bars, frames)));
        if (x < area.left || x > area.left + area.width)
            continue;
        glVertex2f(x, area.top + area.height - 6);
        glVertex2f(x, area.top + area.height);
    }
    glEnd();
}

// Beats as ticks from the timeline's top edge once they are far enough apart
// to be told apart, every 4th (from the first beat) taller and brighter; the
// beats found so far while the analysis runs, all alike.
static void drawBeatTicks(const TimelineArea& area)
{
    const std::vector<int64_t>& beats = shownBeats();
    const int frames = totalFrames;
    if (beats.size() < 2 || frames <= 0)
        return;
    const double pixelsPerFrame = area.width / (timelineSpan * frames);
    const double spacing = static_cast<double>(beats.back() - beats.front()) / static_cast<double>(beats.size() - 1);
    if (spacing * pixelsPerFrame < kMinBeatTickSpacing)
        return;
    const std::shared_ptr<const BeatAnalysis> analysis = beatAnalysis();
    const bool counted = analysis != nullptr && analysis->complete;
    const int64_t first = static_cast<int64_t>(timelineFirst * frames);
    const int64_t end = first + static_cast<int64_t>(timelineSpan * frames) + 1;
    const size_t from = static_cast<size_t>(std::lower_bound(beats.begin(), beats.end(), first) - beats.begin());
    glBegin(GL_LINES);
    for (size_t k = from; k < beats.size() && beats[k] <= end; k++) {
        const float x = static_cast<float>(timelineColumnOf(beats[k]));
        const bool strong = counted && k % kBeatsPerStrongTick == 0;
        glColor4f(1.0f, 0.78f, 0.35f, strong ? 0.95f : 0.7f);
        glVertex2f(x, area.top);
        glVertex2f(x, area.top + (strong ? kStrongBeatTick : kBeatTick));
    }
    glEnd();
}

void drawTimeline(const TextFont& f)
{
    const TimelineArea area = timelineArea(g_width, g_height);
    glColor4f(0.07f, 0.07f, 0.09f, 0.85f);
    fillRect(area.left, area.top, area.left + area.width, area.top + area.height);
    if (totalFrames <= 0)
        return;
    drawEnvelope(area);
    drawBarTicks(area);
    drawBeatTicks(area);
    drawLoops(area);
    drawPlayheads(area);
    glColor3f(0.45f, 0.45f, 0.5f);
    outlineRect(area.left, area.top, area.left + area.width, area.top + area.height);
    // The stretch shown, when zoomed in.
    if (timelineSpan < 1) {
        const int rate = fileSampleRate;
        const std::string from = formatClock(timelineFrameAt(area.left), rate, true);
        const std::string to = formatClock(timelineFrameAt(area.left + area.width - 1), rate, true);
        glColor3f(0.7f, 0.7f, 0.7f);
        drawText(f, area.left + 4, area.top + 2, from);
        drawText(f, area.left + area.width - 4 - textWidth(f, to), area.top + 2, to);
    }
}
