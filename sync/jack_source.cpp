// SPDX-License-Identifier: GPL-3.0-or-later
// JACK's transport as a tempo source, through a small client of its own
// ("dovimar-transport", or a session manager's client id and "-transport";
// no ports), so that it follows or leads whichever output plays the sound
// and outlives the output client's recoveries.
//
// Follower: each process cycle queries the transport and publishes tempo,
// beat and rolling, stamped with the moment the cycle's first frame is heard
// (the cycle's start on CLOCK_MONOTONIC plus the playback latency of the
// first physical port); the mixer's cycle extrapolates from there. A
// transport with no timebase master has frames and no beats: its beats are
// counted at the tempo last asked for.
//
// A master's beats may advance at other than the tempo it states
// (jack_transport adds whole ticks each period and drops the rest: 2.3 % slow
// at 90 BPM with 512-frame periods at 48 kHz). While the transport rolls on
// one course, the follower measures the pace of its beats against its frames
// and extrapolates and locks voices at that pace; the stated tempo is what
// it shows.
//
// Master: the timebase callback writes bars of kSyncQuantum beats from the
// tempo asked for, and start and stop move the transport.
#include "sync/jack_source.h"

#include "output/device_jack.h"

#include <jack/jack.h>
#include <jack/transport.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>

constexpr const char* kTransportClientName = "dovimar-transport";
// Added to a session manager's client id for the transport client's name.
constexpr const char* kTransportClientSuffix = "-transport";
// Ticks of a beat the master writes (a common MIDI resolution).
constexpr double kMasterTicksPerBeat = 1920;
// Tempo before anyone asks for one, BPM.
constexpr double kJackFirstTempo = 120.0;
// A beat advance this far from what the stated tempo gives over one period
// is a new position, beats (a master's rounding is a tick or two of hundreds).
constexpr double kJackJumpBeats = 1.0 / 16;
// Frames of one course before its pace is taken from its beats, seconds: a
// tick's rounding is then a small share of the advance.
constexpr double kJackPaceAfterSeconds = 0.5;
// A measured pace further than this share from the stated tempo is not
// believed (a master changing tempo without saying so).
constexpr double kJackMostPaceShare = 0.1;
// Reads of the published moment before the last whole one is taken: the
// process thread writes it in well under a microsecond, so a second read
// nearly always succeeds.
constexpr int kSnapshotTries = 4;

// Main thread: the client, open while a JACK source is.
static jack_client_t* client = nullptr;
static bool mastering = false;
static std::string transportClientName = kTransportClientName;

// Main thread writes; JACK's process thread reads.
static std::atomic<double> wantedTempo{kJackFirstTempo};
static std::atomic<int64_t> heardAfterMicros{0};   // playback latency of the first physical port

// The transport at one moment, published by JACK's process thread and read
// by the mixer's cycle as a sequence lock: an odd sequence is a write under
// way. Every field is atomic, so a torn read is only discarded, never undefined.
static std::atomic<uint32_t> sequence{0};
static std::atomic<bool> published{false};
static std::atomic<double> publishedBpm{kJackFirstTempo};
static std::atomic<double> publishedBeat{0};
static std::atomic<bool> publishedRolling{false};
static std::atomic<int64_t> publishedMicros{0};    // CLOCK_MONOTONIC, when the beat is heard
static std::atomic<double> publishedPaceBpm{0};     // 0: as stated
static std::atomic<uint32_t> publishedPosition{0};
// JACK's notification thread: the server went away.
static std::atomic<bool> serverGone{false};

// JACK's process thread alone: where the master's beats stand.
static bool anchored = false;
static int64_t anchorFrame = 0;
static double anchorBeat = 0;
static double anchorBpm = kJackFirstTempo;

// JACK's process thread alone: the follower's course.
static JackCourse course;

double jackBeatsOf(const JackBarBeat& position)
{
    const double ticks = position.ticksPerBeat > 0 ? position.tick / position.ticksPerBeat : 0;
    return (position.bar - 1) * position.beatsPerBar + (position.beat - 1) + ticks;
}

