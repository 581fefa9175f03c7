// SPDX-License-Identifier: GPL-3.0-or-later
// The command line read by the option table: options in any order around the
// sound file, the two-value options in their spellings, the window system's
// options handed on as given, and one line for each refusal.
#include "core/help.h"
#include "core/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using enum CommandRun;

// A parse as plain values, a missing string as "".
struct Seen {
    // These defaults are what a case expects when it names nothing: the window run, empty strings,
    // zero numbers and no window arguments. parse sets every other field from the CommandLine, so
    // a wanted Seen that leaves out a field also checks that the parser left it at these values.
    CommandRun run = window;
    std::string error{}, sound{}, session{};
    int frameRate = 0;
    std::string exportOut{}, exportSound{};
    double renderSeconds = 0;
    std::string renderOut{};
    std::vector<std::string> windowArgs{};   // past argument 0
    // The defaulted comparison checks every field, so one EXPECT_EQ on a whole Seen covers the
    // run, the error, all values and the window arguments together.
    bool operator==(const Seen&) const = default;
};

// Lets gtest print a Seen in a failure message. The run is printed as its integer value.
static std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    out << "run " << static_cast<int>(seen.run) << " error \"" << seen.error << "\" sound \"" << seen.sound
        << "\" session \"" << seen.session << "\" frameRate " << seen.frameRate << " export \"" << seen.exportOut
        << "\" \"" << seen.exportSound << "\" render " << seen.renderSeconds << " \"" << seen.renderOut
        << "\" window";
    for (const std::string& arg : seen.windowArgs)
        out << " " << arg;
    return out;
}

// Maps an unset pointer to "", so an option that was never given compares equal to an empty string
// in Seen.
static std::string text(const char* s)
{
    return s != nullptr ? s : "";
}

// The words of a command line and what the parser made of them, which
// points into them: kept together, so that the strings outlive the reading.
struct Parsed {
    // These own the strings. argv holds pointers into their buffers and line holds pointers taken
    // from argv, so words must stay unchanged while either is read.
    std::vector<std::string> words;
    std::vector<char*> argv;
    CommandLine line;
};

// Returns the Parsed behind a pointer so it is never copied after argv is taken; a copy would
// leave argv and line pointing into the old words.
static std::unique_ptr<Parsed> parsed(const std::vector<std::string>& args)
{
    auto result = std::make_unique<Parsed>();
    // Argument 0 is the program name, as in a real command line; parse later checks that the
    // window arguments start with this same pointer.
    result->words = {"dovimar"};
    result->words.insert(result->words.end(), args.begin(), args.end());
    // The pointers are taken only after every word is inserted, because growing the vector can
    // move the strings and leave earlier data() pointers dangling.
    for (std::string& word : result->words)
        result->argv.push_back(word.data());
    // The null ends argv as with main's. argc counts only the words: for {"song.wav"} it is 2,
    // with argv {"dovimar", "song.wav", nullptr}.
    result->argv.push_back(nullptr);
    result->line = parseCommandLine(static_cast<int>(result->words.size()), result->argv.data());
    return result;
}

// Copies every field into owning strings before kept is destroyed at return, so the Seen never
// points into freed words.
static Seen parse(const std::vector<std::string>& args)
{
    const std::unique_ptr<Parsed> kept = parsed(args);
    const CommandLine& line = kept->line;
    const std::vector<char*>& argv = kept->argv;

    Seen seen{.run = line.run,
              .error = line.error,
              .sound = text(line.sound),
              .session = text(line.session),
              .frameRate = line.frameRate,
              .exportOut = text(line.exportOut),
              .exportSound = text(line.exportSound),
              .renderSeconds = line.renderSeconds,
              .renderOut = text(line.renderOut)};
    // Both sides are char pointers, so this compares addresses, not text: windowArgs must reuse
    // argv's own argument 0 and end in a null, like an argv of its own.
    EXPECT_EQ(line.windowArgs.front(), argv[0]);
    EXPECT_EQ(line.windowArgs.back(), nullptr);
    // Keeps only what lies between argument 0 and the null. For {"-iconic"} windowArgs is
    // {argv[0], "-iconic", nullptr}, size 3, so only i = 1 is copied.
    for (size_t i = 1; i + 1 < line.windowArgs.size(); i++)
        seen.windowArgs.push_back(line.windowArgs[i]);
    return seen;
}

struct Case {
    std::vector<std::string> args;
    Seen want;
};

