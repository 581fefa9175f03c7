// SPDX-License-Identifier: GPL-3.0-or-later
// The command line as one table of options, from which the parser and the
// options part of `dovimar --help` are made; the man page and the README are
// checked against that --help. A new option is one row and its action.
// Window-free (dovimar_core): the command line is read before the window
// system starts, so --help, --render and --export-session need no display.
// Main thread only (getopt_long keeps its state in globals).
#pragma once

#include <span>
#include <string>
#include <vector>

// The video render's choices, their defaults and bounds.
constexpr int kDefaultVideoWidth = 1280, kDefaultVideoHeight = 720;   // pixels
constexpr int kMinVideoSide = 16, kMaxVideoSide = 7680;
constexpr int kDefaultVideoFps = 30, kMinVideoFps = 1, kMaxVideoFps = 60;   // frames a second
constexpr int kDefaultVideoCrf = 20, kMaxVideoCrf = 51;                     // x264's scale, 0 lossless

// --sync-offset's bound, milliseconds either way.
constexpr double kMostSyncOffsetMillis = 1000.0;

// What a start is asked to do.
enum class CommandRun {
    window,          // open the sound file, or the session's, in the window
    usage,           // no sound file: the usage line on standard output, status 1
    help,
    version,
    exportSession,   // --export-session OUT.json SOUND
    render,          // --render SECONDS OUT.wav --session FILE
    renderVideo,     // --render-video SECONDS OUT.mp4 --session FILE
    refused,         // an unknown option or a bad value: `error` on standard error, status 1
};

// The command line once read. Strings point into the argument vector.
struct CommandLine {
    CommandRun run = CommandRun::window;
    std::string error;                 // the one line of a refusal, without its line end
    const char* invocation = "";       // argument 0
    const char* sound = nullptr;       // the first plain argument; later ones are ignored
    const char* session = nullptr;     // --session FILE
    int frameRate = 0;                 // --frame-rate N, frames a second; 0 when not given
    const char* exportOut = nullptr;   // --export-session OUT.json SOUND
    const char* exportSound = nullptr;
    int oscPort = -1;                  // --osc-port N; -1 when not given, 0 for any free port
    const char* oscHost = nullptr;     // --osc-host ADDR
    double renderSeconds = 0;          // --render SECONDS OUT.wav, seconds of sound
    const char* renderOut = nullptr;
    float renderScale = 1;             // --render-scale F: the scene's fraction of the window (and video)
    bool light = false;                // --light: the light drawing from the start, as key k gives
    const char* sync = nullptr;        // --sync MODE, as given: the sync layer knows the names
    double syncOffsetMillis = 0;       // --sync-offset MS
    bool midiClockOut = false;         // --midi-clock-out
    // --render-video SECONDS OUT.mp4 and the options that shape the video.
    double videoSeconds = 0;
    const char* videoOut = nullptr;
    int videoWidth = kDefaultVideoWidth, videoHeight = kDefaultVideoHeight;   // pixels, even
    int videoFps = kDefaultVideoFps;
    double videoStart = 0;             // seconds of the session played unseen before the video begins
    int videoView = -1;                // 1 the single view, 0 the all view (as `selected`), -1 the session's
    int videoCrf = kDefaultVideoCrf;
    bool videoOverlay = false;         // the overlay drawn into the video: needs an X display
    const char* videoSound = nullptr;  // "aac", "opus" or "pcm"; null: AAC in MP4, float PCM in Matroska
    const char* videoOption = nullptr; // the first of the video's own options given, for a refusal
    // Argument 0 and the window system's own options with their values, as
    // given and in their order, null-terminated: what glutInit is handed
    // (as far as they go when the line is refused).
    std::vector<char*> windowArgs;
};

// What an option does with its values (a missing one is null). False for a
// value it refuses, with line->error set to its own line, or left empty for
// the option's usage line.
using OptionAction = bool (*)(CommandLine* line, const char* const* values);

struct OptionRow {
    const char* name;      // "--frame-rate"; the window system's own take one dash: "-display"
    char shortName;        // 'h' for -h, else 0
    const char* values;    // the values' names, separated by spaces ("SECONDS OUT.wav"); "" for none.
                           // The first may follow as --name=VALUE; the second is the next plain argument.
    const char* text;      // one sentence for --help, unwrapped
    OptionAction action;   // null for the window system's own options: handed to glutInit as given
    const char* usage;     // the usage line's form, listed under --help's usage, when the option
                           // has one of its own; else the usage line is the name and the values
};
std::span<const OptionRow> optionRows();

// Reads argv by the table. Does not print; main prints what the result asks.
CommandLine parseCommandLine(int argc, char** argv);

// "Usage : INVOCATION " and the row's usage form.
std::string usageLine(const char* invocation, const OptionRow& row);
