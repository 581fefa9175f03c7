// SPDX-License-Identifier: GPL-3.0-or-later
// The overlay's strings and the timeline's arithmetic.
#include "input/overlay_text.h"

#include "core/bars.h"
#include "core/beats.h"
#include "core/frame_rate.h"
#include "core/help.h"
#include "core/render_scale.h"
#include "core/state.h"
#include "input/hooks.h"
#include "core/voice_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <memory>

// bufInc is compared with this value: any other step is named on the status line, and voice rows
// that have their own settings add "(step ignored)".
constexpr int kNormalStep = 512;           // frames per block at start; other steps are shown
constexpr int kTimelineMargin = 10;        // pixels between the timeline and the window's edges
constexpr int kTimelineMinHeight = 40, kTimelineMaxHeight = 110;   // pixels
// The quotient is clamped to the min and max heights, so a 400-pixel window gets 40 pixels, a
// 600-pixel one 60 and a 1500-pixel one 110.
constexpr int kTimelineHeightDivisor = 10; // the band is a tenth of the window's height
// std::pow lets negative notches widen the span by 1/0.8 per notch; two notches in take a span of
// 1.0 to 0.64.
constexpr double kWheelZoom = 0.8;         // the span shrinks to this per notch in
constexpr double kPanStep = 0.1;           // of the span, per notch sideways
// With 100 bars the narrowest span is 0.02 of the file; with 2 bars or fewer, zooming in cannot
// narrow the span below the whole file.
constexpr int kNarrowestBars = 2;          // bars the narrowest span still shows

// The format attribute lets the compiler check each call's arguments against its format string.
static std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