TEST(CommandLine, OptionsCombineInAnyOrder)
{
    // Without a sound file or session the run is usage, yet options read along the way (frame rate
    // 30) are still kept. A second sound file is ignored, and help or version win over a sound
    // file.
    const Case cases[] = {
        {{}, {.run = usage}},
        {{"--frame-rate", "30"}, {.run = usage, .frameRate = 30}},
        {{"-iconic"}, {.run = usage, .windowArgs = {"-iconic"}}},
        {{"song.wav"}, {.sound = "song.wav"}},
        {{"song.wav", "other.wav"}, {.sound = "song.wav"}},
        {{"--frame-rate", "30", "song.wav"}, {.sound = "song.wav", .frameRate = 30}},
        {{"song.wav", "--frame-rate=45"}, {.sound = "song.wav", .frameRate = 45}},
        {{"--frame-rate", "30", "--session", "s.json"}, {.session = "s.json", .frameRate = 30}},
        {{"--session", "s.json", "--frame-rate", "30"}, {.session = "s.json", .frameRate = 30}},
        {{"--frame-rate", "30", "--render", "5", "out.wav", "--session", "s.json"},
         {.run = render, .session = "s.json", .frameRate = 30, .renderSeconds = 5, .renderOut = "out.wav"}},
        {{"--render", "5", "out.wav", "--session", "s.json"},
         {.run = render, .session = "s.json", .renderSeconds = 5, .renderOut = "out.wav"}},
        {{"--session", "s.json", "--render", "2.5", "out.wav"},
         {.run = render, .session = "s.json", .renderSeconds = 2.5, .renderOut = "out.wav"}},
        {{"--export-session", "out.json", "song.wav"},
         {.run = exportSession, .exportOut = "out.json", .exportSound = "song.wav"}},
        {{"--frame-rate", "20", "--export-session", "out.json", "song.wav"},
         {.run = exportSession, .frameRate = 20, .exportOut = "out.json", .exportSound = "song.wav"}},
        // After "--" a name with a leading dash is the sound file; "-" alone always is.
        {{"--", "-strange.wav", "--help"}, {.sound = "-strange.wav"}},
        {{"-"}, {.sound = "-"}},
        {{"--help"}, {.run = help}},
        {{"--frame-rate", "30", "-h", "--bogus"}, {.run = help, .frameRate = 30}},
        {{"-hx"}, {.run = help}},
        {{"song.wav", "--version"}, {.run = version, .sound = "song.wav"}},
    };
    // PrintToString of the arguments names the failing case in the message.
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.args), c.want) << testing::PrintToString(c.args);
}

TEST(CommandLine, WindowSystemOptionsPassUntouchedInTheirOrder)
{
    // Window-system options and their values are taken out of our reading but handed on in the
    // order given, while our options and the sound file around them are still read.
    const Seen seen = parse({"-display", ":3", "--frame-rate", "30", "song.wav", "-geometry", "640x480+10+20",
                             "-iconic", "-direct", "-indirect", "-gldebug", "-sync"});
    EXPECT_EQ(seen, (Seen{.sound = "song.wav",
                          .frameRate = 30,
                          .windowArgs = {"-display", ":3", "-geometry", "640x480+10+20", "-iconic", "-direct",
                                         "-indirect", "-gldebug", "-sync"}}));
    // Their values may look like options or sound files; they are the window system's.
    EXPECT_EQ(parse({"-display", "song.wav", "-geometry", "-1-1"}),
              (Seen{.run = usage, .windowArgs = {"-display", "song.wav", "-geometry", "-1-1"}}));
    // The value of one of ours is never taken for the window system's.
    EXPECT_EQ(parse({"--session", "-sync"}), (Seen{.session = "-sync"}));
}

