// SPDX-License-Identifier: GPL-3.0-or-later
// MIDI clock in and out (see midi_clock.h).
#include "sync/midi_clock.h"

#include "sync/sync_math.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

// Pulses the fit needs before a pulse far from it counts as a new tempo.
constexpr int kMidiClockSteadyPulses = 6;

static void startWindow(MidiClockFollower* follower)
{
    follower->held = 0;
    follower->next = 0;
    follower->offFit = 0;
}

static void hold(MidiClockFollower* follower, int64_t micros, int64_t count)
{
    follower->times[follower->next] = micros;
    follower->counts[follower->next] = count;
    follower->next = (follower->next + 1) % kMidiClockWindowPulses;
    follower->held = std::min(follower->held + 1, kMidiClockWindowPulses);
}

// A line through the window's pulses: pulse count against time, both taken
// from the last pulse so that the sums stay small. With a line before (slope
// above 0), pulses farther from it than kMidiClockStepFraction of a pulse
// (one a busy sender wrote a period late) are left out. False with too few.
static bool line(const MidiClockFollower& follower, int64_t lastMicros, int64_t lastCount, double slopeBefore,
                 double interceptBefore, double* slope, double* intercept)
{
    double n = 0, sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
    for (int i = 0; i < follower.held; i++) {
        const double x = static_cast<double>(follower.counts[i] - lastCount);
        const double y = static_cast<double>(follower.times[i] - lastMicros);
        if (slopeBefore > 0 && std::fabs(y - (interceptBefore + slopeBefore * x)) > kMidiClockStepFraction * slopeBefore)
            continue;
        n++;
        sumX += x;
        sumY += y;
        sumXX += x * x;
        sumXY += x * y;
    }
    const double spread = n * sumXX - sumX * sumX;
    if (n < 2 || spread <= 0)
        return false;
    *slope = (n * sumXY - sumX * sumY) / spread;
    *intercept = (sumY - *slope * sumX) / n;
    return *slope > 0;
}

// Least squares over the window, then again without the pulses far from
// that line when enough are left.
static void fit(MidiClockFollower* follower, int64_t lastMicros, int64_t lastCount)
{
    follower->lastCount = lastCount;
    double slope, intercept;
    if (!line(*follower, lastMicros, lastCount, 0, 0, &slope, &intercept)) {
        follower->fittedMicros = lastMicros;
        return;
    }
    double closeSlope, closeIntercept;
    if (follower->held >= kMidiClockSteadyPulses &&
        line(*follower, lastMicros, lastCount, slope, intercept, &closeSlope, &closeIntercept)) {
        slope = closeSlope;
        intercept = closeIntercept;
    }
    follower->microsPerPulse = slope;
    follower->fittedMicros = lastMicros + static_cast<int64_t>(std::llround(intercept));
    follower->fitted = true;
}

static void takePulse(MidiClockFollower* follower, int64_t micros)
{
    if (follower->periodsLost && follower->fitted && follower->held >= kMidiClockSteadyPulses) {
        const double since = (micros - follower->fittedMicros) / follower->microsPerPulse;
        const int64_t lost = std::llround(since) - 1;
        if (lost > 0 && lost <= kMidiClockPulsesPerBeat)
            follower->pulses += lost;
    }
    follower->periodsLost = false;
    const int64_t count = follower->pulses++;
    if (follower->held > 0 && micros - follower->lastMicros > kMidiClockGapMicros)
        startWindow(follower);
    if (follower->fitted && follower->held >= kMidiClockSteadyPulses) {
        const double expected =
            follower->fittedMicros + follower->microsPerPulse * static_cast<double>(count - follower->lastCount);
        const bool off = std::fabs(micros - expected) > kMidiClockStepFraction * follower->microsPerPulse;
        follower->offFit = off ? follower->offFit + 1 : 0;
        if (follower->offFit >= kMidiClockStepPulses) {
            // Keep only the pulses that showed the new tempo.
            int64_t keptTimes[kMidiClockStepPulses - 1], keptCounts[kMidiClockStepPulses - 1];
            for (int k = 0; k < kMidiClockStepPulses - 1; k++) {
                const int slot = (follower->next - (kMidiClockStepPulses - 1) + k + kMidiClockWindowPulses) %
                                 kMidiClockWindowPulses;
                keptTimes[k] = follower->times[slot];
                keptCounts[k] = follower->counts[slot];
            }
            startWindow(follower);
            for (int k = 0; k < kMidiClockStepPulses - 1; k++)
                hold(follower, keptTimes[k], keptCounts[k]);
        }
    }
    hold(follower, micros, count);
    follower->lastMicros = micros;
    fit(follower, micros, count);
}

