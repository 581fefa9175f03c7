// SPDX-License-Identifier: GPL-3.0-or-later
// The tempo sources without a network or a server: a Link instance that is
// never enabled keeps the tempo asked for and a beat that advances at it,
// starts on beat 0 and stops; JACK's bar-beat-tick arithmetic both ways; the
// JACK sources refuse to open, with the reason, where no server runs.
#include "sync/jack_source.h"
#include "sync/link_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

static int64_t monotonicMicros()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * int64_t{1000000} + now.tv_nsec / 1000;
}

// Link hands a commit made on the main thread to the audio thread's state
// through a thread of its own, and the audio thread's read never waits: for
// a moment after a commit (longer under a sanitizer) a read may still give
// the state before it, even after one that gave the new state.
static void settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST(LinkWithoutNetwork, BeatAdvancesAtTheTempoAskedFor)
{
    const TempoSource& link = linkTempoSource();
    linkOpenWithoutNetwork();
    struct Case {
        double bpm;
        int64_t spanMicros;
    };
    const Case cases[] = {{100.0, 1500000}, {90.0, 60000}, {174.5, 10000000}, {60.0, 250000}};
    for (const Case& c : cases) {
        link.requestTempo(c.bpm);
        settle();
        const int64_t from = monotonicMicros();
        const SyncMoment first = link.momentAt(from);
        const SyncMoment later = link.momentAt(from + c.spanMicros);
        EXPECT_NEAR(first.bpm, c.bpm, 1e-9) << c.bpm;
        EXPECT_NEAR(later.bpm, c.bpm, 1e-9) << c.bpm;
        // Link keeps a beat's length in whole microseconds and beats in millionths.
        const double beats = c.spanMicros / 60e6 * c.bpm;
        EXPECT_NEAR(later.beat - first.beat, beats, beats * 1e-5 + 2e-6) << c.bpm;
    }
    EXPECT_EQ(link.peers(), 0);
}

TEST(LinkWithoutNetwork, StartPutsBeatZeroAtTheStartAndStopHolds)
{
    const TempoSource& link = linkTempoSource();
    linkOpenWithoutNetwork();
    link.requestTempo(120.0);
    settle();
    const int64_t before = monotonicMicros();
    link.requestPlaying(true);
    const int64_t after = monotonicMicros();
    settle();
    const SyncMoment started = link.momentAt(after);
    EXPECT_TRUE(started.playing);
    // Alone, beat 0 lands at the moment of the request, between before and after.
    // Link keeps beats in millionths, and rounds each way.
    EXPECT_GE(started.beat, -1e-5);
    EXPECT_LE(started.beat, (after - before) / 60e6 * 120.0 + 1e-5);
    // A bar later the phase is that of a bar's start.
    EXPECT_NEAR(link.momentAt(after + 2000000).beat - started.beat, 4.0, 1e-6);

    link.requestPlaying(false);
    const int64_t stopped = monotonicMicros();
    settle();
    EXPECT_FALSE(link.momentAt(stopped + 1000).playing);
    link.requestPlaying(true);
    settle();
    EXPECT_TRUE(link.momentAt(monotonicMicros() + 1000).playing);
    link.requestPlaying(false);
}

TEST(JackBarBeat, BeatsAndBarsBothWays)
{
    struct Case {
        double beats;
        int32_t bar, beat, tick;
    };
    const Case cases[] = {
        {0.0, 1, 1, 0},       {0.5, 1, 1, 960},    {3.75, 1, 4, 1440},
        {4.0, 2, 1, 0},       {17.25, 5, 2, 480},  {399.999999, 100, 4, 1919},
    };
    for (const Case& c : cases) {
        const JackBarBeat position = jackBarBeatAt(c.beats);
        EXPECT_EQ(position.bar, c.bar) << c.beats;
        EXPECT_EQ(position.beat, c.beat) << c.beats;
        EXPECT_EQ(position.tick, c.tick) << c.beats;
        EXPECT_EQ(position.beatsPerBar, kSyncQuantum);
        EXPECT_NEAR(jackBeatsOf(position), c.beats, 1.0 / position.ticksPerBeat) << c.beats;
    }
    // Another master's bars of three, in ticks of its own.
    JackBarBeat waltz;
    waltz.bar = 3;
    waltz.beat = 2;
    waltz.tick = 24;
    waltz.beatsPerBar = 3;
    waltz.ticksPerBeat = 96;
    EXPECT_DOUBLE_EQ(jackBeatsOf(waltz), 7.25);
}

// A master counting its beats as jack_transport does: whole ticks a period,
// the rest dropped, so its beats run slower than it says.
struct TickCountingMaster {
    double bpm, rate, ticksPerBeat;
    int period;
    int64_t frame = 0;
    int64_t ticks = 0;
    double beats() const { return static_cast<double>(ticks) / ticksPerBeat; }
    void advance()
    {
        frame += period;
        ticks += static_cast<int64_t>(period * ticksPerBeat * bpm / (rate * 60));
    }
};

