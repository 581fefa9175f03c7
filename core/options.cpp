// SPDX-License-Identifier: GPL-3.0-or-later
// The table of command-line options and the parser made from it. A new
// option is one row below and a small action that stores its values in
// CommandLine; --help lists it from the row. Options and the sound file come
// in any order; `--` ends the options.
#include "core/options.h"

#include "core/frame_rate.h"
#include "core/render_scale.h"

#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

// getopt_long's code for row i of the table, above every character.
constexpr int kFirstRowCode = 256;
// Sizes the values array that parseCommandLine hands to each action; the static_assert below
// refuses any table row whose values column names more words than this.
constexpr int kMaxValues = 2;   // values an option takes at most

// Marking the run as help makes parseCommandLine return at once, so arguments after --help are
// never read or checked.
static bool takeHelp(CommandLine* line, const char* const*)
{
    line->run = CommandRun::help;
    return true;
}

static bool takeVersion(CommandLine* line, const char* const*)
{
    line->run = CommandRun::version;
    return true;
}

// On a refused value the message is built with snprintf into a 200-byte buffer, so a very long
// value is cut to fit; a null value shows as empty quotes.
static bool takeFrameRate(CommandLine* line, const char* const* values)
{
    if (parseFrameRate(values[0], &line->frameRate))
        return true;
    char text[200];
    snprintf(text, sizeof text, "--frame-rate takes a whole number of frames a second from %d to %d, not \"%s\"",
             kMinFrameRate, kMaxFrameRate, values[0] != nullptr ? values[0] : "");
    line->error = text;
    return false;
}

static bool takeOscPort(CommandLine* line, const char* const* values)
{
    char* end;
    // `end` is set only when there is a value, and the test below checks values[0] before it reads
    // `end`.
    const long port = values[0] != nullptr ? strtol(values[0], &end, 10) : -1;
    // The whole word must be digits in range: "8000x" stops strtol at the x and is refused, and
    // "-1" parses but fails the lower bound.
    if (values[0] != nullptr && end != values[0] && *end == '\0' && port >= 0 && port <= 65535) {
        line->oscPort = static_cast<int>(port);
        return true;
    }
    line->error = std::string("--osc-port takes a UDP port from 0 to 65535, not \"") +
                  (values[0] != nullptr ? values[0] : "") + "\"";
    return false;
}

// The pointer into argv is kept as it is; a missing value returns false with no error, so the
// parser reports the row's usage line.
static bool takeOscHost(CommandLine* line, const char* const* values)
{
    line->oscHost = values[0];
    return values[0] != nullptr;
}

// As with --osc-host, only the pointer is kept; whether the file exists is not checked here.
static bool takeSession(CommandLine* line, const char* const* values)
{
    line->session = values[0];
    return values[0] != nullptr;
}

// Both words come from the parser: the first from getopt, the second only if the next argument is
// plain. If either is missing, no error is set, so the usage line is shown.
static bool takeExportSession(CommandLine* line, const char* const* values)
{
    if (values[0] == nullptr || values[1] == nullptr)
        return false;
    line->exportOut = values[0];
    line->exportSound = values[1];
    line->run = CommandRun::exportSession;
    return true;
}

// The seconds are checked before the output path, so "--render abc" reports the bad length even
// though OUT.wav is also missing.
static bool takeRender(CommandLine* line, const char* const* values)
{
    if (values[0] == nullptr)
        return false;
    char* end;
    line->renderSeconds = strtod(values[0], &end);
    if (end == values[0] || *end != '\0') {
        line->error = std::string("Dovimar: \"") + values[0] + "\" is not a length in seconds";
        return false;
    }
    if (values[1] == nullptr)
        return false;
    line->renderOut = values[1];
    line->run = CommandRun::render;
    return true;
}

static bool takeRenderVideo(CommandLine* line, const char* const* values)
{
    if (values[0] == nullptr)
        return false;
    char* end;
    line->videoSeconds = strtod(values[0], &end);
    // The negated test also refuses NaN: strtod reads "nan", and NaN > 0 is false.
    if (end == values[0] || *end != '\0' || !(line->videoSeconds > 0)) {
        line->error = std::string("Dovimar: \"") + values[0] + "\" is not a length in seconds above 0";
        return false;
    }
    if (values[1] == nullptr)
        return false;
    line->videoOut = values[1];
    line->run = CommandRun::renderVideo;
    return true;
}