void midiClockTake(MidiClockFollower* follower, const int64_t micros, const uint8_t* bytes, int size)
{
    if (size < 1) {
        follower->periodsLost = true;
        return;
    }
    switch (bytes[0]) {
    case 0xF8:
        takePulse(follower, micros);
        return;
    case 0xFA:
        follower->playing = true;
        follower->startBeat = 0;
        follower->startPulse = follower->pulses;
        break;
    case 0xFB:
        if (!follower->playing) {
            follower->playing = true;
            follower->startBeat = follower->heldBeat;
            follower->startPulse = follower->pulses;
        }
        break;
    case 0xFC:
        if (follower->playing)
            follower->heldBeat = follower->startBeat + static_cast<double>(follower->pulses - follower->startPulse) /
                                                           kMidiClockPulsesPerBeat;
        follower->playing = false;
        break;
    case 0xF2:
        if (size == 3) {
            const double beat = ((bytes[2] << 7) | bytes[1]) * kMidiClockPulsesPerSixteenth /
                                static_cast<double>(kMidiClockPulsesPerBeat);
            follower->heldBeat = beat;
            // While playing, the next pulse is at the new position.
            follower->startBeat = beat;
            follower->startPulse = follower->pulses;
        }
        break;
    default: return;
    }
    follower->lastMicros = micros;
}

MidiClockLine midiClockLine(const MidiClockFollower& follower)
{
    MidiClockLine line;
    line.playing = follower.playing;
    line.bpm = follower.fitted ? kMicrosPerMinute / (follower.microsPerPulse * kMidiClockPulsesPerBeat) : 0;
    if (!follower.playing) {
        line.micros = follower.lastMicros;
        line.beat = follower.heldBeat;
    } else if (follower.pulses > 0) {
        // The last pulse as the fit has it, and its beat: the pulse counted
        // startPulse is at startBeat (the last one may come just before it).
        line.micros = follower.fittedMicros;
        line.beat = follower.startBeat +
                    static_cast<double>(follower.lastCount - follower.startPulse) / kMidiClockPulsesPerBeat;
    } else {
        line.micros = follower.lastMicros;
        line.beat = follower.startBeat;
    }
    return line;
}

SyncMoment midiClockMomentAt(const MidiClockLine& line, int64_t micros, double fallbackBpm)
{
    SyncMoment moment;
    moment.bpm = line.bpm > 0 ? line.bpm : fallbackBpm;
    moment.playing = line.playing;
    // Beats go on only while it plays, and only once there is a tempo.
    moment.beat = line.playing && line.bpm > 0 ? line.beat + (micros - line.micros) / kMicrosPerMinute * line.bpm
                                                : line.beat;
    return moment;
}

// ---- The source: the follower's thread and what it publishes.

// Main thread: the follower's thread while the source is open; never
// destroyed, so that a program ending with it open is not ended by its destructor.
static std::thread* follower = nullptr;
static std::atomic<bool> following{false};

// The line, published by the follower's thread and read by the mixer's cycle
// as a sequence lock (odd: a write under way).
static std::atomic<uint32_t> lineSequence{0};
static std::atomic<int64_t> lineMicros{0};
static std::atomic<double> lineBeat{0};
static std::atomic<double> lineBpm{0};
static std::atomic<bool> linePlaying{false};
// Reads of the line before the last whole one is taken, as the JACK source does.
constexpr int kLineTries = 4;