TEST(CommandLine, EachRefusalIsOneLine)
{
    // These prefixes are shared by several cases; each frame-rate case appends the refused value
    // in quotes, "" when the value is missing.
    const std::string frameRate = "--frame-rate takes a whole number of frames a second from 1 to 240, not ";
    const std::string render = "Usage : dovimar --render SECONDS OUT.wav --session FILE";
    const std::string exportSession = "Usage : dovimar --export-session OUT.json SOUND";
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--bogus", "song.wav"}, "Dovimar: unknown option \"--bogus\"; --help lists the options"},
        {{"song.wav", "-x"}, "Dovimar: unknown option \"-x\"; --help lists the options"},
        {{"--help=yes"}, "Dovimar: --help takes no value"},
        {{"--frame-rate", "0", "song.wav"}, frameRate + "\"0\""},
        {{"song.wav", "--frame-rate", "241"}, frameRate + "\"241\""},
        {{"--frame-rate", "30fps", "x"}, frameRate + "\"30fps\""},
        {{"--frame-rate", "song.wav"}, frameRate + "\"song.wav\""},
        {{"--frame-rate"}, frameRate + "\"\""},
        {{"--render", "five", "out.wav", "--session", "s.json"}, "Dovimar: \"five\" is not a length in seconds"},
        {{"--render"}, render},
        {{"--render", "5", "--session", "s.json"}, render},
        {{"--render", "5", "out.wav"}, render},
        {{"--render", "5", "out.wav", "song.wav", "--session", "s.json"}, render},
        {{"--export-session", "o.json", "song.wav", "--render", "5", "out.wav", "--session", "s.json"}, render},
        {{"--export-session", "out.json"}, exportSession},
        {{"--export-session", "out.json", "song.wav", "--session", "s.json"}, exportSession},
        {{"--export-session", "out.json", "song.wav", "other.wav"}, exportSession},
        {{"--session"}, "Usage : dovimar --session FILE"},
        {{"--session", "s.json", "song.wav"}, "Usage : dovimar --session FILE"},
        {{"song.wav", "-display"}, "Usage : dovimar -display DISPLAY"},
        {{"-geometry"}, "Usage : dovimar -geometry WxH+X+Y"},
        {{"--osc-port", "65536", "song.wav"}, "--osc-port takes a UDP port from 0 to 65535, not \"65536\""},
        {{"--osc-port", "-1", "song.wav"}, "--osc-port takes a UDP port from 0 to 65535, not \"-1\""},
        {{"--osc-port", "9000x", "song.wav"}, "--osc-port takes a UDP port from 0 to 65535, not \"9000x\""},
        {{"--osc-host", "0.0.0.0", "song.wav"}, "Dovimar: --osc-host needs --osc-port"},
    };
    // Only the run and the error line are checked, because the other fields of a refused parse are
    // not part of what is expected.
    for (const auto& c : cases) {
        const Seen seen = parse(c.args);
        EXPECT_EQ(seen.run, refused) << testing::PrintToString(c.args);
        EXPECT_EQ(seen.error, c.error) << testing::PrintToString(c.args);
    }
}

// Options after the sound file are read even where getopt would stop at the
// first plain argument.
TEST(CommandLine, OptionsAfterTheSoundFileUnderPosixlyCorrect)
{
    // The third argument 1 overwrites any value already set. The variable is removed right after
    // parsing, before the check, so later tests run with the environment as it was.
    setenv("POSIXLY_CORRECT", "1", 1);
    const Seen seen = parse({"song.wav", "--frame-rate", "30"});
    unsetenv("POSIXLY_CORRECT");
    EXPECT_EQ(seen, (Seen{.sound = "song.wav", .frameRate = 30}));
}

// --help lists every row, so checks made against it (the man page, the
// README) cover the whole table.
TEST(CommandLine, HelpListsEveryOption)
{
    // Builds the help text once; each row of the option table is then searched for in it.
    const std::string help = helpText("dovimar");
    for (const OptionRow& row : optionRows()) {
        // Rebuilds the row's left column as help prints it. A hypothetical row named "--help" with
        // short name 'h' and no values gives "  --help, -h".
        std::string shown = std::string("  ") + row.name;
        if (row.shortName != 0)
            shown += std::string(", -") + row.shortName;
        // values is a C string; an empty one means the option takes no value, and nothing is
        // appended.
        if (*row.values != '\0')
            shown += std::string(" ") + row.values;
        // Its text follows on the line, or on the next when the option is wide.
        EXPECT_TRUE(help.find("\n" + shown + "  ") != std::string::npos ||
                    help.find("\n" + shown + "\n ") != std::string::npos)
            << shown;
    }
}

TEST(CommandLine, OscPortAndHost)
{
    // Returns the host as an owning string, copied before kept is destroyed when the lambda
    // returns.
    const auto osc = [](const std::vector<std::string>& args) {
        const std::unique_ptr<Parsed> kept = parsed(args);
        return std::make_pair(kept->line.oscPort, text(kept->line.oscHost));
    };
    // Port -1 means no port was given, while port 0 given explicitly is accepted and kept.
    EXPECT_EQ(osc({"song.wav"}), std::make_pair(-1, std::string()));
    EXPECT_EQ(osc({"--osc-port", "9000", "song.wav"}), std::make_pair(9000, std::string()));
    EXPECT_EQ(osc({"song.wav", "--osc-port=0", "--osc-host", "::1"}), std::make_pair(0, std::string("::1")));
}