// Same pattern as --frame-rate: the range check lives in parseRenderScale, and only the message is
// built here.
static bool takeRenderScale(CommandLine* line, const char* const* values)
{
    if (parseRenderScale(values[0], &line->renderScale))
        return true;
    char text[200];
    snprintf(text, sizeof text, "--render-scale takes a fraction of the window from %g to %g, not \"%s\"",
             kMinRenderScale, kMaxRenderScale, values[0] != nullptr ? values[0] : "");
    line->error = text;
    return false;
}

static bool takeLight(CommandLine* line, const char* const*)
{
    line->light = true;
    return true;
}

// A whole number from low to high, all of word.
static bool wholeNumber(const char* word, int low, int high, int* value)
{
    // An empty word must be refused here, because strtol would read it as 0 with `end` already at
    // the terminator.
    if (word == nullptr || *word == '\0')
        return false;
    char* end;
    // errno is cleared so that an ERANGE seen below comes from this strtol, e.g. for a number too
    // long for a long.
    errno = 0;
    const long number = strtol(word, &end, 10);
    if (*end != '\0' || errno != 0 || number < low || number > high)
        return false;
    *value = static_cast<int>(number);
    return true;
}

// Records only the first video-only option given, for the error message in parseCommandLine; it
// always returns true so that each video action can end with it.
static bool videoOption(CommandLine* line, const char* name)
{
    if (line->videoOption == nullptr)
        line->videoOption = name;
    return true;
}

static bool takeSize(CommandLine* line, const char* const* values)
{
    const char* word = values[0] != nullptr ? values[0] : "";
    // The word splits at its first 'x': "1280x720" gives "1280" and "720". "x720" and "1280x" fail
    // because one side is empty. A temporary std::string holds the left part until the end of the
    // full expression.
    const char* x = strchr(word, 'x');
    int width = 0, height = 0;
    const bool read = x != nullptr && wholeNumber(std::string(word, x).c_str(), kMinVideoSide, kMaxVideoSide, &width)
                      && wholeNumber(x + 1, kMinVideoSide, kMaxVideoSide, &height);
    // Odd sizes are refused after a good read, so "1281x720" fails with the same message as an
    // unreadable one.
    if (!read || width % 2 != 0 || height % 2 != 0) {
        char text[200];
        snprintf(text, sizeof text, "--size takes WxH, two even numbers of pixels from %d to %d, not \"%s\"",
                 kMinVideoSide, kMaxVideoSide, word);
        line->error = text;
        return false;
    }
    line->videoWidth = width;
    line->videoHeight = height;
    return videoOption(line, "--size");
}

static bool takeFps(CommandLine* line, const char* const* values)
{
    // wholeNumber writes videoFps only when it succeeds, so a refused value leaves the field as it
    // was.
    if (!wholeNumber(values[0], kMinVideoFps, kMaxVideoFps, &line->videoFps)) {
        char text[200];
        snprintf(text, sizeof text, "--fps takes a whole number of frames a second from %d to %d, not \"%s\"",
                 kMinVideoFps, kMaxVideoFps, values[0] != nullptr ? values[0] : "");
        line->error = text;
        return false;
    }
    return videoOption(line, "--fps");
}

static bool takeStart(CommandLine* line, const char* const* values)
{
    char* end;
    line->videoStart = values[0] != nullptr ? strtod(values[0], &end) : -1;
    // A null value sets videoStart to -1, so it fails the test anyway. The negated comparison
    // refuses NaN as well as negative times.
    if (values[0] == nullptr || end == values[0] || *end != '\0' || !(line->videoStart >= 0)) {
        line->error = std::string("--start takes a time in seconds from 0 on, not \"") +
                      (values[0] != nullptr ? values[0] : "") + "\"";
        return false;
    }
    return videoOption(line, "--start");
}

