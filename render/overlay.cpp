// SPDX-License-Identifier: GPL-3.0-or-later
// What the window shows after the scene: the overlay's text, the timeline
// along the bottom edge and the help card, in window pixels over the picture.
// Drawn in the picture only, never in the pick pass, from state it only
// reads; the strings come from render/overlay_text, the timeline's
// arithmetic from core/timeline and the help card's layout from core/help_card. Every line of text is kept in a texture of its own and
// drawn as one quad, and the strings that change (positions, the bar under
// the pointer) are made at most 20 times a second. Main thread only, with
// the window's GL context current.
#define GL_GLEXT_PROTOTYPES
#include "render/view.h"

#include "core/bars.h"
#include "core/beats.h"
#include "core/envelope.h"
#include "core/help_card.h"
#include "core/state.h"
#include "core/timeline.h"
#include "render/overlay_text.h"
#include "render/palette.h"

#include <GL/freeglut.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

int hoveredBar = -1;
bool overlayTextCached = false;
long overlayStripsMade = 0;

constexpr int kTextMargin = 10;          // pixels from the window's edges
constexpr int kLargeWindowHeight = 900;  // from this height on, the larger font
constexpr float kPanelAlpha = 0.6f;      // behind the text, so it stays legible over the bars
constexpr float kLoopAlpha = 0.35f;      // loop shading on the timeline
constexpr float kMutedPlayheadAlpha = 0.4f;
constexpr int kMinBarTickSpacing = 6;    // pixels between bar ticks before they are drawn
constexpr int kMinBeatTickSpacing = 4;   // pixels between beat ticks before they are drawn
constexpr int kBeatsPerStrongTick = 4;
constexpr int kBeatTick = 7, kStrongBeatTick = 14;   // pixels down from the timeline's top
constexpr int kStripPad = 4;             // pixels kept around a line's box: glyphs reach past it
constexpr std::chrono::milliseconds kTextPeriod{50};   // the changing strings at most 20 times a second

using Clock = std::chrono::steady_clock;

struct Font {
    void* glut;
    int lineHeight, charWidth, ascent;   // pixels
};

static Font font()
{
    if (g_height >= kLargeWindowHeight)
        return {GLUT_BITMAP_HELVETICA_18, 23, 10, 17};
    return {GLUT_BITMAP_9_BY_15, 17, 9, 12};
}

// GLUT's bitmap fonts hold Latin-1: UTF-8 of the characters they have
// becomes their one byte ("·" in the beat count), others a "?".
static std::string latin1(const std::string& text)
{
    std::string out;
    for (size_t k = 0; k < text.size(); k++) {
        const unsigned char byte = static_cast<unsigned char>(text[k]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if ((byte == 0xC2 || byte == 0xC3) && k + 1 < text.size()) {
            out += static_cast<char>(((byte & 0x03) << 6) | (static_cast<unsigned char>(text[++k]) & 0x3F));
        } else if (byte >= 0xC0) {
            out += '?';
        }
    }
    return out;
}

static int textWidth(const Font& f, const std::string& text)
{
    return glutBitmapLength(f.glut, reinterpret_cast<const unsigned char*>(latin1(text).c_str()));
}

// ---- Text kept in textures. A software GL rasterises every glyph of a
// bitmap font each time it is drawn, about a microsecond a glyph; the
// overlay's few hundred glyphs a frame cost it most of a millisecond. So each
// line drawn is kept as a strip: its glyphs drawn once, white on transparent,
// into a texture through a framebuffer object, then drawn in the current
// colour as one quad, texel for pixel, which lights the same pixels in the
// same colour. A line whose text changes is made again; a strip not drawn for
// kStripKept is let go, so that a help card shown again soon needs no new
// strips. Where the GL has no framebuffer objects, the glyphs are drawn each
// time as before.
constexpr std::chrono::seconds kStripKept{2};

struct TextStrip {
    GLuint texture = 0;
    int width = 0, height = 0;   // pixels: the line's box and kStripPad on every side
    Clock::time_point drawnAt;   // last
};

static std::map<std::pair<void*, std::string>, TextStrip> strips;   // by font and text
static GLuint stripFramebuffer = 0;
static enum { untried, usable, unusable } stripSupport = untried;

static bool stripsUsable()
{
    if (stripSupport == untried) {
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        const bool framebuffers = (version != nullptr && atoi(version) >= 3) ||
                                  (extensions != nullptr && strstr(extensions, "GL_ARB_framebuffer_object") != nullptr);
        stripSupport = framebuffers ? usable : unusable;
    }
    return stripSupport == usable;
}

// The glyphs as the overlay would draw them with the strip's top-left corner
// at the window's (0, 0). False, with nothing kept, where the framebuffer
// cannot take the texture.
static bool makeStrip(const Font& f, const std::string& text, TextStrip* strip)
{
    strip->width = glutBitmapLength(f.glut, reinterpret_cast<const unsigned char*>(text.c_str())) + 2 * kStripPad;
    strip->height = f.lineHeight + 2 * kStripPad;
    glGenTextures(1, &strip->texture);
    glBindTexture(GL_TEXTURE_2D, strip->texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, strip->width, strip->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (stripFramebuffer == 0)
        glGenFramebuffers(1, &stripFramebuffer);
    GLint previous = 0, viewport[4];
    GLfloat clearColour[4];
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
    glBindFramebuffer(GL_FRAMEBUFFER, stripFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, strip->texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        glViewport(0, 0, strip->width, strip->height);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glOrtho(0, strip->width, strip->height, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT);
        glDisable(GL_BLEND);
        glDisable(GL_TEXTURE_2D);
        glColor4f(1, 1, 1, 1);
        glRasterPos2i(kStripPad, kStripPad + f.ascent);
        glutBitmapString(f.glut, reinterpret_cast<const unsigned char*>(text.c_str()));
        glPopAttrib();
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
    }
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, previous);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (!complete) {
        glDeleteTextures(1, &strip->texture);
        stripSupport = unusable;
        return false;
    }
    overlayStripsMade++;
    return true;
}

// The strip with its top-left corner at (left, top), in the current colour:
// the texture's top row at the top, one texel a pixel.
static void drawStrip(const TextStrip& strip, int left, int top)
{
    // Only the glyphs' texels reach the blend; the rest of the box would leave
    // the pixel as it is anyway.
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, strip.texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 1);
    glVertex2i(left, top);
    glTexCoord2f(1, 1);
    glVertex2i(left + strip.width, top);
    glTexCoord2f(1, 0);
    glVertex2i(left + strip.width, top + strip.height);
    glTexCoord2f(0, 0);
    glVertex2i(left, top + strip.height);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
}

