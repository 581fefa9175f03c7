// SPDX-License-Identifier: GPL-3.0-or-later
// The keys and mouse actions as one table of rows, from which both
// `dovimar --help` and the window's help card are made; the man page
// (docs/dovimar.1) and the README's key table say the same.
#pragma once

#include <span>
#include <string>
#include <vector>

// The card's sections, in the order they are shown.
enum class HelpSection { mouse, loops, sound, view, files };
constexpr int kHelpSectionCount = 5;
const char* helpSectionTitle(HelpSection section);   // "Mouse", "Loops and voices", ...

// One line of the table. `keys` names the keys as shown, separated by spaces,
// "or", or a comma after a name: a single character is that key; longer names
// are Enter, space, Escape, Tab, Backspace, Delete, Left, Right, Up, Down,
// PageUp, PageDown, Home, End, Insert and F1 to F12. Mouse rows name the action.
struct HelpRow {
    HelpSection section;
    const char* keys;
    const char* text;   // one sentence, unwrapped; --help and the card wrap it
};
std::span<const HelpRow> helpRows();

// Words of text on lines of at most `width` characters; a word longer than
// that is cut. --help and the help card (core/help_card.h) wrap the rows' text
// with it.
std::vector<std::string> wrapWords(const std::string& text, int width);

// What `dovimar --help` prints: the usage, the options from their own table
// (core/options.h), this table section by section, the environment.
// `invocation` is argument 0.
std::string helpText(const char* invocation);
extern const char* const versionText;