static bool takeView(CommandLine* line, const char* const* values)
{
    const char* word = values[0] != nullptr ? values[0] : "";
    if (strcmp(word, "single") == 0 || strcmp(word, "all") == 0) {
        // single is stored as 1 and all as 0.
        line->videoView = strcmp(word, "single") == 0 ? 1 : 0;
        return videoOption(line, "--view");
    }
    line->error = std::string("--view takes single or all, not \"") + word + "\"";
    return false;
}

static bool takeCrf(CommandLine* line, const char* const* values)
{
    // Same as --fps: the field is written only when the whole word is a number from 0 to
    // kMaxVideoCrf.
    if (!wholeNumber(values[0], 0, kMaxVideoCrf, &line->videoCrf)) {
        char text[200];
        snprintf(text, sizeof text, "--crf takes a whole number from 0 to %d, not \"%s\"", kMaxVideoCrf,
                 values[0] != nullptr ? values[0] : "");
        line->error = text;
        return false;
    }
    return videoOption(line, "--crf");
}

static bool takeOverlay(CommandLine* line, const char* const*)
{
    line->videoOverlay = true;
    return videoOption(line, "--overlay");
}

static bool takeSound(CommandLine* line, const char* const* values)
{
    const char* word = values[0] != nullptr ? values[0] : "";
    // The stored pointer is the string literal from this list, not the argv word, so it stays
    // valid whatever happens to argv.
    for (const char* codec : {"aac", "opus", "pcm"})
        if (strcmp(word, codec) == 0) {
            line->videoSound = codec;
            return videoOption(line, "--sound");
        }
    line->error = std::string("--sound takes aac, opus or pcm, not \"") + word + "\"";
    return false;
}

static bool takeSync(CommandLine* line, const char* const* values)
{
    // No word is checked against the choices listed in the table; the value is kept as given.
    line->sync = values[0];
    return values[0] != nullptr;
}

static bool takeSyncOffset(CommandLine* line, const char* const* values)
{
    char* end;
    const double millis = values[0] != nullptr ? strtod(values[0], &end) : NAN;
    // The bound is on the absolute value, so "-1000" is taken and "1000.5" is refused. A null
    // value never gets past the first test.
    if (values[0] != nullptr && end != values[0] && *end == '\0' && std::fabs(millis) <= kMostSyncOffsetMillis) {
        line->syncOffsetMillis = millis;
        return true;
    }
    char text[200];
    snprintf(text, sizeof text, "--sync-offset takes milliseconds from %g to %g, not \"%s\"", -kMostSyncOffsetMillis,
             kMostSyncOffsetMillis, values[0] != nullptr ? values[0] : "");
    line->error = text;
    return false;
}

static bool takeMidiClockOut(CommandLine* line, const char* const*)
{
    line->midiClockOut = true;
    return true;
}

// Counts words in the row's values column by their last character: a non-space followed by a space
// or the end. "OUT.json SOUND" gives 2, "single|all" gives 1, and "" gives 0. It is constexpr so
// the static_assert can use it.
static constexpr int valueCount(const OptionRow& row)
{
    int count = 0;
    for (const char* at = row.values; *at != '\0'; at++)
        if (at[0] != ' ' && (at[1] == ' ' || at[1] == '\0'))
            count++;
    return count;
}