static void letGoOfUnusedStrips()
{
    const Clock::time_point now = Clock::now();
    for (auto at = strips.begin(); at != strips.end();) {
        if (now - at->second.drawnAt > kStripKept) {
            glDeleteTextures(1, &at->second.texture);
            at = strips.erase(at);
        } else {
            ++at;
        }
    }
}

// Text with its top-left corner at (x, top), in the current colour.
static void drawText(const Font& f, int x, int top, const std::string& text)
{
    if (text.empty())
        return;
    if (overlayTextCached && stripsUsable()) {
        const auto key = std::make_pair(f.glut, text);
        auto found = strips.find(key);
        TextStrip made;
        if (found == strips.end() && makeStrip(f, text, &made))
            found = strips.emplace(key, made).first;
        if (found != strips.end()) {
            found->second.drawnAt = Clock::now();
            drawStrip(found->second, x - kStripPad, top - kStripPad);
            return;
        }
    }
    glRasterPos2i(x, top + f.ascent);
    glutBitmapString(f.glut, reinterpret_cast<const unsigned char*>(latin1(text).c_str()));
}

static void fillRect(float left, float top, float right, float bottom)
{
    glRectf(left, top, right, bottom);
}

static void outlineRect(float left, float top, float right, float bottom)
{
    glBegin(GL_LINE_LOOP);
    glVertex2f(left + 0.5f, top + 0.5f);
    glVertex2f(right - 0.5f, top + 0.5f);
    glVertex2f(right - 0.5f, bottom - 0.5f);
    glVertex2f(left + 0.5f, bottom - 0.5f);
    glEnd();
}

// Lines of text on a dark panel, the panel's top-left at (x, top).
static void drawPanel(const Font& f, int x, int top, const std::vector<std::string>& lines)
{
    int width = 0;
    for (const std::string& line : lines)
        width = std::max(width, textWidth(f, line));
    const int pad = f.charWidth / 2 + 2;
    glColor4f(0, 0, 0, kPanelAlpha);
    fillRect(x - pad, top - pad, x + width + pad, top + static_cast<int>(lines.size()) * f.lineHeight + pad);
    glColor3f(0.92f, 0.92f, 0.92f);
    for (size_t k = 0; k < lines.size(); k++)
        drawText(f, x, top + static_cast<int>(k) * f.lineHeight, lines[k]);
}

// An opuloid's palette colour, brought into the range a screen can show.
static void loopColour(int index, float alpha)
{
    const Rgb colour = paletteFinal(index);
    glColor4f(std::clamp(colour.red, 0.0f, 1.0f), std::clamp(colour.green, 0.0f, 1.0f),
              std::clamp(colour.blue, 0.0f, 1.0f), alpha);
}

// ---- Timeline.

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

static void drawTimeline(const Font& f)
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