JackBarBeat jackBarBeatAt(double beats)
{
    JackBarBeat position;
    position.ticksPerBeat = kMasterTicksPerBeat;
    position.beatsPerBar = kSyncQuantum;
    const double whole = std::floor(beats);
    const int64_t beatCount = static_cast<int64_t>(whole);
    const int64_t perBar = static_cast<int64_t>(kSyncQuantum);
    position.bar = static_cast<int32_t>(beatCount / perBar + 1);
    position.beat = static_cast<int32_t>(beatCount % perBar + 1);
    position.tick = std::min(static_cast<int32_t>((beats - whole) * kMasterTicksPerBeat),
                             static_cast<int32_t>(kMasterTicksPerBeat) - 1);
    return position;
}

static int64_t monotonicMicros()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * int64_t{1000000} + now.tv_nsec / 1000;
}

static void publish(double bpm, double beat, bool rolling, int64_t micros, double paceBpm, uint32_t position)
{
    const uint32_t at = sequence.load(std::memory_order_relaxed);
    sequence.store(at + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    publishedBpm.store(bpm, std::memory_order_relaxed);
    publishedBeat.store(beat, std::memory_order_relaxed);
    publishedRolling.store(rolling, std::memory_order_relaxed);
    publishedMicros.store(micros, std::memory_order_relaxed);
    publishedPaceBpm.store(paceBpm, std::memory_order_relaxed);
    publishedPosition.store(position, std::memory_order_relaxed);
    published.store(true, std::memory_order_relaxed);
    sequence.store(at + 2, std::memory_order_release);
}

// Whether beats went on from (fromFrame, fromBeat) to (frame, beat) at one
// of two tempi (a master that keeps its beats whole across a new tempo
// advances them at one or the other over the period between).
static bool goesOn(int64_t fromFrame, double fromBeat, int64_t frame, double beat, double bpm, double otherBpm,
                   double rate)
{
    const double seconds = (frame - fromFrame) / rate;
    return frame > fromFrame && (std::abs(beat - fromBeat - seconds * bpm / 60.0) <= kJackJumpBeats ||
                                 std::abs(beat - fromBeat - seconds * otherBpm / 60.0) <= kJackJumpBeats);
}

JackCourseStep jackCourseStep(JackCourse* course, int64_t frame, double beat, double bpm, double rate)
{
    JackCourseStep step;
    if (course->valid && !goesOn(course->lastFrame, course->lastBeat, frame, beat, course->bpm, bpm, rate)) {
        if (!course->doubt || bpm != course->doubtBpm ||
            !goesOn(course->doubtFrame, course->doubtBeat, frame, beat, bpm, bpm, rate)) {
            course->doubt = true;
            course->doubtFrame = frame;
            course->doubtBeat = beat;
            course->doubtBpm = bpm;
            step.believed = false;
            return step;
        }
        course->jumps++;
        course->valid = false;
    }
    course->doubt = false;
    if (!course->valid || bpm != course->bpm) {
        const uint32_t jumps = course->jumps;
        *course = {true, frame, frame, beat, beat, bpm, jumps};
        return step;
    }
    course->lastFrame = frame;
    course->lastBeat = beat;
    const double seconds = (frame - course->firstFrame) / rate;
    if (seconds >= kJackPaceAfterSeconds) {
        const double pace = (beat - course->firstBeat) / seconds * 60.0;
        if (std::abs(pace - bpm) <= kJackMostPaceShare * bpm)
            step.paceBpm = pace;
    }
    return step;
}

// JACK's process thread: never allocates, locks or waits.
static int process(jack_nframes_t, void*)
{
    jack_position_t position;
    const bool rolling = jack_transport_query(client, &position) == JackTransportRolling;
    // The cycle's start as JACK's filter of the driver's wake-ups has it
    // (a wake-up itself comes late by whatever the scheduler adds), on JACK's
    // own clock, which the difference now carries to CLOCK_MONOTONIC.
    jack_nframes_t cycleFrame;
    jack_time_t cycleMicros, nextMicros;
    float periodMicros;
    if (jack_get_cycle_times(client, &cycleFrame, &cycleMicros, &nextMicros, &periodMicros) != 0)
        cycleMicros = position.usecs;
    const int64_t toMonotonic = monotonicMicros() - static_cast<int64_t>(jack_get_time());
    const double rate = position.frame_rate > 0 ? position.frame_rate : 48000;
    double bpm, beat, paceBpm = 0;
    if ((position.valid & JackPositionBBT) && position.beats_per_minute > 0) {
        bpm = position.beats_per_minute;
        beat = jackBeatsOf({position.bar, position.beat, position.tick, position.beats_per_bar,
                            position.ticks_per_beat});
        // The BBT fields may describe a frame before the cycle's start.
        if ((position.valid & JackBBTFrameOffset) && rolling)
            beat += position.bbt_offset / rate * bpm / 60.0;
        if (rolling) {
            const JackCourseStep step = jackCourseStep(&course, position.frame, beat, bpm, rate);
            if (!step.believed)
                return 0;      // the mixer goes on from the moment before
            paceBpm = step.paceBpm;
        } else {
            course.valid = false;
            course.doubt = false;
        }
    } else {
        bpm = wantedTempo.load(std::memory_order_relaxed);
        beat = position.frame / rate * bpm / 60.0;
    }
    publish(bpm, beat, rolling,
            static_cast<int64_t>(cycleMicros) + toMonotonic + heardAfterMicros.load(std::memory_order_relaxed),
            paceBpm, course.jumps);
    return 0;
}

// JACK's process thread, right after process() while we are the master: the
// position of the next cycle. A tempo change keeps the beat where it is; a
// new position counts its beats from frame 0 at the tempo of now.
static void writeBarBeat(jack_transport_state_t, jack_nframes_t, jack_position_t* position, int newPosition, void*)
{
    const double bpm = wantedTempo.load(std::memory_order_relaxed);
    const double rate = position->frame_rate > 0 ? position->frame_rate : 48000;
    const int64_t frame = position->frame;
    // A position asked for where the transport already stands (a tempo asked
    // for while stopped) keeps the beat there.
    if (!anchored || (newPosition && frame != anchorFrame)) {
        anchorBeat = frame / rate * bpm / 60.0;
        anchorFrame = frame;
        anchorBpm = bpm;
        anchored = true;
    } else if (bpm != anchorBpm) {
        anchorBeat += (frame - anchorFrame) / rate * anchorBpm / 60.0;
        anchorFrame = frame;
        anchorBpm = bpm;
    }
    const double beats = std::max(0.0, anchorBeat + (frame - anchorFrame) / rate * anchorBpm / 60.0);
    const JackBarBeat barBeat = jackBarBeatAt(beats);
    position->valid = JackPositionBBT;
    position->bar = barBeat.bar;
    position->beat = barBeat.beat;
    position->tick = barBeat.tick;
    position->bar_start_tick = (barBeat.bar - 1) * barBeat.beatsPerBar * barBeat.ticksPerBeat;
    position->beats_per_bar = static_cast<float>(barBeat.beatsPerBar);
    position->beat_type = 4.0f;
    position->ticks_per_beat = barBeat.ticksPerBeat;
    position->beats_per_minute = anchorBpm;
}

// Called by JACK, like a signal handler.
static void serverShutDown(void*)
{
    serverGone.store(true);
}

static void quietJack(const char*)
{
}

// Frames from a cycle's start to its first frame being heard: the first
// physical playback port's latency, none where the server has no such port.
static int64_t playbackLatencyMicros()
{
    return jackPhysicalPlaybackLatencyFrames(client) * 1000000 / std::max<jack_nframes_t>(1, jack_get_sample_rate(client));
}

static void closeTransport()
{
    if (client == nullptr)
        return;
    if (mastering)
        jack_release_timebase(client);
    jack_client_close(client);
    client = nullptr;
    mastering = false;
    published.store(false);
}

static bool openTransport(bool master, std::string* why)
{
    closeTransport();
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    jack_status_t status;
    client = jack_client_open(transportClientName.c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        if (why != nullptr)
            *why = (status & JackServerFailed) ? "no JACK server is running" : "the JACK server refused a client";
        return false;
    }
    serverGone.store(false);
    anchored = false;
    course.valid = false;
    jack_set_process_callback(client, process, nullptr);
    jack_on_shutdown(client, serverShutDown, nullptr);
    if (master && jack_set_timebase_callback(client, 0, writeBarBeat, nullptr) != 0) {
        if (why != nullptr)
            *why = "JACK refused a new timebase master";
        closeTransport();
        return false;
    }
    mastering = master;
    if (jack_activate(client) != 0) {
        if (why != nullptr)
            *why = "cannot activate the JACK transport client";
        closeTransport();
        return false;
    }
    heardAfterMicros.store(playbackLatencyMicros());
    return true;
}

void setJackTransportClientName(const std::string& clientId)
{
    transportClientName = clientId + kTransportClientSuffix;
}

static bool openFollower(std::string* why)
{
    return openTransport(false, why);
}

static bool openMaster(std::string* why)
{
    return openTransport(true, why);
}

// The mixer's cycle: the last published moment carried on to hostMicros.
static SyncMoment transportMomentAt(int64_t hostMicros)
{
    SyncMoment moment;
    moment.bpm = wantedTempo.load(std::memory_order_relaxed);
    moment.playing = false;
    for (int tries = 0; tries < kSnapshotTries; tries++) {
        const uint32_t before = sequence.load(std::memory_order_acquire);
        if (before & 1)
            continue;
        if (!published.load(std::memory_order_relaxed))
            return moment;
        const double bpm = publishedBpm.load(std::memory_order_relaxed);
        const double beat = publishedBeat.load(std::memory_order_relaxed);
        const bool rolling = publishedRolling.load(std::memory_order_relaxed);
        const int64_t micros = publishedMicros.load(std::memory_order_relaxed);
        const double paceBpm = publishedPaceBpm.load(std::memory_order_relaxed);
        const uint32_t position = publishedPosition.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(std::memory_order_relaxed) != before)
            continue;
        const bool playing = rolling && !serverGone.load(std::memory_order_relaxed);
        moment.bpm = bpm;
        moment.paceBpm = paceBpm;
        moment.position = position;
        moment.beat = playing ? beat + (hostMicros - micros) / 60e6 * beatPace(moment) : beat;
        moment.playing = playing;
        return moment;
    }
    return moment;
}

static void requestTransportTempo(double bpm)
{
    wantedTempo.store(bpm);
}

// A stopped transport calls no timebase master until it moves: asked for
// where it stands, it takes the new tempo at once.
static void requestMasterTempo(double bpm)
{
    wantedTempo.store(bpm);
    if (client != nullptr && jack_transport_query(client, nullptr) != JackTransportRolling)
        jack_transport_locate(client, jack_get_current_transport_frame(client));
}

static void ignorePlaying(bool)
{
}

static void requestMasterPlaying(bool playing)
{
    if (client == nullptr)
        return;
    if (playing)
        jack_transport_start(client);
    else
        jack_transport_stop(client);
}

static int noPeers()
{
    return 0;
}

const TempoSource& jackFollowerTempoSource()
{
    static const TempoSource source = {"jack", openFollower, closeTransport, transportMomentAt,
                                       requestTransportTempo, ignorePlaying, noPeers};
    return source;
}

const TempoSource& jackMasterTempoSource()
{
    static const TempoSource source = {"jack-master", openMaster, closeTransport, transportMomentAt,
                                       requestMasterTempo, requestMasterPlaying, noPeers};
    return source;
}