// Row order matters: getopt_long reports row i as kFirstRowCode + i. Rows with a null action are
// the window system's own, kept out of getopt and passed through by hand. A null usage makes
// usageLine build the form from the name and values.
static constexpr OptionRow rows[] = {
    {"--help", 'h', "", "print what the program is, its usage, options, keys, mouse actions and environment, and exit",
     takeHelp, "--help | -h | --version"},
    {"--version", 0, "", "print the version and exit", takeVersion, nullptr},
    {"--frame-rate", 0, "N",
     "draw N frames a second, 1 to 240 (default: the display's refresh); the motion keeps its pace, as key t does",
     takeFrameRate, nullptr},
    {"--render-scale", 0, "F",
     "draw the 3-D scene at F of the window's size, 0.25 to 1 (default 1), scaled up with linear filtering; the "
     "text stays sharp and clicks pick as at full size (lighter on a software GL)", takeRenderScale, nullptr},
    {"--osc-port", 0, "N",
     "take OSC messages (docs/osc.md) on UDP port N of 127.0.0.1 (0: any free port, named in a printed line)",
     takeOscPort, nullptr},
    {"--osc-host", 0, "ADDR", "listen for OSC on ADDR instead, e.g. 0.0.0.0 for every network: anyone there can play",
     takeOscHost, nullptr},
    {"--session", 0, "FILE", "open a saved session and its sound file, restored", takeSession, "--session FILE"},
    {"--export-session", 0, "OUT.json SOUND",
     "write SOUND's saved session to OUT.json, its loops as Audacity labels to OUT.txt", takeExportSession,
     "--export-session OUT.json SOUND"},
    {"--render", 0, "SECONDS OUT.wav",
     "play the session of --session into OUT.wav, with no window and no sound device, faster than real time",
     takeRender, "--render SECONDS OUT.wav --session FILE"},
    {"--render-video", 0, "SECONDS OUT.mp4",
     "draw the session of --session and play its sound into a video (H.264 with AAC in .mp4; float PCM or Opus in "
     ".mkv), with no window and no sound device", takeRenderVideo, "--render-video SECONDS OUT.mp4 --session FILE"},
    {"--size", 0, "WxH", "the video's size in pixels, even numbers (default 1280x720)", takeSize, nullptr},
    {"--fps", 0, "N", "the video's frames a second, 1 to 60 (default 30); the motion keeps its pace", takeFps, nullptr},
    {"--start", 0, "SECONDS",
     "where in the session the video begins (default 0); what comes before is played and drawn unseen", takeStart,
     nullptr},
    {"--view", 0, "single|all", "the video's view (default: the session's)", takeView, nullptr},
    {"--crf", 0, "N", "the video's quality, 0 to 51, lower is better and larger (default 20)", takeCrf, nullptr},
    {"--overlay", 0, "", "draw the overlay into the video too (needs an X display for its fonts)", takeOverlay,
     nullptr},
    {"--sound", 0, "aac|opus|pcm",
     "the video's sound: AAC (default in .mp4), Opus or float PCM (default in .mkv; exact)", takeSound, nullptr},
    {"--light", 0, "", "the light drawing from the start, as key k gives (window and video)", takeLight, nullptr},
    // Playing with others.
    {"--sync", 0, "internal|link|jack|jack-master|midi",
     "whose tempo the voices locked with y follow (default internal: Dovimar's own, the file's tempo until one is "
     "set); key v cycles them", takeSync, nullptr},
    {"--sync-offset", 0, "MS",
     "hear the shared beat MS milliseconds earlier, -1000 to 1000, for a delay Dovimar cannot know (a Bluetooth "
     "speaker)", takeSyncOffset, nullptr},
    {"--midi-clock-out", 0, "",
     "send MIDI clock (24 pulses a beat, start and stop) on JACK's dovimar:midi_out while Dovimar keeps the clock "
     "(--sync internal or jack-master)", takeMidiClockOut, nullptr},

    // The window system's own, as freeglut's glutInit reads them.
    {"-display", 0, "DISPLAY", "the X display to open the window on", nullptr, nullptr},
    {"-geometry", 0, "WxH+X+Y", "the window's size and place, in place of 1200 by 700 at 100, 100", nullptr,
     nullptr},
    {"-iconic", 0, "", "start with the window iconified", nullptr, nullptr},
    {"-direct", 0, "", "insist on a direct rendering context", nullptr, nullptr},
    {"-indirect", 0, "", "use an indirect rendering context", nullptr, nullptr},
    {"-gldebug", 0, "", "check for GL errors after every frame and report them", nullptr, nullptr},
    {"-sync", 0, "", "make every X call synchronous, for debugging", nullptr, nullptr},
};

static_assert(std::ranges::all_of(rows, [](const OptionRow& row) { return valueCount(row) <= kMaxValues; }),
              "an option takes more values than the parser holds");

std::span<const OptionRow> optionRows()
{
    return rows;
}

