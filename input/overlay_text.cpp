// The overlay's strings and the timeline's arithmetic.
#include "input/overlay_text.h"

#include "core/bars.h"
#include "core/frame_rate.h"
#include "core/help.h"
#include "core/state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdarg>
#include <cstring>

constexpr int kNormalStep = 512;           // frames per block at start; other steps are shown
constexpr int kTimelineMargin = 10;        // pixels between the timeline and the window's edges
constexpr int kTimelineMinHeight = 40, kTimelineMaxHeight = 110;   // pixels
constexpr int kTimelineHeightDivisor = 10; // the band is a tenth of the window's height
constexpr double kWheelZoom = 0.8;         // the span shrinks to this per notch in
constexpr double kPanStep = 0.1;           // of the span, per notch sideways
constexpr int kNarrowestBars = 2;          // bars the narrowest span still shows

static std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

static std::string printed(const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

std::string formatClock(int64_t frames, int rate, bool withHours)
{
    if (rate <= 0)
        return "-";
    const bool negative = frames < 0;
    const int64_t millis = std::llabs(frames) * 1000 / rate;
    const int64_t seconds = millis / 1000, minutes = seconds / 60;
    const char* sign = negative ? "-" : "";
    if (withHours)
        return printed("%s%lld:%02lld:%02lld.%03lld", sign, static_cast<long long>(minutes / 60),
                       static_cast<long long>(minutes % 60), static_cast<long long>(seconds % 60),
                       static_cast<long long>(millis % 1000));
    return printed("%s%lld:%02lld.%03lld", sign, static_cast<long long>(minutes),
                   static_cast<long long>(seconds % 60), static_cast<long long>(millis % 1000));
}

static const char* baseName(const char* path)
{
    if (path == nullptr)
        return "";
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static std::string fileLine()
{
    const int frames = totalFrames, rate = fileSampleRate;
    std::string line = frames <= 0 || rate <= 0
                           ? printed("%s   (not read yet)", baseName(filename))
                           : printed("%s   %s   %d Hz   %d channel%s", baseName(filename),
                                     formatClock(frames, rate, true).c_str(), rate, fileChannels.load(),
                                     fileChannels == 1 ? "" : "s");
    // Said while the drawing is at its full weight: either key makes it lighter.
    if (softwareGl && !lightDrawing && !drawingBelowDisplay(frameRate, displayHz))
        line += kSoftwareGlHint;
    return line;
}

LoopStretch loopStretch(const opuloid& op)
{
    const int start = op.stBar, stop = op.stpBar, bars = objs, frames = totalFrames;
    if (start == -1)
        return {LoopStretch::none, 0, 0};
    if (stop == -1)
        return {LoopStretch::startOnly, barStartFrame(start, bars, frames), barStartFrame(start + 1, bars, frames)};
    // The frames the loop wrap uses.
    LoopStretch stretch = {LoopStretch::whole, loopFrame(op.stPct, frames), loopFrame(op.stpPct, frames)};
    if (stretch.end <= stretch.first) {
        stretch.first = barStartFrame(start, bars, frames);
        stretch.end = barStartFrame(stop, bars, frames);
    }
    return stretch;
}

static std::string loopText(const opuloid& op, int rate)
{
    const LoopStretch stretch = loopStretch(op);
    if (stretch.kind == LoopStretch::none)
        return "no loop";
    if (stretch.kind == LoopStretch::startOnly)
        return printed("start bar %d, click its stop bar", op.stBar.load());
    return printed("bars %d-%d  %s-%s (%s)", op.stBar.load(), op.stpBar.load(),
                   formatClock(stretch.first, rate, false).c_str(), formatClock(stretch.end, rate, false).c_str(),
                   formatClock(stretch.end - stretch.first, rate, false).c_str());
}

static std::string voiceRow(int index)
{
    const opuloid* op = opuloidAt(index);
    if (op == nullptr)
        return "";
    const int rate = fileSampleRate;
    std::string row = printed("%s%2d %-3s  %s", index == selectedOp ? "> " : "  ", index, op->playing ? "on" : "off",
                              loopText(*op, rate).c_str());
    if (op->playing)
        row += "  at " + formatClock(op->curPos, rate, false);
    return row;
}

std::vector<std::string> overlayLines()
{
    std::vector<std::string> lines = {fileLine()};
    const int count = opuloidCount();
    for (int i = 0; i < std::min(count, kOverlayVoiceRows); i++)
        lines.push_back(voiceRow(i));
    if (count > kOverlayVoiceRows)
        lines.push_back(printed("  +%d more", count - kOverlayVoiceRows));
    std::string status = printed("solo %s   seamless %s   arrows move the loop %s", solo ? "on" : "off",
                                 seamless ? "on" : "off", begin ? "start" : "end");
    if (bufInc != kNormalStep)
        status += printed("   step %d frames per block", bufInc.load());
    if (drawingBelowDisplay(frameRate, displayHz))
        status += printed("   drawing %d of %.0f frames a second", frameRate, displayHz);
    if (lightDrawing)
        status += "   light drawing";
    lines.push_back(status);
    return lines;
}

std::string hoverLine(int bar)
{
    const int frames = totalFrames, rate = fileSampleRate, bars = objs;
    if (bar < 0 || bar >= bars)
        return "";
    const int64_t first = barStartFrame(bar, bars, frames), end = barStartFrame(bar + 1, bars, frames);
    return printed("bar %d of %d   %s - %s", bar, bars, formatClock(first, rate, true).c_str(),
                   formatClock(end, rate, true).c_str());
}

std::vector<std::string> helpCardLines()
{
    char text[8192];
    snprintf(text, sizeof text, helpText, "dovimar", "dovimar");
    // The table of --help, from its mouse actions to its last key.
    const char* first = strstr(text, "Mouse:");
    const char* end = strstr(text, "Environment:");
    std::vector<std::string> lines = {"Keys and mouse (? or Escape hides this)", ""};
    for (const char* at = first; at != nullptr && at < end;) {
        const char* lineEnd = strchr(at, '\n');
        if (lineEnd == nullptr || lineEnd > end)
            lineEnd = end;
        lines.emplace_back(at, lineEnd);
        at = lineEnd + 1;
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// ---- Timeline.

TimelineArea timelineArea(int windowWidth, int windowHeight)
{
    const int height = std::clamp(windowHeight / kTimelineHeightDivisor, kTimelineMinHeight, kTimelineMaxHeight);
    return {kTimelineMargin, windowHeight - kTimelineMargin - height, std::max(1, windowWidth - 2 * kTimelineMargin),
            height};
}

bool overTimeline(int x, int y)
{
    if (!showOverlay || objs <= 0 || totalFrames <= 0)
        return false;
    const TimelineArea area = timelineArea(g_width, g_height);
    return area.left <= x && x < area.left + area.width && area.top <= y && y < area.top + area.height;
}

int64_t timelineFrameAt(int x)
{
    const TimelineArea area = timelineArea(g_width, g_height);
    const double fraction = timelineFirst + (x - area.left + 0.5) / area.width * timelineSpan;
    return std::clamp<int64_t>(static_cast<int64_t>(std::floor(fraction * totalFrames)), 0,
                               std::max(0, totalFrames - 1));
}

int timelineBarAt(int x)
{
    const int bars = objs, frames = totalFrames;
    if (bars <= 0)
        return -1;
    const int64_t frame = timelineFrameAt(x);
    // The quotient guesses; the bars' own start frames settle it.
    int bar = std::clamp(static_cast<int>(frame * bars / std::max(1, frames)), 0, bars - 1);
    while (bar > 0 && barStartFrame(bar, bars, frames) > frame)
        bar--;
    while (bar + 1 < bars && barStartFrame(bar + 1, bars, frames) <= frame)
        bar++;
    return bar;
}

double timelineColumnOf(int64_t frame)
{
    const TimelineArea area = timelineArea(g_width, g_height);
    const double fraction = totalFrames > 0 ? static_cast<double>(frame) / totalFrames : 0;
    return area.left + (fraction - timelineFirst) / timelineSpan * area.width;
}

bool timelineColumnsOf(const TimelineArea& area, int64_t first, int64_t end, float* left, float* right)
{
    const float from = static_cast<float>(timelineColumnOf(first)), to = static_cast<float>(timelineColumnOf(end));
    // A loop narrower than a pixel counts one pixel wide.
    if (from >= area.left + area.width || std::max(to, from + 1) <= area.left)
        return false;
    *left = std::max(from, static_cast<float>(area.left));
    *right = std::min(to, static_cast<float>(area.left + area.width));
    *right = std::max(*right, *left + 1);
    return true;
}

void zoomTimeline(int x, int notches)
{
    const TimelineArea area = timelineArea(g_width, g_height);
    const double at = std::clamp((x - area.left + 0.5) / area.width, 0.0, 1.0);
    const double pointed = timelineFirst + at * timelineSpan;
    const double narrowest = objs > 0 ? std::min(1.0, static_cast<double>(kNarrowestBars) / objs) : 1.0;
    const double span = std::clamp(timelineSpan * std::pow(kWheelZoom, notches), narrowest, 1.0);
    timelineSpan = span;
    timelineFirst = std::clamp(pointed - at * span, 0.0, 1.0 - span);
}

void panTimeline(int steps)
{
    timelineFirst = std::clamp(timelineFirst + steps * kPanStep * timelineSpan, 0.0, 1.0 - timelineSpan);
}
