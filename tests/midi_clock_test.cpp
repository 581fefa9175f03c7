// SPDX-License-Identifier: GPL-3.0-or-later
// MIDI clock as tables. In: the follower fed pulses and transport messages
// (steady, jittered, a tempo step, start, stop, continue, song position),
// asked where the beat is at a moment. Out: the messages of a period for a
// leading source's moment, each pulse on the frame where its beat falls.
#include "sync/midi_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// An arbitrary large base moment, so that stamps placed before it, such as a start 1000 µs ahead
// of the first pulse, stay positive.
constexpr int64_t kOrigin = 1'000'000'000;   // microseconds, any CLOCK_MONOTONIC-like start

// One message as it is fed to midiClockTake: its arrival in microseconds and its raw bytes.
struct Sent {
    int64_t micros;
    std::vector<uint8_t> bytes;
};

// The time between pulses at a tempo, with kMidiClockPulsesPerBeat pulses a beat; at 120 BPM and
// 24 pulses a beat that is 60e6 / 2880 = 20 833.3 µs.
double pulseMicros(double bpm)
{
    return 60e6 / (bpm * kMidiClockPulsesPerBeat);
}

// count pulses at bpm from *at on, each moved by up to jitterMicros either way;
// *at is left where the next pulse would be.
void pulses(std::vector<Sent>* script, double* at, double bpm, int count, double jitterMicros = 0,
            unsigned seed = 1)
{
    // Seeded per call, so each case replays the same jitter on every run.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(-jitterMicros, jitterMicros);
    for (int i = 0; i < count; i++) {
        // Jitter moves only the stamp and never *at, so errors do not add up from pulse to pulse.
        // With no jitter, no random number is drawn.
        script->push_back({static_cast<int64_t>(std::llround(*at + (jitterMicros > 0 ? jitter(random) : 0))), {0xF8}});
        *at += pulseMicros(bpm);
    }
}

// Stamps one non-pulse message at a moment, rounded to the nearest microsecond.
void message(std::vector<Sent>* script, double at, std::vector<uint8_t> bytes)
{
    script->push_back({static_cast<int64_t>(std::llround(at)), bytes});
}

// One case: a script, the moment to ask about, and the tempo, transport state and beat expected
// there, each with its tolerance.
struct FollowCase {
    std::string name;
    // Fills the script; returns the moment to ask about.
    std::function<int64_t(std::vector<Sent>*)> play;
    double bpm, bpmTolerance;
    bool playing;
    double beat, beatTolerance;
};

}  // namespace