// For --frame-rate with invocation "dovimar" this gives "Usage : dovimar --frame-rate N"; a row
// with no values, such as --light, gets no trailing space.
std::string usageLine(const char* invocation, const OptionRow& row)
{
    std::string form = row.usage != nullptr ? row.usage : std::string(row.name) + (*row.values ? " " : "") + row.values;
    return std::string("Usage : ") + invocation + " " + form;
}

// Finds the first row whose action pointer matches, so checkCombination can show --session's own
// usage line.
static const OptionRow* rowWithAction(OptionAction action)
{
    for (const OptionRow& row : rows)
        if (row.action == action)
            return &row;
    return nullptr;
}

static const OptionRow* rowForCode(int code)
{
    // Codes from kFirstRowCode up index the table directly; lower codes are short option letters,
    // and --help's 'h' is the only one in the table.
    if (code >= kFirstRowCode)
        return &rows[code - kFirstRowCode];
    for (const OptionRow& row : rows)
        if (row.shortName == code)
            return &row;
    return nullptr;
}

// Only an exact word matches; these rows have no action and are never given to getopt_long.
static const OptionRow* windowSystemOption(const char* word)
{
    for (const OptionRow& row : rows)
        if (row.action == nullptr && strcmp(word, row.name) == 0)
            return &row;
    return nullptr;
}

// A word that can be an option's further value or the sound file: one that
// does not start with a dash, or "-" alone.
static bool plain(const char* word)
{
    return word[0] != '-' || word[1] == '\0';
}

// Any later refuse replaces the reason, so callers return or check the run right after refusing to
// keep the first one.
static void refuse(CommandLine* line, std::string why)
{
    line->run = CommandRun::refused;
    line->error = std::move(why);
}

static CommandLine finished(CommandLine* line)
{
    // The null pointer ends windowArgs, as an argv array is ended, so it can be passed on to the
    // window system.
    line->windowArgs.push_back(nullptr);
    return std::move(*line);
}

// A command that cannot take what else was given: its usage line.
static void checkCombination(CommandLine* line, const OptionRow* command, bool twoCommands)
{
    // render and render-video need --session and no plain sound file. export-session names its
    // sound as its own value, so it refuses both. A plain window run with neither becomes the
    // usage run.
    switch (line->run) {
    case CommandRun::render:
        if (twoCommands || line->session == nullptr || line->sound != nullptr)
            refuse(line, usageLine(line->invocation, *command));
        break;
    case CommandRun::renderVideo:
        if (twoCommands || line->session == nullptr || line->sound != nullptr)
            refuse(line, usageLine(line->invocation, *command));
        break;
    case CommandRun::exportSession:
        if (twoCommands || line->session != nullptr || line->sound != nullptr)
            refuse(line, usageLine(line->invocation, *command));
        break;
    case CommandRun::window:
        if (line->oscHost != nullptr && line->oscPort < 0)
            refuse(line, "Dovimar: --osc-host needs --osc-port");
        else if (line->session != nullptr && line->sound != nullptr)
            refuse(line, usageLine(line->invocation, *rowWithAction(takeSession)));
        else if (line->session == nullptr && line->sound == nullptr)
            line->run = CommandRun::usage;
        break;
    default:
        break;
    }
}

