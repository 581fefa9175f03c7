// SPDX-License-Identifier: GPL-3.0-or-later
// The table of keys and mouse actions, and --help made from it. A new key is
// one row below, in its section; the help card and --help follow.
#include "core/help.h"

#include "core/options.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#ifndef DOVIMAR_VERSION
// A build that does not define the version gets "unknown"; the next line joins the literals at
// compile time.
#define DOVIMAR_VERSION "unknown"
#endif

const char* const versionText = "dovimar " DOVIMAR_VERSION "\n";

using enum HelpSection;

// Rows are grouped by their section field when printed, not by their place here, so the rows at
// the end still appear under Loops and voices, Sound and Files; within a section this order is the
// printed order.
static const HelpRow rows[] = {
    {mouse, "left click", "single view: the first click sets the loop start bar, the second the stop bar and takes up "
                          "the loops (clicking the start bar again clears the loop); all view: selects the stack clicked"},
    {mouse, "right/middle click", "selects like a left click, without counting as start or stop"},
    {mouse, "drag", "single view: up and down spin the stack, left and right tilt it"},
    {mouse, "timeline click", "the bar under the pointer, as a click on that bar in the single view"},
    {mouse, "wheel", "over the stack: zoom in and out as - and + do; over the timeline: zoom it about the pointer "
                     "(sideways wheel: move along it); scrolls this help when it is longer than the window"},

    {loops, "space", "add an opuloid (a loop voice)"},
    {loops, "1", "switch the selected opuloid on or off"},
    {loops, "s", "solo on or off: play only the selected opuloid, or every one that is on"},
    {loops, "b", "the left and right arrows move the loop start"},
    {loops, "n", "the left and right arrows move the loop end"},
    {loops, "Left, Right", "single view: move that loop bound by 1/10000 of the file; all view: select the next or "
                           "the previous opuloid"},
    {loops, "m", "snap loops to the beat on or off (off at start): a loop made or changed starts and ends on the "
                 "nearest beats (no steady beat: the nearest onset within 50 ms, else zero crossing within 5 ms); "
                 "arrow moves are kept"},
    {loops, "u, j", "halve or double the tempo that snapping uses"},
    {loops, "Up, Down", "widen or narrow the selected opuloid's spacing (louder or quieter); scroll this help when "
                        "it is longer than the window"},

    {sound, "x", "seamless looping on or off (off at start): every pass exactly the loop's frames, its last 10 ms "
                 "faded into the 10 ms before the loop start"},
    {sound, "f", "every playing voice steps 5 frames further per block (not one at its own speed, tempo or pitch)"},
    {sound, "[ or ]", "the selected opuloid's speed down or up a semitone (tape: the pitch follows)"},
    {sound, "{ or }", "its speed down or up a cent (two voices on one loop drift apart: phasing)"},
    {sound, ". or ,", "its tempo up or down 5 percent, the pitch kept (25 to 200 percent)"},
    {sound, "; or '", "its pitch down or up a semitone, the tempo kept (-12 to +12)"},
    {sound, "0", "its speed, tempo and pitch back to normal"},
    {sound, "d, e", "raise or lower the fftdiv value by 0.3 (printed only)"},

    {view, "Enter", "switch between the single view and the all view (single view turns solo on)"},
    {view, "+ or =", "spread the bars apart and zoom out"},
    {view, "- or _", "pull the bars together and zoom in"},
    {view, "g, h", "lower or raise the bounce of the all view"},
    {view, "i", "show or hide the overlay: file, voices, the bar under the pointer, timeline"},
    {view, "l", "shape the stack by the sound (each bar as wide as it is loud), or not"},
    {view, "t", "draw fewer frames: the display's rate, then 30, 20 and 15 a second (the motion keeps its pace; "
                "lighter on a computer without a GPU)"},
    {view, "k", "light drawing on or off: the bars' outer walls only, about half the work of a software GL (off at "
                "start)"},
    {view, "? or F1, Escape", "show or hide this help over the picture (Escape only hides it)"},

    {files, "w", "save the selected loop (one pass) to a new WAV beside the sound file, or in the current folder "
                 "when that one is not writable"},
    {files, "r", "record what is heard to a new float WAV beside the sound file (or in the current folder), named "
                 "after it with the date and time; r again stops"},
    {files, "o", "restore the session saved for this sound file (every change is saved within a second; a start "
                 "never restores one unasked)"},

    {files, "c", "MIDI learn: move a control on a MIDI controller, then press the key or click what it should do "
                 "(c again cancels); the bindings are listed at the foot of this help and kept in midi-map.json"},
    // Playing with others: the shared tempo and the voices locked to it.
    {loops, "y", "lock the selected loop to the shared tempo (its loop snapped to whole beats first): it plays at "
                 "that tempo, pitch kept, from the next bar, and restarts every N beats; y again frees it. A file "
                 "with no steady beat cannot be locked; . and , are refused on a locked loop"},
    {sound, "a", "tap tempo: the shared tempo from the last four taps"},
    {sound, "v", "the next sync mode: internal, Ableton Link, JACK transport, JACK transport master, MIDI clock (one "
                 "that cannot follow says why, and the mode stays)"},
};