// Each case plays its script into a fresh follower and asks once where the beat is at the returned
// moment.
TEST(MidiClockIn, FollowsTempoAndTransport)
{
    const FollowCase cases[] = {
        {"steady 120 after start: the 97th pulse is beat 4",
         [](std::vector<Sent>* s) {
             // The start goes 1 ms before the first pulse, so that pulse is beat 0. The asked
             // moment is the 97th pulse's (index 96): 96 / 24 = beat 4.
             double at = kOrigin;
             message(s, at - 1000, {0xFA});
             pulses(s, &at, 120, 97);
             return static_cast<int64_t>(kOrigin + 96 * pulseMicros(120));
         },
         120, 1e-3, true, 4.0, 1e-4},
        {"steady 120, carried on half a beat past the last pulse",
         [](std::vector<Sent>* s) {
             double at = kOrigin;
             message(s, at - 1000, {0xFA});
             pulses(s, &at, 120, 48);
             // After 48 pulses the last one is beat 47/24. 250 000 µs at 120 BPM (500 000 µs a
             // beat) carries the beat on by half a beat past that pulse.
             return static_cast<int64_t>(kOrigin + 47 * pulseMicros(120) + 250'000);
         },
         120, 1e-3, true, 47.0 / 24 + 0.5, 1e-4},
        {"128 with 1 ms of jitter, 2 s of pulses",
         [](std::vector<Sent>* s) {
             double at = kOrigin;
             message(s, at - 1000, {0xFA});
             // At 128 BPM a pulse is 19 531.25 µs, so 102 intervals take about 1.99 s. Each stamp
             // is off by up to ±1 ms, and the beat is asked at the 103rd pulse's undisturbed
             // moment.
             pulses(s, &at, 128, 103, 1000.0, 7);
             return static_cast<int64_t>(kOrigin + 102 * pulseMicros(128));
         },
         // Half a millisecond at 128 BPM is about 0.001 beats.
         128, 0.1, true, 102.0 / 24, 0.002},
        {"a step from 120 to 90 followed within a beat",
         [](std::vector<Sent>* s) {
             double at = kOrigin;
             message(s, at - 1000, {0xFA});
             // 96 pulses at 120, then 24 at 90. The asked moment is the 120th pulse (index 119),
             // and its tempo must already read 90 after one beat of new pulses.
             pulses(s, &at, 120, 96);
             pulses(s, &at, 90, 24);
             return static_cast<int64_t>(at - pulseMicros(90));
         },
         90, 0.01, true, 119.0 / 24, 1e-4},
        {"pulses before any start: a tempo, no beat",
         [](std::vector<Sent>* s) {
             // No start was sent: the tempo comes from the pulses alone, and it is neither playing
             // nor counting beats a second past the last pulse.
             double at = kOrigin;
             pulses(s, &at, 100, 30);
             return static_cast<int64_t>(at + 1e6);
         },
         100, 1e-3, false, 0.0, 0.0},
        {"stop holds the beat of the pulses counted",
         [](std::vector<Sent>* s) {
             double at = kOrigin;
             message(s, at - 1000, {0xFA});
             pulses(s, &at, 120, 30);
             // The stop comes 1 ms before the 31st pulse. The 24 pulses after it must not move the
             // beat, so even 3 s later it is exactly 30/24.
             message(s, at - 1000, {0xFC});
             pulses(s, &at, 120, 24);
             return static_cast<int64_t>(at + 3e6);
         },
         120, 1e-3, false, 30.0 / 24, 0.0},
        {"continue goes on from where stop left it",
         [](std::vector<Sent>* s) {
             double at = kOrigin;
             message(s, at - 1000, {0xFA});
             pulses(s, &at, 120, 30);
             message(s, at - 1000, {0xFC});
             pulses(s, &at, 120, 24);
             // The continue comes 1 ms before the next pulse. That pulse is beat 30/24 because the
             // pulses received while stopped were not counted.
             message(s, at - 1000, {0xFB});
             const double next = at;
             pulses(s, &at, 120, 12);
             return static_cast<int64_t>(next);
         },
         120, 1e-3, true, 30.0 / 24, 1e-4},
        {"a song position while stopped, then continue",
         [](std::vector<Sent>* s) {
             double at = kOrigin;
             message(s, at - 1000, {0xFA});
             pulses(s, &at, 120, 30);
             message(s, at - 1000, {0xFC});
             message(s, at - 500, {0xF2, 0x10, 0x01});   // 144 sixteenths: beat 36
             pulses(s, &at, 120, 6);
             message(s, at - 1000, {0xFB});
             // The first pulse after the continue carries the song position's beat 36. The moment
             // asked about is three pulses later: 36 + 3/24.
             const double next = at;
             pulses(s, &at, 120, 6);
             return static_cast<int64_t>(next + pulseMicros(120) * 3);
         },
         120, 1e-3, true, 36.0 + 3.0 / 24, 1e-4},
        {"a start again counts from beat 0 at the next pulse",
         [](std::vector<Sent>* s) {
             double at = kOrigin;
             message(s, at - 1000, {0xFA});
             pulses(s, &at, 120, 50);
             // A second start after 50 pulses. The first pulse after it counts as beat 0 again,
             // not 50/24.
             message(s, at - 1000, {0xFA});
             const double next = at;
             pulses(s, &at, 120, 2);
             return static_cast<int64_t>(next);
         },
         120, 1e-3, true, 0.0, 1e-4},
        {"pulses lost with periods that went unread are counted",
         [](std::vector<Sent>* s) {
             double at = kOrigin;
             message(s, at - 1000, {0xFA});
             pulses(s, &at, 120, 48, 1000.0, 3);
             // Three pulse times with no pulse. Pulses 48, 49 and 50 are missing.
             at += 3 * pulseMicros(120);
             // An empty message stamped inside the gap, which this case's name calls word of lost
             // periods. With it, the missing pulses count: 48 + 3 + 24 = 75, and `at` is where
             // index 75 would fall.
             message(s, at - 30000, {});
             pulses(s, &at, 120, 24, 1000.0, 4);
             return static_cast<int64_t>(at);
         },
         120, 0.1, true, 75.0 / 24, 0.002},
        {"the same pause without word of lost periods is a new tempo",
         [](std::vector<Sent>* s) {
             double at = kOrigin;
             message(s, at - 1000, {0xFA});
             pulses(s, &at, 120, 48);
             at += 3 * pulseMicros(120);
             // The same gap with no empty message: only the 48 + 24 = 72 received pulses are
             // counted.
             pulses(s, &at, 120, 24);
             return static_cast<int64_t>(at);
         },
         120, 1e-3, true, 72.0 / 24, 1e-4},
        {"a pulse a period late is left out of the fit",
         [](std::vector<Sent>* s) {
             double at = kOrigin;
             message(s, at - 1000, {0xFA});
             pulses(s, &at, 128, 95);
             const double late = at;
             pulses(s, &at, 128, 1);
             // The 96th pulse is moved 10 667 µs late, one 512-frame period at 48 kHz. It is asked
             // about at its due moment, where the beat must still be 95/24 with the tempo
             // unchanged.
             s->back().micros = static_cast<int64_t>(std::llround(late + 10'667));
             return static_cast<int64_t>(late);
         },
         128, 1e-3, true, 95.0 / 24, 1e-4},
        {"a pause in the pulses starts the fit afresh",
         [](std::vector<Sent>* s) {
             double at = kOrigin;
             // 48 pulses at 90 BPM, 2 s of silence, then a start and 6 pulses at 140. The tempo
             // must be 140 alone, and the last pulse (index 5) is beat 5/24.
             pulses(s, &at, 90, 48);
             at += 2e6;
             message(s, at - 1000, {0xFA});
             pulses(s, &at, 140, 6);
             return static_cast<int64_t>(at - pulseMicros(140));
         },
         140, 1e-3, true, 5.0 / 24, 1e-4},
    };
    for (const FollowCase& c : cases) {
        std::vector<Sent> script;
        const int64_t asked = c.play(&script);
        MidiClockFollower follower;
        for (const Sent& sent : script)
            midiClockTake(&follower, sent.micros, sent.bytes.data(), static_cast<int>(sent.bytes.size()));
        // The last argument is the tempo reported when no pulse has set one, as the next test
        // shows with 111.
        const SyncMoment moment = midiClockMomentAt(midiClockLine(follower), asked, 0);
        EXPECT_NEAR(moment.bpm, c.bpm, c.bpmTolerance) << c.name;
        EXPECT_EQ(moment.playing, c.playing) << c.name;
        EXPECT_NEAR(moment.beat, c.beat, c.beatTolerance) << c.name;
    }
}

// Only a start and no pulses: the fallback tempo is reported, it is playing, and a second later
// the beat has not moved from 0.
TEST(MidiClockIn, NoPulsesNoTempo)
{
    MidiClockFollower follower;
    const uint8_t start = 0xFA;
    midiClockTake(&follower, kOrigin, &start, 1);
    const SyncMoment moment = midiClockMomentAt(midiClockLine(follower), kOrigin + 1'000'000, 111);
    EXPECT_EQ(moment.bpm, 111);
    EXPECT_TRUE(moment.playing);
    EXPECT_EQ(moment.beat, 0);
}

namespace {

// One audio period's input: the timeline's moment at its first frame, and whether this source
// leads the clock.
struct Period {
    SyncMoment first;
    bool leading;
};

// Runs periods of 512 frames at 48 kHz; every message with its absolute frame.
std::vector<std::pair<int64_t, std::vector<uint8_t>>> sendPeriods(const std::vector<Period>& periods)
{
    // 512 frames at 48 kHz is 10 666.7 µs a period, and 20.83 µs a frame.
    constexpr uint32_t kFrames = 512;
    constexpr double kMicrosPerFrame = 1e6 / 48000;
    MidiClockSender sender;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> out;
    for (size_t p = 0; p < periods.size(); p++) {
        JackMidiClockByte bytes[kMidiClockBytesPerPeriod];
        // Each message comes back with a frame offset inside the period. The buffer holds at most
        // kMidiClockBytesPerPeriod entries.
        const int count = midiClockMessagesFor(&sender, periods[p].first, periods[p].leading, kMicrosPerFrame, kFrames,
                                               bytes, kMidiClockBytesPerPeriod);
        uint32_t last = 0;
        for (int i = 0; i < count; i++) {
            // Offsets must fall inside the period and never decrease.
            EXPECT_LT(bytes[i].frame, kFrames);
            EXPECT_GE(bytes[i].frame, last) << "out of order in period " << p;
            last = bytes[i].frame;
            // Absolute frame: the period index times 512 plus the offset.
            out.push_back({static_cast<int64_t>(p * kFrames + bytes[i].frame),
                           std::vector<uint8_t>(bytes[i].bytes, bytes[i].bytes + bytes[i].size)});
        }
    }
    return out;
}

// A steady timeline at bpm, from beat `from` at period 0.
std::vector<Period> steady(double bpm, double from, int count, bool playing = true, bool leading = true)
{
    std::vector<Period> periods;
    for (int p = 0; p < count; p++)
        periods.push_back({{bpm, from + p * 512 / 48000.0 * bpm / 60, playing}, leading});
    return periods;
}

}  // namespace

TEST(MidiClockOut, PulsesOnTheirFrames)
{
    struct Case {
        double bpm, from;
    };
    // 120 BPM at 48 kHz: a pulse every 1000 frames; 125 BPM: every 960.
    for (const Case& c : {Case{120, 0}, Case{125, 0}, Case{120, 10.0 + 1.0 / 48}, Case{97.3, 3.1}}) {
        const auto out = sendPeriods(steady(c.bpm, c.from, 400));
        // For example, 48000 × 60 / (120 × 24) = 1000 frames, and at 125 BPM 960.
        const double framesPerPulse = 48000 * 60 / (c.bpm * 24);
        int pulses = 0;
        for (const auto& [frame, bytes] : out) {
            if (bytes != std::vector<uint8_t>{0xF8})
                continue;
            // Pulse k (from the timeline's beat 0) is where its beat falls, within a frame.
            const double pulse = std::ceil(c.from * 24 - 1e-6) + pulses;
            // A pulse's frame is its distance from the start in pulses times the frames per pulse,
            // for example (241 − 240.5) × 1000 = 500. The 0.51 tolerance allows rounding to the
            // nearest frame.
            EXPECT_NEAR(frame, (pulse - c.from * 24) * framesPerPulse, 0.51) << c.bpm << " BPM, pulse " << pulses;
            pulses++;
        }
        // 400 periods are 204 800 frames, which is 204.8 pulses at 120 BPM.
        const double wanted = 400 * 512 / framesPerPulse;
        EXPECT_NEAR(pulses, wanted, 1.0) << c.bpm << " BPM";
    }
}

TEST(MidiClockOut, StartStopAndHandingOver)
{
    // From beat 0: start, then a pulse, on frame 0.
    auto out = sendPeriods(steady(120, 0, 3));
    // A timeline that begins at beat 0 opens with a start at frame 0, followed by a pulse.
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0].second, std::vector<uint8_t>{0xFA});
    EXPECT_EQ(out[0].first, 0);
    EXPECT_EQ(out[1].second, std::vector<uint8_t>{0xF8});

    // From beat 1.1: pulses, then at the next sixteenth (beat 1.25, pulse 30)
    // its song position (5 sixteenths) and continue, before that pulse.
    out = sendPeriods(steady(120, 1.1, 10));
    size_t at = 0;
    while (at < out.size() && out[at].second == std::vector<uint8_t>{0xF8})
        at++;
    ASSERT_LT(at + 2, out.size());
    EXPECT_EQ(at, 3u);   // pulses 27, 28 and 29 (beat 1.1 is pulse 26.4)
    EXPECT_EQ(out[at].second, (std::vector<uint8_t>{0xF2, 5, 0}));
    EXPECT_EQ(out[at + 1].second, std::vector<uint8_t>{0xFB});
    EXPECT_EQ(out[at + 2].second, std::vector<uint8_t>{0xF8});
    // The song position, the continue and the pulse they precede all share one frame.
    EXPECT_EQ(out[at].first, out[at + 2].first);

    // Stopped, or another source keeping the clock: one stop, then nothing.
    for (bool playing : {false, true}) {
        std::vector<Period> periods = steady(120, 0, 4);
        // Leading is the opposite of playing here, so each round changes exactly one of the two.
        for (Period& p : steady(120, 4 * 512 / 48000.0 * 2, 4, playing, playing ? false : true))
            periods.push_back(p);
        out = sendPeriods(periods);
        int stops = 0;
        int64_t stopFrame = 0;
        for (const auto& [frame, bytes] : out)
            if (bytes == std::vector<uint8_t>{0xFC}) {
                stops++;
                stopFrame = frame;
            }
        EXPECT_EQ(stops, 1);
        // The single stop falls on frame 2048, the first frame of period 4, and nothing follows
        // it.
        EXPECT_EQ(stopFrame, 4 * 512);
        EXPECT_EQ(out.back().second, std::vector<uint8_t>{0xFC});
    }
}