static std::string printed(const char* format, ...)
{
    // vsnprintf cuts longer output to 511 characters plus the terminator, so the returned string
    // is at most that long.
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// The frames become whole milliseconds first, with the remainder dropped, and are then split into
// fields. For example, 100000 frames at 44100 Hz give 2267 ms, shown as "0:02.267", or
// "0:00:02.267" with hours.
std::string formatClock(int64_t frames, int rate, bool withHours)
{
    if (rate <= 0)
        return "-";
    // The sign is printed once in front and the magnitude is formatted, so -44100 frames at 44100
    // Hz show as "-0:01.000" rather than with negative fields.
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

// The result points into path itself, after its last '/', so it is only valid while path is.
static const char* baseName(const char* path)
{
    if (path == nullptr)
        return "";
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The grid is cached in statics and rebuilt only when beatAnalysis() returns another object, or
// when snapTempoShift changes. The comparison is by pointer, not by content. Holding `of` keeps
// that analysis alive. The returned reference stays the same object and changes only when a later
// call rebuilds it.
const std::vector<int64_t>& shownBeats()
{
    static std::shared_ptr<const BeatAnalysis> of;
    static int shift = 0;
    static std::vector<int64_t> grid;
    const std::shared_ptr<const BeatAnalysis> analysis = beatAnalysis();
    if (analysis != of || shift != snapTempoShift) {
        of = analysis;
        shift = snapTempoShift;
        grid = analysis == nullptr ? std::vector<int64_t>{}
                                   : analysis->complete ? snapGrid(analysis->beats, shift) : analysis->beats;
    }
    return grid;
}

// The order of checks matters: progress is reported before steadiness is asked. The percentage is
// integer division, so 33000 of 100000 frames done shows 33%; a zero frame count shows 0% instead
// of dividing.
std::string tempoText()
{
    const std::shared_ptr<const BeatAnalysis> analysis = beatAnalysis();
    if (analysis == nullptr)
        return "";
    if (!analysis->complete)
        return printed("finding the beat %d%%",
                       analysis->frames > 0 ? static_cast<int>(analysis->framesDone * 100 / analysis->frames) : 0);
    if (!analysis->steady)
        return "no steady beat";
    std::string text = printed("%.1f BPM", analysis->bpm);
    if (snapTempoShift != 0)
        text += printed(" (snapping at %.1f)", snapTempo(*analysis, snapTempoShift));
    return text;
}

// The shared values are copied once into locals, so the check and the text agree even if they
// change meanwhile.
static std::string fileLine()
{
    const int frames = totalFrames, rate = fileSampleRate;
    if (frames <= 0 || rate <= 0)
        return printed("%s   (not read yet)", baseName(filename));
    std::string line = printed("%s   %s   %d Hz   %d channel%s", baseName(filename),
                               formatClock(frames, rate, true).c_str(), rate, fileChannels.load(),
                               fileChannels == 1 ? "" : "s");
    // A null reader name leaves out the "read by" part.
    if (const char* reader = fileReaderName.load())
        line += printed("   read by %s", reader);
    if (fileSourceChannels > fileChannels)
        line += printed("   mixed down from %d channels", fileSourceChannels.load());
    const std::string tempo = tempoText();
    if (!tempo.empty())
        line += "   " + tempo;
    // Said while the drawing is at its full weight: either key makes it lighter.
    if (softwareGl && !lightDrawing && !drawingBelowDisplay(frameRate, displayHz) && !sceneScaled(renderScale))
        line += kSoftwareGlHint;
    return line;
}

// Reads the loop's bars once. A start of -1 means no loop. A stop of -1 means only the start bar
// is known, and the stretch is that bar, from its start frame to the next bar's start.
LoopStretch loopStretch(const opuloid& op)
{
    const int start = op.stBar, stop = op.stpBar, bars = objs, frames = totalFrames;
    if (start == -1)
        return {LoopStretch::none, 0, 0};
    if (stop == -1)
        return {LoopStretch::startOnly, barStartFrame(start, bars, frames), barStartFrame(start + 1, bars, frames)};
    // The frames the loop wrap uses.
    LoopStretch stretch = {LoopStretch::whole, loopFrame(op.stPct, frames), loopFrame(op.stpPct, frames)};
    // When the fractions give an empty or reversed range, for example both at the same frame, the
    // stretch falls back to the start frames of the start and stop bars.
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
    // A loop on the beat grid says how many beats it lasts.
    std::string beats;
    const std::shared_ptr<const BeatAnalysis> analysis = beatAnalysis();
    if (analysis != nullptr && analysis->complete && analysis->steady)
        if (const int count = beatsBetween(shownBeats(), analysis->sampleRate, stretch.first, stretch.end))
            beats = printed(" \u00b7 %d beat%s", count, count == 1 ? "" : "s");
    return printed("bars %d-%d%s  %s-%s (%s)", op.stBar.load(), op.stpBar.load(), beats.c_str(),
                   formatClock(stretch.first, rate, false).c_str(), formatClock(stretch.end, rate, false).c_str(),
                   formatClock(stretch.end - stretch.first, rate, false).c_str());
}

// "> " marks the selected voice. The index is padded to two places and on/off to three, so the
// loop texts line up. A missing voice gives an empty string, and overlayLines still adds it as a
// row.
static std::string voiceRow(int index)
{
    const opuloid* op = opuloidAt(index);
    if (op == nullptr)
        return "";
    const int rate = fileSampleRate;
    std::string row = printed("%s%2d %-3s  %s", index == selectedOp ? "> " : "  ", index, op->playing ? "on" : "off",
                              loopText(*op, rate).c_str());
    // The current position is shown only while the voice plays.
    if (op->playing)
        row += "  at " + formatClock(op->curPos, rate, false);
    // A voice at its own speed, tempo or pitch; the step per block does not move it.
    const std::string settings = voiceSettingsText(*op);
    if (!settings.empty()) {
        row += "  " + settings;
        if (bufInc != kNormalStep)
            row += "  (step ignored)";
    }
    return row;
}

// Lines, top to bottom: the file line; at most kOverlayVoiceRows voice rows (15 voices give 12
// rows and "+3 more"); one status line; and the saved-session text when it is set and not empty.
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
    if (recordingRuns)
        status += "   recording " + formatClock(recordingFrames, recordingRate, false);
    if (snapping)
        status += "   snap to beat";
    if (drawingBelowDisplay(frameRate, displayHz))
        status += printed("   drawing %d of %.0f frames a second", frameRate, displayHz);
    if (lightDrawing)
        status += "   light drawing";
    lines.push_back(status);
    // savedSessionText is tested before the call because it may hold no callable.
    if (savedSessionText) {
        const std::string saved = savedSessionText();
        if (!saved.empty())
            lines.push_back(saved);
    }
    return lines;
}

// A bar outside [0, bars) gives an empty string, and so does every bar when there are none.
std::string hoverLine(int bar)
{
    const int frames = totalFrames, rate = fileSampleRate, bars = objs;
    if (bar < 0 || bar >= bars)
        return "";
    const int64_t first = barStartFrame(bar, bars, frames), end = barStartFrame(bar + 1, bars, frames);
    return printed("bar %d of %d   %s - %s", bar, bars, formatClock(first, rate, true).c_str(),
                   formatClock(end, rate, true).c_str());
}

// ---- Help card.

constexpr int kCardMargin = 10;         // pixels between the card and the window's edges
constexpr int kColumnGap = 3;           // characters between the two columns
constexpr int kKeysGap = 2;             // characters between a row's keys and its text
constexpr int kMinColumnChars = 44;     // narrower than this, one column
constexpr int kMaxColumnChars = 80;     // wider windows get a narrower card, not longer lines
constexpr int kMaxKeysChars = 12;       // longer keys take a line of their own
constexpr int kTitleLines = 1;          // above the table
constexpr const char* kCardTitle = "Keys and mouse   (? or Escape hides this)";

// One line of the laid-out table, in characters from its column's left edge.
struct TableLine {
    // content starts `indent` characters into the column. keysIndent and rowText are used only on
    // a keys line that carries the first line of its row's text.
    HelpCardText::Style style;
    int indent;
    std::string content;
    int keysIndent;              // a second piece on the same line: the row's text after its keys
    std::string rowText;
};

// Words of text on lines of at most `width` characters; a longer word is cut.
static std::vector<std::string> wrapWords(const std::string& text, int width)
{
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ')
            at++;
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        // This happens only when the skipped spaces ran to the end of the text.
        if (end == at)
            break;
        std::string word = text.substr(at, end - at);
        at = end;
        // The current line is flushed when the word, plus its joining space, would pass the width.
        if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
            lines.push_back(line);
            line.clear();
        }
        // An over-long word goes out in width-sized pieces: "abcdefghijkl" at width 5 gives
        // "abcde" and "fghij", and "kl" starts the next line.
        while (static_cast<int>(word.size()) > width) {
            if (!line.empty()) {
                lines.push_back(line);
                line.clear();
            }
            lines.push_back(word.substr(0, width));
            word.erase(0, width);
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// A section as lines `columnChars` wide: its heading, then each row's keys
// with its text beside them, wrapped. Keys longer than 12 characters or a
// third of the column take a line of their own. Each entry is a group of lines kept together in
// one column; the heading goes with the first row.
static std::vector<std::vector<TableLine>> sectionGroups(HelpSection section, int columnChars)
{
    // keysWidth is the longest keys string in the section, capped at kMaxKeysChars and a third of
    // the column. At 44 characters the cap is 12, the text starts at 14 and is 30 wide, and keys
    // of 15 characters go on a line of their own.
    int keysWidth = 0;
    for (const HelpRow& row : helpRows())
        if (row.section == section)
            keysWidth = std::max(keysWidth, static_cast<int>(strlen(row.keys)));
    keysWidth = std::min({keysWidth, kMaxKeysChars, columnChars / 3});
    const int textIndent = keysWidth + kKeysGap, textWidth = std::max(1, columnChars - textIndent);
    std::vector<std::vector<TableLine>> groups;
    for (const HelpRow& row : helpRows()) {
        if (row.section != section)
            continue;
        std::vector<TableLine> group;
        // The heading goes into the first row's group, so a column break cannot separate the
        // heading from its first row.
        if (groups.empty())
            group.push_back({HelpCardText::heading, 0, helpSectionTitle(section), 0, ""});
        const std::vector<std::string> text = wrapWords(row.text, textWidth);
        const bool keysAlone = static_cast<int>(strlen(row.keys)) > keysWidth;
        if (keysAlone)
            group.push_back({HelpCardText::keys, 0, row.keys, 0, ""});
        // The first wrapped line sits beside the keys unless the keys stand alone. Every later
        // line is plain text at textIndent.
        for (size_t k = 0; k < text.size(); k++) {
            TableLine line = {HelpCardText::text, textIndent, "", 0, ""};
            if (k == 0 && !keysAlone)
                line = {HelpCardText::keys, 0, row.keys, textIndent, text[k]};
            else
                line.content = text[k];
            group.push_back(line);
        }
        groups.push_back(group);
    }
    return groups;
}

// The table in `columns` columns, filled top to bottom and left to right with
// the shortest height that holds every group; a blank line between sections
// unless a column starts there.
static std::vector<std::vector<TableLine>> tableColumns(int columns, int columnChars)
{
    // total counts every group's lines, plus one blank line before each section after the first.
    // It is the table's height if it were one column.
    std::vector<std::vector<TableLine>> groups;
    std::vector<bool> startsSection;
    int total = 0;
    for (int s = 0; s < kHelpSectionCount; s++) {
        const auto section = sectionGroups(static_cast<HelpSection>(s), columnChars);
        for (size_t g = 0; g < section.size(); g++) {
            groups.push_back(section[g]);
            startsSection.push_back(g == 0);
            total += static_cast<int>(section[g].size()) + (g == 0 && s > 0 ? 1 : 0);
        }
    }
    // The shortest height that could hold it all, then taller until it does.
    for (int height = (total + columns - 1) / columns;; height++) {
        std::vector<std::vector<TableLine>> filled(1);
        bool fits = true;
        for (size_t g = 0; g < groups.size() && fits; g++) {
            // The pointer is taken again after emplace_back, because adding a column can move the
            // vector's storage.
            std::vector<TableLine>* column = &filled.back();
            // The blank before a section counts toward the overflow test. It is inserted only when
            // the section stays in the same column, so no column begins with a blank.
            const int blank = startsSection[g] && !column->empty() ? 1 : 0;
            const int size = static_cast<int>(groups[g].size());
            // An empty column accepts any group, even one taller than the height, so a single
            // large group cannot block the fill.
            if (!column->empty() && static_cast<int>(column->size()) + blank + size > height) {
                if (static_cast<int>(filled.size()) == columns) {
                    fits = false;
                    break;
                }
                filled.emplace_back();
                column = &filled.back();
            } else if (blank) {
                column->push_back({HelpCardText::text, 0, "", 0, ""});
            }
            column->insert(column->end(), groups[g].begin(), groups[g].end());
        }
        if (fits)
            return filled;
    }
}

// The table's height is its longest column; an empty table gives 0.
static int longestColumn(const std::vector<std::vector<TableLine>>& columns)
{
    int lines = 0;
    for (const auto& column : columns)
        lines = std::max(lines, static_cast<int>(column.size()));
    return lines;
}

HelpCardLayout helpCardLayout(int windowWidth, int windowHeight, int scroll)
{
    // Lines of the window that the table may use: all but the margins, the
    // padding, the title with the gap under it, and (when scrolling) the foot.
    struct Choice {
        int font, columns, columnChars;
        std::vector<std::vector<TableLine>> table;
    };
    Choice choice{};
    bool fits = false;
    // Fonts are tried largest first, and the first whose table fits is used. If none fits, the
    // last one tried, the smallest, is kept and its table scrolls. In an 800-pixel-wide window,
    // the 9-pixel font gets 84 characters and one 80-character column; the 8-pixel font gets 95
    // characters and two 46-character columns.
    for (int font = 0; font < kHelpCardFontCount && !fits; font++) {
        const HelpCardFont& f = kHelpCardFonts[font];
        const int pad = f.charWidth;
        const int chars = (windowWidth - 2 * kCardMargin - 2 * pad) / f.charWidth;
        const int twoColumnChars = (chars - kColumnGap) / 2;
        const int columns = twoColumnChars >= kMinColumnChars ? 2 : 1;
        const int columnChars = std::max(1, std::min(kMaxColumnChars, columns == 2 ? twoColumnChars : chars));
        const int lines = (windowHeight - 2 * kCardMargin - 2 * pad) / f.lineHeight - kTitleLines;
        choice = {font, columns, columnChars, tableColumns(columns, columnChars)};
        fits = longestColumn(choice.table) <= lines;
    }
    const HelpCardFont& f = kHelpCardFonts[choice.font];
    const int pad = f.charWidth;
    const int tableLines = longestColumn(choice.table);
    // When no font fits, one more line is kept back for the scrolling foot.
    const int roomLines = std::max(0, (windowHeight - 2 * kCardMargin - 2 * pad) / f.lineHeight - kTitleLines - (fits ? 0 : 1));
    const int shownLines = std::min(tableLines, roomLines);

    HelpCardLayout layout{};
    layout.font = choice.font;
    layout.columns = choice.columns;
    layout.tableLines = tableLines;
    layout.shownLines = shownLines;
    // scrollMax is 0 when the whole table shows. The clamp keeps a stored scroll valid after the
    // window grows.
    layout.scrollMax = tableLines - shownLines;
    layout.scroll = std::clamp(scroll, 0, layout.scrollMax);

    std::string foot;
    if (layout.scrollMax > 0)
        foot = printed("Up, Down or the wheel scroll: lines %d-%d of %d", layout.scroll + 1,
                       layout.scroll + shownLines, tableLines);
    // The card is as wide as the widest of the table, the title and the foot.
    int widthChars = choice.columns * choice.columnChars + (choice.columns - 1) * kColumnGap;
    widthChars = std::max({widthChars, static_cast<int>(strlen(kCardTitle)), static_cast<int>(foot.size())});
    const int width = widthChars * f.charWidth + 2 * pad;
    const int height = (shownLines + kTitleLines + (foot.empty() ? 0 : 1)) * f.lineHeight + 2 * pad;
    // Centred; never past the window's edges, though its text may be cut when
    // the window is narrower than the shortest lines.
    layout.left = std::max(kCardMargin, (windowWidth - width) / 2);
    layout.top = std::max(kCardMargin, (windowHeight - height) / 2);
    // right and bottom are clamped to the window margin, which is why place cuts text against
    // them.
    layout.right = std::min(windowWidth - kCardMargin, layout.left + width);
    layout.bottom = std::min(windowHeight - kCardMargin, layout.top + height);

    const int textLeft = layout.left + pad, textTop = layout.top + pad;
    // place skips empty content and any line whose bottom would pass the frame's bottom. It cuts
    // the content to the characters that fit before the right edge: with the right edge at 500, x
    // at 420 and 8-pixel characters, 10 characters remain.
    auto place = [&](HelpCardText::Style style, int x, int y, const std::string& content) {
        if (content.empty() || y + f.lineHeight > layout.bottom)
            return;
        const int room = (layout.right - x) / f.charWidth;   // characters that fit before the frame
        if (room > 0)
            layout.texts.push_back({style, x, y, content.substr(0, room)});
    };
    place(HelpCardText::title, textLeft, textTop, kCardTitle);
    const int tableTop = textTop + kTitleLines * f.lineHeight;
    for (int c = 0; c < choice.columns; c++) {
        const int columnLeft = textLeft + c * (choice.columnChars + kColumnGap) * f.charWidth;
        // The fill may use fewer columns than chosen, so the loop stops at the last column
        // present.
        if (c >= static_cast<int>(choice.table.size()))
            break;
        const std::vector<TableLine>& column = choice.table[c];
        for (int k = 0; k < shownLines; k++) {
            // All columns scroll together by the same number of lines.
            const int index = layout.scroll + k;
            if (index >= static_cast<int>(column.size()))
                break;
            const TableLine& line = column[index];
            const int y = tableTop + k * f.lineHeight;
            place(line.style, columnLeft + line.indent * f.charWidth, y, line.content);
            // This second piece is the row text beside its keys; empty rowText is skipped by
            // place.
            place(HelpCardText::text, columnLeft + line.keysIndent * f.charWidth, y, line.rowText);
        }
    }
    if (!foot.empty())
        place(HelpCardText::foot, textLeft, tableTop + shownLines * f.lineHeight, foot);
    return layout;
}

// The layout is rebuilt for the current window, so scrollMax matches its size. The step starts
// from the already clamped scroll. The result is true whenever the card can scroll, even when
// clamping leaves the position where it was.
bool scrollHelpCard(int lines)
{
    if (!showHelp)
        return false;
    const HelpCardLayout layout = helpCardLayout(g_width, g_height, helpScroll);
    if (layout.scrollMax == 0)
        return false;
    helpScroll = std::clamp(layout.scroll + lines, 0, layout.scrollMax);
    return true;
}

// ---- Timeline.

TimelineArea timelineArea(int windowWidth, int windowHeight)
{
    // For a 600×400 window: height 40, top 400 - 10 - 40 = 350, left 10, width 580.
    const int height = std::clamp(windowHeight / kTimelineHeightDivisor, kTimelineMinHeight, kTimelineMaxHeight);
    return {kTimelineMargin, windowHeight - kTimelineMargin - height, std::max(1, windowWidth - 2 * kTimelineMargin),
            height};
}

bool overTimeline(int x, int y)
{
    // With no bars or no frames, the timeline takes no pointer events.
    if (!showOverlay || objs <= 0 || totalFrames <= 0)
        return false;
    const TimelineArea area = timelineArea(g_width, g_height);
    return area.left <= x && x < area.left + area.width && area.top <= y && y < area.top + area.height;
}

int64_t timelineFrameAt(int x)
{
    const TimelineArea area = timelineArea(g_width, g_height);
    // The +0.5 aims at the middle of the column. With the area at left 10 and width 580, the whole
    // file shown, and 58000 frames, column 10 gives 0.5/580 of the file, which is frame 50.
    const double fraction = timelineFirst + (x - area.left + 0.5) / area.width * timelineSpan;
    // The result is clamped to [0, totalFrames - 1], so columns beyond either end give the first
    // or last frame.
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
    // The two walks settle on the last bar whose start frame is at or before the frame, whatever
    // rounding barStartFrame uses.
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
    // This is the inverse of timelineFrameAt, without the half column. With no frames every frame
    // maps to the fraction 0.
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
    // at is the pointer's place across the area, from 0 to 1, and pointed is the file fraction
    // under it.
    const double at = std::clamp((x - area.left + 0.5) / area.width, 0.0, 1.0);
    const double pointed = timelineFirst + at * timelineSpan;
    const double narrowest = objs > 0 ? std::min(1.0, static_cast<double>(kNarrowestBars) / objs) : 1.0;
    const double span = std::clamp(timelineSpan * std::pow(kWheelZoom, notches), narrowest, 1.0);
    timelineSpan = span;
    // timelineFirst is chosen so that pointed stays under the pointer, then clamped so the view
    // stays inside the file. With the whole file shown and the pointer in the middle, one notch in
    // gives span 0.8 and first 0.5 - 0.4 = 0.1. Near an end, the clamp moves the pointed frame
    // instead.
    timelineFirst = std::clamp(pointed - at * span, 0.0, 1.0 - span);
}

void panTimeline(int steps)
{
    // With span 0.5, one step moves 0.05 of the file. The clamp stops the view at 0 and at 1 -
    // span.
    timelineFirst = std::clamp(timelineFirst + steps * kPanStep * timelineSpan, 0.0, 1.0 - timelineSpan);
}