// The span covers the static array, so it stays valid for the whole run.
std::span<const HelpRow> helpRows()
{
    return rows;
}

const char* helpSectionTitle(HelpSection section)
{
    switch (section) {
    case mouse: return "Mouse";
    case loops: return "Loops and voices";
    case sound: return "Sound";
    case view: return "View";
    case files: return "Files";
    }
    // Reached only for a value outside the enumerators, for example from a cast integer.
    return "";
}

constexpr size_t kHelpColumns = 80;    // --help wraps its lines to this width
// kKeysIndent spaces go before each key column and kKeysGap spaces between the keys and their
// text.
constexpr size_t kKeysIndent = 2, kKeysGap = 2;

std::vector<std::string> wrapWords(const std::string& text, int width)
{
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        // Runs of spaces are skipped, so several spaces between words collapse to one and leading
        // spaces vanish.
        while (at < text.size() && text[at] == ' ')
            at++;
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        // Only trailing spaces leave nothing to read here, which ends the loop.
        if (end == at)
            break;
        std::string word = text.substr(at, end - at);
        at = end;
        // The pending line is closed when adding a space and this word would pass width; with
        // width 10, "one two" plus "three" is 13 characters and breaks.
        if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
            lines.push_back(line);
            line.clear();
        }
        // A word wider than the line is cut into width-sized pieces on lines of their own, and the
        // rest continues: at width 4, "abcdefghij" gives "abcd" and "efgh", leaving "ij" to start
        // the next line.
        while (static_cast<int>(word.size()) > width) {
            if (!line.empty()) {
                lines.push_back(line);
                line.clear();
            }
            lines.push_back(word.substr(0, width));
            word.erase(0, width);
        }
        // Words on a line are joined by single spaces.
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

constexpr size_t kOptionsColumn = 22;   // where an option's text starts

// text wrapped to width, every line after the first starting indent spaces in,
// under the first one's text.
static std::string wrappedUnder(const char* text, size_t width, size_t indent)
{
    const std::vector<std::string> lines = wrapWords(text, static_cast<int>(width));
    std::string out;
    for (size_t k = 0; k < lines.size(); k++)
        out += (k == 0 ? "" : "\n" + std::string(indent, ' ')) + lines[k];
    return out;
}