// The video render and the options that shape it, in any order; each bad
// value refused with its own line, and the video's options only with it.
TEST(CommandLine, VideoOptions)
{
    // kept lives outside the lambda so the returned CommandLine stays valid after the call. Each
    // call replaces kept and frees the previous parse, so strings in line are read only before the
    // next call.
    std::unique_ptr<Parsed> kept;
    auto video = [&](const std::vector<std::string>& args) -> const CommandLine& {
        kept = parsed(args);
        return kept->line;
    };
    CommandLine line = video({"--render-video", "10", "out.mp4", "--session", "s.json"});
    EXPECT_EQ(line.run, renderVideo);
    EXPECT_EQ(line.videoSeconds, 10);
    EXPECT_STREQ(line.videoOut, "out.mp4");
    // With only the required options, the size, frame rate, crf and view fall back to these
    // defaults and no sound codec is set.
    EXPECT_EQ(line.videoWidth, 1280);
    EXPECT_EQ(line.videoHeight, 720);
    EXPECT_EQ(line.videoFps, 30);
    EXPECT_EQ(line.videoCrf, 20);
    EXPECT_EQ(line.videoView, -1);
    EXPECT_EQ(line.videoSound, nullptr);
    EXPECT_FALSE(line.light || line.videoOverlay);

    line = video({"--light", "--size", "640x360", "--session", "s.json", "--fps=24", "--start", "2.5", "--view",
                  "all", "--crf", "28", "--render-video", "3", "out.mkv", "--sound", "opus", "--overlay"});
    EXPECT_EQ(line.run, renderVideo) << line.error;
    EXPECT_EQ(line.videoWidth, 640);
    EXPECT_EQ(line.videoHeight, 360);
    EXPECT_EQ(line.videoFps, 24);
    EXPECT_EQ(line.videoStart, 2.5);
    // "all" is read as view 0, against the default of -1 when --view is not given.
    EXPECT_EQ(line.videoView, 0);
    EXPECT_EQ(line.videoCrf, 28);
    EXPECT_STREQ(line.videoSound, "opus");
    EXPECT_TRUE(line.light && line.videoOverlay);
    // --light is accepted without --render-video, unlike --fps and --size, which are refused
    // elsewhere.
    EXPECT_EQ(video({"--light", "song.wav"}).run, window);

    const std::string usageLine = "Usage : dovimar --render-video SECONDS OUT.mp4 --session FILE";
    const struct {
        std::vector<std::string> args;
        std::string error;
    } refusals[] = {
        {{"--render-video", "0", "o.mp4", "--session", "s"}, "Dovimar: \"0\" is not a length in seconds above 0"},
        {{"--render-video", "3", "o.mp4"}, usageLine},
        {{"--render-video", "3", "o.mp4", "song.wav", "--session", "s"}, usageLine},
        {{"--render", "3", "o.wav", "--render-video", "3", "o.mp4", "--session", "s"}, usageLine},
        {{"--size", "641x360"}, "--size takes WxH, two even numbers of pixels from 16 to 7680, not \"641x360\""},
        {{"--size", "640"}, "--size takes WxH, two even numbers of pixels from 16 to 7680, not \"640\""},
        {{"--size", "8x8"}, "--size takes WxH, two even numbers of pixels from 16 to 7680, not \"8x8\""},
        {{"--size", "640x-360"}, "--size takes WxH, two even numbers of pixels from 16 to 7680, not \"640x-360\""},
        {{"--fps", "0"}, "--fps takes a whole number of frames a second from 1 to 60, not \"0\""},
        {{"--fps", "61"}, "--fps takes a whole number of frames a second from 1 to 60, not \"61\""},
        {{"--fps", "29.97"}, "--fps takes a whole number of frames a second from 1 to 60, not \"29.97\""},
        {{"--start", "-1"}, "--start takes a time in seconds from 0 on, not \"-1\""},
        {{"--start", "nan"}, "--start takes a time in seconds from 0 on, not \"nan\""},
        {{"--view", "both"}, "--view takes single or all, not \"both\""},
        {{"--crf", "52"}, "--crf takes a whole number from 0 to 51, not \"52\""},
        {{"--sound", "mp3"}, "--sound takes aac, opus or pcm, not \"mp3\""},
        {{"--fps", "30", "song.wav"}, "Dovimar: --fps goes with --render-video"},
        {{"--size", "640x360", "--render", "3", "o.wav", "--session", "s"}, "Dovimar: --size goes with --render-video"},
    };
    // line is reassigned from a fresh parse on each pass, and its run and error are checked before
    // the next call frees that parse.
    for (const auto& c : refusals) {
        line = video(c.args);
        EXPECT_EQ(line.run, refused) << testing::PrintToString(c.args);
        EXPECT_EQ(line.error, c.error) << testing::PrintToString(c.args);
    }
}