static void publish(const MidiClockLine& line)
{
    const uint32_t at = lineSequence.load(std::memory_order_relaxed);
    lineSequence.store(at + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    lineMicros.store(line.micros, std::memory_order_relaxed);
    lineBeat.store(line.beat, std::memory_order_relaxed);
    lineBpm.store(line.bpm, std::memory_order_relaxed);
    linePlaying.store(line.playing, std::memory_order_relaxed);
    lineSequence.store(at + 2, std::memory_order_release);
}

static void follow()
{
    MidiClockFollower state;
    while (following.load()) {
        MidiEvent event;
        bool took = false;
        while (jackMidiClockTake(&event)) {
            midiClockTake(&state, event.micros + jackMidiClockHeardAfterMicros(), event.bytes, event.size);
            took = true;
        }
        if (took)
            publish(midiClockLine(state));
        std::this_thread::sleep_for(std::chrono::microseconds(kMidiClockPollMicros));
    }
}

static void closeFollower()
{
    jackMidiClockListen(false);
    if (follower != nullptr) {
        following.store(false);
        follower->join();
        delete follower;
        follower = nullptr;
    }
}

static bool openFollower(std::string* why)
{
    if (!jackChosen()) {
        *why = "MIDI clock comes in on the JACK client's midi_in (DOVIMAR_AUDIO=jack)";
        return false;
    }
    closeFollower();
    MidiEvent stale;
    while (jackMidiClockTake(&stale)) {
    }
    publish(MidiClockLine{});
    jackMidiClockListen(true);
    following.store(true);
    follower = new std::thread(follow);
    return true;
}

// The mixer's cycle: the last line carried on to hostMicros.
static SyncMoment followerMomentAt(int64_t hostMicros)
{
    MidiClockLine line;
    for (int tries = 0; tries < kLineTries; tries++) {
        const uint32_t before = lineSequence.load(std::memory_order_acquire);
        if (before & 1)
            continue;
        line.micros = lineMicros.load(std::memory_order_relaxed);
        line.beat = lineBeat.load(std::memory_order_relaxed);
        line.bpm = lineBpm.load(std::memory_order_relaxed);
        line.playing = linePlaying.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (lineSequence.load(std::memory_order_relaxed) == before)
            break;
    }
    return midiClockMomentAt(line, hostMicros, kDefaultSyncBpm);
}

// A follower cannot lead.
static void ignoreTempo(double)
{
}

static void ignorePlaying(bool)
{
}

static int noPeers()
{
    return 0;
}

const TempoSource& midiClockTempoSource()
{
    static const TempoSource source = {"midi",      openFollower,  closeFollower, followerMomentAt,
                                       ignoreTempo, ignorePlaying, noPeers};
    return source;
}

// ---- Clock out.

static void put(JackMidiClockByte* bytes, int* count, uint32_t frame, uint8_t status, int size = 1, uint8_t low = 0,
                uint8_t high = 0)
{
    JackMidiClockByte& message = bytes[(*count)++];
    message.frame = frame;
    message.size = static_cast<uint8_t>(size);
    message.bytes[0] = status;
    message.bytes[1] = low;
    message.bytes[2] = high;
}

int midiClockMessagesFor(MidiClockSender* sender, const SyncMoment& first, bool leading, double microsPerFrame,
                         uint32_t frames, JackMidiClockByte* bytes, int most)
{
    int count = 0;
    const double beatsPerFrame = beatPace(first) / kMicrosPerMinute * microsPerFrame;
    if (!leading || !first.playing || beatsPerFrame <= 0 || most < 1) {
        if (sender->wasPlaying && most >= 1)
            put(bytes, &count, 0, 0xFC);
        sender->wasPlaying = false;
        return count;
    }
    const double firstPulse = first.beat * kMidiClockPulsesPerBeat;
    // The first pulse at or after the period's first frame (a pulse a rounding
    // before it counts as on it).
    const int64_t due = static_cast<int64_t>(std::ceil(firstPulse - kOnBarBeats * kMidiClockPulsesPerBeat));
    if (!sender->wasPlaying) {
        sender->wasPlaying = true;
        sender->startPending = true;
        sender->lastPulse = due - 1;
    }
    if (sender->lastPulse + 1 < due - kMidiClockMostJumpPulses || sender->lastPulse + 1 > due + kMidiClockMostJumpPulses)
        sender->lastPulse = due - 1;
    const double framesPerPulse = 1.0 / (beatsPerFrame * kMidiClockPulsesPerBeat);
    for (int64_t pulse = sender->lastPulse + 1;; pulse++) {
        const double at = (pulse - firstPulse) * framesPerPulse;
        const int64_t frame = at <= 0 ? 0 : std::llround(at);
        if (frame >= frames)
            break;
        // A start goes out only where a song position can say it: a sixteenth.
        const bool starting = sender->startPending && pulse >= 0 && pulse % kMidiClockPulsesPerSixteenth == 0;
        if (count + (starting ? 3 : 1) > most)
            break;
        if (starting && pulse == 0) {
            put(bytes, &count, static_cast<uint32_t>(frame), 0xFA);
        } else if (starting) {
            const int64_t sixteenth = (pulse / kMidiClockPulsesPerSixteenth) & 0x3FFF;
            put(bytes, &count, static_cast<uint32_t>(frame), 0xF2, 3, static_cast<uint8_t>(sixteenth & 0x7F),
                static_cast<uint8_t>(sixteenth >> 7));
            put(bytes, &count, static_cast<uint32_t>(frame), 0xFB);
        }
        if (starting)
            sender->startPending = false;
        put(bytes, &count, static_cast<uint32_t>(frame), 0xF8);
        sender->lastPulse = pulse;
    }
    return count;
}