// The rows of the option table, ours or the window system's, one to a line;
// an option too wide for its column puts its text on the next line.
static std::string optionLines(bool windowSystem)
{
    std::string text;
    for (const OptionRow& row : optionRows()) {
        // Rows without an action belong to the window system; this keeps only those matching the
        // group asked for.
        if ((row.action == nullptr) != windowSystem)
            continue;
        std::string names = std::string(kKeysIndent, ' ') + row.name;
        if (row.shortName != 0)
            names += std::string(", -") + row.shortName;
        if (*row.values != '\0')
            names += std::string(" ") + row.values;
        // The name column is padded to kOptionsColumn: names of 15 characters plus the 2-character
        // gap fit and get 7 spaces, while 21 characters need 23 and push the text onto the next
        // line, indented 22 spaces.
        names += names.size() + kKeysGap > kOptionsColumn ? "\n" + std::string(kOptionsColumn, ' ')
                                                          : std::string(kOptionsColumn - names.size(), ' ');
        // Option text is wrapped to 80 - 22 = 58 columns and continued under its own start.
        text += names + wrappedUnder(row.text, kHelpColumns - kOptionsColumn, kOptionsColumn) + "\n";
    }
    return text;
}

std::string helpText(const char* invocation)
{
    std::string text =
        "Dovimar: an interactive loop player and visualiser for one sound file.\n"
        "It draws the file as a spinning stack of discs, one bar for every 25000 frames;\n"
        "click a start bar and a stop bar, press 1, and that stretch loops on your speakers.\n"
        "\n";
    text += std::string("Usage : ") + invocation + " <input sound file>\n";
    // Only option rows that give a usage form add a usage line, each after the invocation.
    for (const OptionRow& row : optionRows())
        if (row.usage != nullptr)
            text += std::string("        ") + invocation + " " + row.usage + "\n";
    text += "\nOptions, before or after the sound file:\n" + optionLines(false);
    text += "\nThe window system's own options, handed to it:\n" + optionLines(true);
    size_t keysWidth = 0;
    // The width is the widest keys over every section, here "right/middle click" at 18 characters,
    // so all sections align their text at 2 + 18 + 2 = 22 columns.
    for (const HelpRow& row : rows)
        keysWidth = std::max(keysWidth, strlen(row.keys));
    const size_t indent = kKeysIndent + keysWidth + kKeysGap;
    // Sections follow the enum's order; a section with no rows would print no heading.
    for (int s = 0; s < kHelpSectionCount; s++) {
        const HelpSection section = static_cast<HelpSection>(s);
        if (std::none_of(std::begin(rows), std::end(rows), [&](const HelpRow& row) { return row.section == section; }))
            continue;
        text += std::string("\n") + helpSectionTitle(section) + ":\n";
        for (const HelpRow& row : rows) {
            if (row.section != section)
                continue;
            std::string keys = row.keys;
            // Padding to the widest keys never cuts, because keysWidth is the maximum over the
            // same rows.
            keys.resize(keysWidth, ' ');
            text += std::string(kKeysIndent, ' ') + keys + std::string(kKeysGap, ' ');
            // The text column is 80 minus the indent, 58 with the current rows, and continuation
            // lines start under it.
            text += wrappedUnder(row.text, kHelpColumns - indent, indent) + "\n";
        }
    }
    // The environment and file-format notes are fixed text, appended after every section.
    text +=
        "\n"
        "Environment:\n"
        "  DOVIMAR_AUDIO  unset or \"default\": the default output through PortAudio\n"
        "                 \"jack\": Dovimar's own JACK client \"dovimar\", ports out_L, out_R\n"
        "                 (JACK_DEFAULT_SERVER names the server, else the default one)\n"
        "                 \"none\": no output device\n"
        "                 \"wav:PATH\": record what would be played to PATH (float WAV)\n"
        "  NSM_URL        set by a session manager (New Session Manager's protocol): started\n"
        "                 without a sound file, Dovimar is its client and plays sound.<ext>\n"
        "                 from the session's folder, or the demo sound\n"
        "\n"
        "Sound files (the overlay names the library that read the file):\n"
        "  libsndfile reads WAV, AIFF, FLAC, Ogg Vorbis and Opus, MP3 and its other formats,\n"
        "  with one or two channels. FFmpeg reads any file libsndfile cannot open: M4A (AAC,\n"
        "  ALAC), MP4, MKV, WebM, WMA, AC-3 and more, the soundtrack of a video too; more than\n"
        "  two channels are mixed down to stereo. A damaged file plays up to where it breaks.\n";
    return text;
}