CommandLine parseCommandLine(int argc, char** argv)
{
    CommandLine line;
    // With no arguments at all, "dovimar" stands in as the name in messages.
    line.invocation = argc > 0 ? argv[0] : "dovimar";
    // windowArgs begins with the program name, as glutInit expects argv[0].
    line.windowArgs.push_back(argc > 0 ? argv[0] : nullptr);

    // Leading '-': plain arguments come back in place as code 1, whatever
    // POSIXLY_CORRECT says; ':' reports a missing value apart from an unknown option.
    std::string shortOptions = "-:";
    std::vector<option> longOptions;
    for (size_t i = 0; i < std::size(rows); i++) {
        if (rows[i].action == nullptr)
            continue;
        if (rows[i].shortName != 0)
            shortOptions += rows[i].shortName;
        // name + 2 drops the leading "--". Only the first value is declared to getopt_long; any
        // further values are taken by hand after it returns.
        longOptions.push_back({rows[i].name + 2, valueCount(rows[i]) > 0 ? required_argument : no_argument, nullptr,
                               kFirstRowCode + static_cast<int>(i)});
    }
    // The zeroed entry ends the option array, as getopt_long requires.
    longOptions.push_back({});

    // A fresh scan: optind 0 makes glibc's getopt forget the last one (a
    // cluster of short options left half read included), and a call on no
    // arguments sets it up, so that the window system's options can be
    // stepped over by hand before the first real call.
    char* noArguments[] = {argv[0], nullptr};
    optind = 0;
    opterr = 0;
    getopt_long(1, noArguments, shortOptions.c_str(), longOptions.data(), nullptr);

    const OptionRow* command = nullptr;
    bool twoCommands = false;
    // The window system's options are stepped over before each getopt call, because getopt_long
    // would read "-display" as a cluster of short letters.
    while (optind < argc) {
        if (const OptionRow* row = windowSystemOption(argv[optind])) {
            const int count = valueCount(*row);
            // For example, "-display" as the last argument has count 1 and optind + 1 == argc, so
            // it is refused with its usage line.
            if (optind + count >= argc) {
                refuse(&line, usageLine(line.invocation, *row));
                return finished(&line);
            }
            // k runs to count inclusive, which copies the option word itself and then each of its
            // values.
            for (int k = 0; k <= count; k++)
                line.windowArgs.push_back(argv[optind++]);
            continue;
        }
        const int code = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1)
            break;
        if (code == 1) {
            // Only the first plain argument becomes the sound file; later ones are dropped.
            if (line.sound == nullptr)
                line.sound = optarg;
            continue;
        }
        if (code == '?') {
            // optopt at or above kFirstRowCode means a long option given "=value" that it takes no
            // value for, such as "--light=1". A nonzero optopt below that is an unknown short
            // letter. Zero is an unknown long word, still at argv[optind - 1].
            if (optopt >= kFirstRowCode)
                refuse(&line, std::string("Dovimar: ") + rows[optopt - kFirstRowCode].name + " takes no value");
            else if (optopt != 0)
                refuse(&line, std::string("Dovimar: unknown option \"-") + static_cast<char>(optopt) +
                                  "\"; --help lists the options");
            else
                refuse(&line, std::string("Dovimar: unknown option \"") + argv[optind - 1] +
                                  "\"; --help lists the options");
            return finished(&line);
        }
        // ':' means the option's required value was missing. The row then comes from optopt, and
        // values stay null, so the action fails with its own message or the usage line.
        const OptionRow* row = rowForCode(code == ':' ? optopt : code);
        const char* values[kMaxValues] = {};
        if (code != ':') {
            values[0] = optarg;
            // Further values are taken only while the next word is plain, so "--render 10
            // --session s.json" leaves values[1] null and gets the usage line.
            for (int k = 1; k < valueCount(*row); k++)
                if (optind < argc && plain(argv[optind]))
                    values[k] = argv[optind++];
        }
        const CommandRun before = line.run;
        // An action that fails without setting an error gets the row's usage line instead.
        if (!row->action(&line, values)) {
            refuse(&line, line.error.empty() ? usageLine(line.invocation, *row) : line.error);
            return finished(&line);
        }
        // Returning here means errors later on the line are never reported for --help or
        // --version.
        if (line.run == CommandRun::help || line.run == CommandRun::version)
            return finished(&line);
        // Only a command's action changes the run; the same command again changes nothing.
        if (line.run != before) {
            // A second command that changes the run again sets twoCommands, e.g. --render followed
            // by --export-session; checkCombination then refuses.
            twoCommands = twoCommands || command != nullptr;
            command = row;
        }
    }
    // After `--`, every argument is plain.
    for (; optind < argc; optind++)
        if (line.sound == nullptr)
            line.sound = argv[optind];
    // This runs only when the loop ended without an early return. `command` is the row of the last
    // action that changed the run.
    checkCombination(&line, command, twoCommands);
    // Skipped when the line is already refused, so the first reason given is the one reported.
    if (line.videoOption != nullptr && line.run != CommandRun::renderVideo && line.run != CommandRun::refused)
        refuse(&line, std::string("Dovimar: ") + line.videoOption + " goes with --render-video");
    return finished(&line);
}