// The bar under the pointer: from the timeline's column, or from the last
// hover pick of the single view.
static int barUnderPointer()
{
    if (overTimeline(lastx, lasty))
        return timelineBarAt(lastx);
    return selected ? hoveredBar : -1;
}

// The overlay's strings and the bar under the pointer, made again only once
// kTextPeriod has passed: while a loop plays or the stack turns under the
// pointer they change every frame, and each change makes a strip.
struct OverlayStrings {
    std::vector<std::string> lines;
    int bar = -1;
    std::string hover;
    Clock::time_point madeAt;
    bool made = false;
};

static const OverlayStrings& overlayStrings()
{
    static OverlayStrings strings;
    const Clock::time_point now = Clock::now();
    if (!strings.made || now - strings.madeAt >= kTextPeriod) {
        strings.lines = overlayLines();
        strings.bar = barUnderPointer();
        strings.hover = strings.bar >= 0 ? hoverLine(strings.bar) : "";
        strings.madeAt = now;
        strings.made = true;
    }
    return strings;
}

static void drawOverlayText(const Font& f)
{
    const OverlayStrings& strings = overlayStrings();
    drawPanel(f, kTextMargin, kTextMargin, strings.lines);
    const std::string hint = "? or F1: keys and mouse   i: hide this";
    const int hintLeft = g_width - kTextMargin - textWidth(f, hint);
    // On the first line of the text that leaves it room: a long file line
    // (reader, tempo, software GL) would run into it.
    size_t row = 0;
    while (row < strings.lines.size() &&
           kTextMargin + textWidth(f, strings.lines[row]) + 2 * f.charWidth > hintLeft)
        row++;
    glColor3f(0.6f, 0.6f, 0.6f);
    drawText(f, hintLeft, kTextMargin + static_cast<int>(row) * f.lineHeight, hint);
    const int bar = strings.bar;
    if (bar >= 0) {
        const TimelineArea area = timelineArea(g_width, g_height);
        drawPanel(f, kTextMargin, area.top - f.lineHeight - kTextMargin / 2, {strings.hover});
        if (overTimeline(lastx, lasty)) {
            float left, right;
            if (timelineColumnsOf(area, barStartFrame(bar, objs, totalFrames), barStartFrame(bar + 1, objs, totalFrames),
                          &left, &right)) {
                glColor4f(1, 1, 1, 0.25f);
                fillRect(left, area.top, right, area.top + area.height);
            }
        }
    }
}

// ---- Help card: laid out by helpCardLayout (core/help_card), drawn
// here in the font it chose.

static void* helpCardGlutFont(int font)
{
    return font == 0 ? GLUT_BITMAP_9_BY_15 : GLUT_BITMAP_8_BY_13;
}

static void helpCardColour(HelpCardText::Style style)
{
    switch (style) {
    case HelpCardText::title: glColor3f(1, 1, 1); break;
    case HelpCardText::heading: glColor3f(0.45f, 0.8f, 1); break;
    case HelpCardText::keys: glColor3f(1, 0.85f, 0.45f); break;
    case HelpCardText::text: glColor3f(0.95f, 0.95f, 0.95f); break;
    case HelpCardText::foot: glColor3f(0.7f, 0.7f, 0.7f); break;
    }
}

static void drawHelpCard()
{
    const HelpCardLayout card = helpCardLayout(g_width, g_height, helpScroll);
    helpScroll = card.scroll;   // held inside what a resized window can scroll
    const HelpCardFont& metrics = kHelpCardFonts[card.font];
    const Font f = {helpCardGlutFont(card.font), metrics.lineHeight, metrics.charWidth, metrics.ascent};
    glColor4f(0.02f, 0.02f, 0.05f, 0.92f);
    fillRect(card.left, card.top, card.right, card.bottom);
    glColor3f(0.05f, 0.79f, 0.75f);
    outlineRect(card.left, card.top, card.right, card.bottom);
    for (const HelpCardText& text : card.texts) {
        helpCardColour(text.style);
        drawText(f, text.x, text.y, text.content);
    }
}

void drawOverlay()
{
    if (!showOverlay && !showHelp)
        return;
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT | GL_COLOR_BUFFER_BIT | GL_POLYGON_BIT |
                 GL_TEXTURE_BIT | GL_PIXEL_MODE_BIT);
    // The overlay's colours must not become the bars' material: with colour
    // material on, every glColor here would, and the pop brings back the
    // current colour but not the material.
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, g_width, g_height, 0, -1, 1);   // window pixels, y from the top
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    const Font f = font();
    if (showOverlay) {
        drawTimeline(f);
        drawOverlayText(f);
    }
    if (showHelp)
        drawHelpCard();
    // Only after drawing with them: a frame drawn glyph by glyph (the drawing
    // test's) says nothing of which strips are still in use.
    if (overlayTextCached)
        letGoOfUnusedStrips();

    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopAttrib();
}
