// SPDX-License-Identifier: GPL-3.0-or-later
// The help card laid out from the key table, and scrolled.
#include "core/help_card.h"

#include "core/help.h"
#include "core/state.h"

#include <algorithm>
#include <cstring>

constexpr int kCardMargin = 10;         // pixels between the card and the window's edges
constexpr int kColumnGap = 3;           // characters between the two columns
constexpr int kKeysGap = 2;             // characters between a row's keys and its text
constexpr int kMinColumnChars = 44;     // narrower than this, one column
constexpr int kMaxColumnChars = 80;     // wider windows get a narrower card, not longer lines
constexpr int kMaxKeysChars = 12;       // longer keys take a line of their own
constexpr int kTitleLines = 1;          // above the table
constexpr const char* kCardTitle = "Keys and mouse   (? or Escape hides this)";

std::vector<std::string> (*helpCardBindings)() = nullptr;

// One line of the laid-out table, in characters from its column's left edge.
struct TableLine {
    HelpCardText::Style style;
    int indent;
    std::string content;
    int keysIndent;              // a second piece on the same line: the row's text after its keys
    std::string rowText;
};

// A section as lines `columnChars` wide: its heading, then each row's keys
// with its text beside them, wrapped. Keys longer than 12 characters or a
// third of the column take a line of their own. Each entry is a group of lines kept together in
// one column; the heading goes with the first row.
static std::vector<std::vector<TableLine>> sectionGroups(HelpSection section, int columnChars)
{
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
        if (groups.empty())
            group.push_back({HelpCardText::heading, 0, helpSectionTitle(section), 0, ""});
        const std::vector<std::string> text = wrapWords(row.text, textWidth);
        const bool keysAlone = static_cast<int>(strlen(row.keys)) > keysWidth;
        if (keysAlone)
            group.push_back({HelpCardText::keys, 0, row.keys, 0, ""});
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
    // The bindings close the table, a section of their own.
    const std::vector<std::string> bindings = helpCardBindings ? helpCardBindings() : std::vector<std::string>{};
    for (size_t k = 0; k < bindings.size(); k++) {
        std::vector<TableLine> group;
        if (k == 0)
            group.push_back({HelpCardText::heading, 0, kHelpCardBindingsTitle, 0, ""});
        for (const std::string& line : wrapWords(bindings[k], columnChars))
            group.push_back({HelpCardText::text, 0, line, 0, ""});
        groups.push_back(group);
        startsSection.push_back(k == 0);
        total += static_cast<int>(group.size()) + (k == 0 ? 1 : 0);
    }
    // The shortest height that could hold it all, then taller until it does.
    for (int height = (total + columns - 1) / columns;; height++) {
        std::vector<std::vector<TableLine>> filled(1);
        bool fits = true;
        for (size_t g = 0; g < groups.size() && fits; g++) {
            std::vector<TableLine>* column = &filled.back();
            const int blank = startsSection[g] && !column->empty() ? 1 : 0;
            const int size = static_cast<int>(groups[g].size());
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
    const int roomLines = std::max(0, (windowHeight - 2 * kCardMargin - 2 * pad) / f.lineHeight - kTitleLines - (fits ? 0 : 1));
    const int shownLines = std::min(tableLines, roomLines);

    HelpCardLayout layout{};
    layout.font = choice.font;
    layout.columns = choice.columns;
    layout.tableLines = tableLines;
    layout.shownLines = shownLines;
    layout.scrollMax = tableLines - shownLines;
    layout.scroll = std::clamp(scroll, 0, layout.scrollMax);

    std::string foot;
    if (layout.scrollMax > 0)
        foot = "Up, Down or the wheel scroll: lines " + std::to_string(layout.scroll + 1) + "-" +
               std::to_string(layout.scroll + shownLines) + " of " + std::to_string(tableLines);
    int widthChars = choice.columns * choice.columnChars + (choice.columns - 1) * kColumnGap;
    widthChars = std::max({widthChars, static_cast<int>(strlen(kCardTitle)), static_cast<int>(foot.size())});
    const int width = widthChars * f.charWidth + 2 * pad;
    const int height = (shownLines + kTitleLines + (foot.empty() ? 0 : 1)) * f.lineHeight + 2 * pad;
    // Centred; never past the window's edges, though its text may be cut when
    // the window is narrower than the shortest lines.
    layout.left = std::max(kCardMargin, (windowWidth - width) / 2);
    layout.top = std::max(kCardMargin, (windowHeight - height) / 2);
    layout.right = std::min(windowWidth - kCardMargin, layout.left + width);
    layout.bottom = std::min(windowHeight - kCardMargin, layout.top + height);

    const int textLeft = layout.left + pad, textTop = layout.top + pad;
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
        if (c >= static_cast<int>(choice.table.size()))
            break;
        const std::vector<TableLine>& column = choice.table[c];
        for (int k = 0; k < shownLines; k++) {
            const int index = layout.scroll + k;
            if (index >= static_cast<int>(column.size()))
                break;
            const TableLine& line = column[index];
            const int y = tableTop + k * f.lineHeight;
            place(line.style, columnLeft + line.indent * f.charWidth, y, line.content);
            place(HelpCardText::text, columnLeft + line.keysIndent * f.charWidth, y, line.rowText);
        }
    }
    if (!foot.empty())
        place(HelpCardText::foot, textLeft, tableTop + shownLines * f.lineHeight, foot);
    return layout;
}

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