TEST(JackCourse, PaceOfTheMastersBeatsAndItsNewPositions)
{
    struct Case {
        double bpm;
        int period;
        double ticksPerBeat;
    };
    const Case cases[] = {{90, 512, 1920}, {100, 512, 1920}, {128, 64, 1920}, {120, 1024, 960}};
    const double rate = 48000;
    for (const Case& c : cases) {
        TickCountingMaster master{c.bpm, rate, c.ticksPerBeat, c.period};
        const auto step = [&](JackCourse* course) {
            return jackCourseStep(course, master.frame, master.beats(), master.bpm, rate);
        };
        const double truePace = std::floor(c.period * c.ticksPerBeat * c.bpm / (rate * 60)) /
                                c.ticksPerBeat * rate * 60 / c.period;
        JackCourse course;
        JackCourseStep told;
        int periods = 0;
        for (; told.paceBpm == 0 && periods < 1000; periods++) {
            told = step(&course);
            EXPECT_TRUE(told.believed) << c.bpm;
            master.advance();
        }
        // Not before half a second, then the beats' own pace, not the stated one.
        EXPECT_GE(periods * c.period / rate, 0.5) << c.bpm;
        EXPECT_NEAR(told.paceBpm, truePace, 1e-9 * c.bpm) << c.bpm;
        EXPECT_NE(told.paceBpm, c.bpm) << c.bpm;
        // One period far off the course (a master's momentary slip): not
        // believed, and the course goes on when the next is back on it.
        master.advance();
        const int64_t onCourse = master.ticks;
        master.ticks = 0;
        EXPECT_FALSE(step(&course).believed) << c.bpm;
        master.ticks = onCourse;
        master.advance();
        told = step(&course);
        EXPECT_TRUE(told.believed) << c.bpm;
        EXPECT_NEAR(told.paceBpm, truePace, 1e-3 * c.bpm) << c.bpm;
        EXPECT_EQ(course.jumps, 0u) << c.bpm;
        // A new position, five beats on or a quarter: doubted for a period,
        // then counted, and the pace measured again from there.
        for (double jump : {5.0, 0.25}) {
            master.advance();
            master.ticks += static_cast<int64_t>(c.ticksPerBeat * jump);
            EXPECT_FALSE(step(&course).believed) << c.bpm;
            master.advance();
            told = step(&course);
            EXPECT_TRUE(told.believed) << c.bpm;
            EXPECT_EQ(told.paceBpm, 0) << c.bpm;
        }
        EXPECT_EQ(course.jumps, 2u) << c.bpm;
        // A new tempo with the beats going on from where they were: a new
        // course to measure, no new position.
        master.advance();
        master.bpm = c.bpm * 0.9;
        told = step(&course);
        EXPECT_TRUE(told.believed && told.paceBpm == 0) << c.bpm;
        EXPECT_EQ(course.jumps, 2u) << c.bpm;
        // A new tempo counted again from frame 0, as jack_transport does: a new position.
        for (int k = 0; k < 2; k++) {
            master.advance();
            master.bpm = c.bpm * 0.8;
            master.ticks = static_cast<int64_t>(master.frame / rate * master.bpm / 60 * c.ticksPerBeat);
            step(&course);
        }
        EXPECT_EQ(course.jumps, 3u) << c.bpm;
    }
    // A master that tells its beats exactly is measured at its tempo, to a tick's rounding.
    JackCourse course;
    double pace = 0;
    for (int64_t frame = 0; frame < 48000; frame += 256)
        pace = jackCourseStep(&course, frame, std::floor(frame / 48000.0 * 100 / 60 * 1920) / 1920, 100, 48000).paceBpm;
    EXPECT_NEAR(pace, 100, 0.05);
}

TEST(JackTransport, RefusedWithTheReasonWhereNoServerRuns)
{
    const char* previous = getenv("JACK_DEFAULT_SERVER");
    const std::string kept = previous != nullptr ? previous : "";
    setenv("JACK_DEFAULT_SERVER", "dovimar-no-such-server", 1);
    for (const TempoSource* source : {&jackFollowerTempoSource(), &jackMasterTempoSource()}) {
        std::string why;
        EXPECT_FALSE(source->open(&why)) << source->name;
        EXPECT_EQ(why, "no JACK server is running") << source->name;
        source->requestTempo(97.0);
        const SyncMoment moment = source->momentAt(monotonicMicros());
        EXPECT_FALSE(moment.playing) << source->name;
        EXPECT_DOUBLE_EQ(moment.bpm, 97.0) << source->name;
        source->close();
    }
    if (previous != nullptr)
        setenv("JACK_DEFAULT_SERVER", kept.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
}
