// SPDX-License-Identifier: GPL-3.0-or-later
// Dovimar's own JACK client, DOVIMAR_AUDIO=jack: a client named "dovimar"
// with the output ports out_L and out_R, connected at its first start to the
// server's first two physical playback ports. Connections a person makes
// afterwards are left alone and remembered, so that a client brought back
// after the server went away comes back with them.
//
// The client also has the MIDI ports midi_in and midi_out. A controller must
// be able to start the first loop, so they are registered, and the client
// activated, as soon as the client opens (the first look for an output, at
// start-up), while the audio ports wait for the first playback. The process
// callback carries MIDI both ways from then on: one bounded copy into a ring
// that the main thread empties, woken through an eventfd, and one out of a
// ring the main thread fills. It plays audio once the audio ports are there.
//
// The mixer makes 512-frame cycles at the file's rate; JACK asks for its own
// period at the server's rate, and either may change while we run. So the
// cycles are made on a worker thread of this backend, a little ahead of the
// server, and converted to the server's rate there (output/resampler.h) when
// the two differ, into a lock-free single-producer single-consumer ring
// (jack_ringbuffer). JACK's process callback only copies out of it.
//
// Server loss goes through the device layer's recovery: the shutdown
// notification becomes a fault, the client is closed, and a new one is opened
// and started once a server answers.
#include "output/device_backend.h"
#include "output/device_jack.h"
#include "output/resampler.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <jack/thread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <set>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

constexpr const char* kClientName = "dovimar";
// The audio ports first, one per output channel, then the two MIDI ports.
constexpr int kMidiIn = kOutputChannels;
constexpr int kMidiOut = kOutputChannels + 1;
constexpr int kClientPorts = kOutputChannels + 2;
constexpr const char* kPortNames[kClientPorts] = {"out_L", "out_R", "midi_in", "midi_out"};
// How far the worker keeps the ring ahead of the server beyond one period,
// seconds: the worker is woken by the process callback and must have made the
// next period before the one after it begins, on a machine that may keep it
// from running for some milliseconds. 40 ms is the sound's added delay.
constexpr double kAheadSeconds = 0.04;
// Ring capacity, frames of two channels at the server's rate: one period of
// the largest JACK allows (8192 frames), the lead above at 192 kHz and one
// conversion step below, with room to spare; a power of two.
constexpr size_t kRingFrames = 32768;
// Frames one conversion step gives at most; a mixer cycle converted up takes
// as many steps as it needs.
constexpr long kConvertedFrames = 4096;
constexpr size_t kReasonBytes = 256;
// Messages each MIDI ring holds: a second of a controller's densest stream
// over a MIDI cable (about 1000 three-byte messages) while the main thread is
// held up, or what the main thread sends when a controller connects (a light
// for every pad).
constexpr size_t kMidiRingEvents = 1024;
// Messages the process callback moves each way in one period at most.
constexpr uint32_t kMidiEventsPerPeriod = 256;
// Readings of the two clocks the process callback takes at most for their
// offset, and how far apart JACK's two readings may be, microseconds, for the
// monotonic one between them to count.
constexpr int kClockOffsetTries = 3;
constexpr int64_t kClockOffsetMostMicros = 20;

// Control state: written with the device layer's lock held (playback
// threads, the layer's watchdog), and only while none of the client's JACK
// threads and no worker runs (before activation, after the client is closed
// and the worker joined); JACK's threads and the worker read client, ports,
// ring, resampler and fileRate in between.
static jack_client_t* client = nullptr;
static std::atomic<jack_port_t*> ports[kClientPorts] = {};   // the audio ones registered while the client runs
static bool running = false;                   // activated, worker running
static bool everStarted = false;               // later starts restore the remembered connections
static bool openFailureShown = false;
static double fileRate = 0;                    // frames per second of the mixer's cycles
static jack_ringbuffer_t* ring = nullptr;      // made once, reset while nobody uses it
static Resampler* resampler = nullptr;         // the worker's alone while it runs
static pthread_t worker;
static std::string clientName;
static std::string wantedName = kClientName;   // set before the first open, read under the layer's lock

// Connections of our ports as the server last reported them: the JACK
// notification thread and the control side, under connectionsLock.
static std::mutex connectionsLock;
static std::set<std::string> remembered[kClientPorts];

// Between JACK's threads, the worker and the control side, whole values.
static std::atomic<double> serverRate{0};      // frames per second
static std::atomic<uint32_t> period{0};        // frames per process call
static std::atomic<bool> stopping{false};      // the worker ends
static std::atomic<bool> primed{false};        // the ring has reached its lead once since the start
static std::atomic<bool> serverGone{false};    // JACK shut this client down; reason says why
static char reason[kReasonBytes];
static sem_t wanted;                           // posted by the process callback: room in the ring
static std::atomic<bool> audioOn{false};       // the audio ports, ring and worker are ready

// MIDI between the process callback and the main thread (one reader and one
// writer each), made once with the client's first opening and kept across
// its closings, so that nothing waiting is lost.
static std::atomic<jack_ringbuffer_t*> midiInRing{nullptr};
static std::atomic<jack_ringbuffer_t*> midiOutRing{nullptr};
static std::atomic<int> midiWake{-1};          // an eventfd, written when messages came in
static std::atomic<bool> midiConnected{false}; // something connected to a MIDI port since the main thread looked
static std::atomic<uint64_t> midiDropped{0};   // messages a full ring or port buffer refused
// MIDI clock both ways. In: the clock and transport messages that came in, for
// the one thread that takes them (the clock's follower), only while it listens.
// Out: the sync layer's pulses for each period, asked from the process callback.
static std::atomic<jack_ringbuffer_t*> midiClockRing{nullptr};
// A clock's pulse at frame F of midi_in goes with its sender's sound at F,
// heard a playback latency later (the first physical port's, written as the
// client is activated); a pulse from a device was played a capture latency
// before F (midi_in's, written by the process callback while the clock is
// listened to). Frames.
static std::atomic<int64_t> physicalPlaybackFrames{0};
static std::atomic<int64_t> midiInCaptureFrames{0};
static std::atomic<bool> midiClockListening{false};
static std::atomic<JackMidiClockHook> midiClockHook{nullptr};

// When the ring's frames are heard: the process callback writes the start
// of its cycle (taken on JACK's clock, written on CLOCK_MONOTONIC, as every
// heard time is) and the ring's read count then, under a sequence count that
// is odd while it writes; the worker reads them and counts what it has
// written.
static std::atomic<uint32_t> timesSequence{0};
static std::atomic<int64_t> cycleStartMicros{0};
static std::atomic<uint64_t> readAtCycleStart{0};
static uint64_t framesRead = 0;                // process thread
static uint64_t framesWritten = 0;             // worker

// Counters for tests and the benchmark.
static std::atomic<uint64_t> processCalls{0};
static std::atomic<uint64_t> underruns{0};
static std::atomic<int64_t> worstProcessNanos{0};
static std::atomic<int64_t> worstWorkerNanos{0};

static void quietJack(const char*)
{
}

static int64_t nanosNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * int64_t{1000000000} + now.tv_nsec;
}

static void noteWorst(std::atomic<int64_t>& worst, int64_t nanos)
{
    int64_t seen = worst.load(std::memory_order_relaxed);
    while (nanos > seen && !worst.compare_exchange_weak(seen, nanos, std::memory_order_relaxed)) {
    }
}

// JACK's process thread: what to add to a time on JACK's clock
// (CLOCK_MONOTONIC_RAW on Linux) for CLOCK_MONOTONIC, the two apart by as
// much as NTP has slewed since boot. The monotonic reading is taken between
// two of JACK's, so that a thread put off the processor in between (a busy
// machine) is seen, and the offset from before is kept.
static int64_t jackToMonotonic()
{
    static int64_t offset = 0;
    static bool known = false;
    for (int tries = 0; tries < kClockOffsetTries; tries++) {
        const int64_t before = static_cast<int64_t>(jack_get_time());
        const int64_t monotonic = nanosNow() / 1000;
        const int64_t after = static_cast<int64_t>(jack_get_time());
        if (after - before <= kClockOffsetMostMicros || !known) {
            offset = monotonic - (before + after) / 2;
            known = true;
            if (after - before <= kClockOffsetMostMicros)
                break;
        }
    }
    return offset;
}

// JACK's process thread: the clock's bytes for this period, each on the frame
// where it is heard. The hook is asked with the time the period's first frame
// is heard (its start on CLOCK_MONOTONIC plus midi_out's playback latency);
// its bytes come after what the main thread queued, at frame 0, as a port
// buffer must be written in time order.
static void sendClock(void* out, jack_nframes_t frames)
{
    const JackMidiClockHook hook = midiClockHook.load(std::memory_order_acquire);
    jack_nframes_t firstFrame;
    jack_time_t firstMicros, nextMicros;
    float periodMicros;
    if (hook == nullptr || jack_get_cycle_times(client, &firstFrame, &firstMicros, &nextMicros, &periodMicros) != 0)
        return;
    jack_latency_range_t latency = {0, 0};
    jack_port_get_latency_range(ports[kMidiOut], JackPlaybackLatency, &latency);
    const double microsPerFrame = static_cast<double>(periodMicros) / frames;
    const int64_t heard = static_cast<int64_t>(firstMicros) + jackToMonotonic() +
                          static_cast<int64_t>(latency.max * microsPerFrame);
    JackMidiClockByte bytes[kMidiClockBytesPerPeriod];
    const int count = hook(heard, microsPerFrame, frames, bytes, kMidiClockBytesPerPeriod);
    for (int i = 0; i < count; i++)
        if (jack_midi_event_write(out, std::min(bytes[i].frame, frames - 1), bytes[i].bytes, bytes[i].size) != 0)
            midiDropped.fetch_add(1, std::memory_order_relaxed);
}

// JACK's process thread, for MIDI: the channel messages that came in go to
// the main thread's ring, stamped with their frame's time, and one write to
// the eventfd wakes it (which never blocks); what the main thread queued goes
// out at the period's first frame. A message that finds no room is dropped
// and counted. Never allocates, locks, waits or prints.
static void carryMidi(jack_nframes_t frames)
{
    void* in = jack_port_get_buffer(ports[kMidiIn], frames);
    const uint32_t count = std::min(jack_midi_get_event_count(in), kMidiEventsPerPeriod);
    jack_nframes_t firstFrame;
    jack_time_t firstMicros = 0, nextMicros;
    float periodMicros = 0;
    int64_t toMonotonic = 0;
    if (count > 0) {
        jack_get_cycle_times(client, &firstFrame, &firstMicros, &nextMicros, &periodMicros);
        toMonotonic = jackToMonotonic();
    }
    bool arrived = false;
    const bool clockListening = midiClockListening.load(std::memory_order_relaxed);
    if (clockListening) {
        jack_latency_range_t capture = {0, 0};
        jack_port_get_latency_range(ports[kMidiIn], JackCaptureLatency, &capture);
        midiInCaptureFrames.store(capture.max, std::memory_order_relaxed);
    }
    // A period this client was not called for (a busy machine) took what came
    // in with it: the clock's follower is told, with an empty record, so that it
    // counts the pulses lost.
    static jack_nframes_t expectedFrame = 0;
    static bool expecting = false;
    const jack_nframes_t frameNow = jack_last_frame_time(client);
    jack_ringbuffer_t* clockRing = midiClockRing.load(std::memory_order_relaxed);
    if (clockListening && expecting && frameNow != expectedFrame &&
        jack_ringbuffer_write_space(clockRing) >= sizeof(MidiEvent)) {
        const MidiEvent lost;
        jack_ringbuffer_write(clockRing, reinterpret_cast<const char*>(&lost), sizeof lost);
    }
    expectedFrame = frameNow + frames;
    expecting = true;
    for (uint32_t i = 0; i < count; i++) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, i) != 0)
            continue;
        const bool clock = clockListening && midiClockMessage(event.buffer, event.size);
        if (!clock && !midiChannelMessage(event.buffer, event.size))
            continue;
        jack_ringbuffer_t* to = clock ? midiClockRing.load(std::memory_order_relaxed) : midiInRing.load();
        if (jack_ringbuffer_write_space(to) < sizeof(MidiEvent)) {
            midiDropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        MidiEvent record;
        record.micros = static_cast<int64_t>(firstMicros) + toMonotonic
                        + static_cast<int64_t>(event.time * periodMicros / frames);
        record.size = static_cast<uint8_t>(event.size);
        std::copy(event.buffer, event.buffer + event.size, record.bytes);
        jack_ringbuffer_write(to, reinterpret_cast<const char*>(&record), sizeof record);
        arrived = arrived || !clock;
    }
    const int wake = midiWake.load(std::memory_order_relaxed);
    if (arrived && wake >= 0)
        eventfd_write(wake, 1);

    void* out = jack_port_get_buffer(ports[kMidiOut], frames);
    jack_midi_clear_buffer(out);
    for (uint32_t i = 0; i < kMidiEventsPerPeriod && jack_ringbuffer_read_space(midiOutRing) >= sizeof(MidiEvent); i++) {
        MidiEvent record;
        jack_ringbuffer_peek(midiOutRing, reinterpret_cast<char*>(&record), sizeof record);
        // A full port buffer keeps the rest for the next period.
        if (jack_midi_event_write(out, 0, record.bytes, record.size) != 0)
            break;
        jack_ringbuffer_read_advance(midiOutRing, sizeof record);
    }
    sendClock(out, frames);
}

// JACK's process thread. It never allocates, locks, waits or prints: it
// carries MIDI, then, once the audio side is up, copies what the worker made,
// two interleaved channels, into the two port buffers, fills what the ring
// lacks with silence, and wakes the worker (sem_post never blocks). The
// ring's read side splits only at frame boundaries, since every write is of
// whole frames.
static int process(jack_nframes_t frames, void*)
{
    const int64_t began = nanosNow();
    carryMidi(frames);
    if (!audioOn.load(std::memory_order_acquire)) {
        processCalls.fetch_add(1, std::memory_order_relaxed);
        noteWorst(worstProcessNanos, nanosNow() - began);
        return 0;
    }
    float* out[kOutputChannels];
    for (int c = 0; c < kOutputChannels; c++)
        out[c] = static_cast<float*>(jack_port_get_buffer(ports[c], frames));
    jack_ringbuffer_data_t parts[2];
    jack_ringbuffer_get_read_vector(ring, parts);
    jack_nframes_t done = 0;
    for (const jack_ringbuffer_data_t& part : parts) {
        const float* samples = reinterpret_cast<const float*>(part.buf);
        const jack_nframes_t count = std::min<jack_nframes_t>(frames - done, part.len / kOutputFrameBytes);
        for (jack_nframes_t f = 0; f < count; f++)
            for (int c = 0; c < kOutputChannels; c++)
                out[c][done + f] = samples[f * kOutputChannels + c];
        done += count;
    }
    jack_ringbuffer_read_advance(ring, done * kOutputFrameBytes);
    jack_nframes_t frameTime;
    jack_time_t startMicros, nextMicros;
    float periodMicros;
    if (jack_get_cycle_times(client, &frameTime, &startMicros, &nextMicros, &periodMicros) == 0) {
        timesSequence.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        cycleStartMicros.store(static_cast<int64_t>(startMicros) + jackToMonotonic(), std::memory_order_relaxed);
        readAtCycleStart.store(framesRead, std::memory_order_relaxed);
        timesSequence.fetch_add(1, std::memory_order_release);
    }
    framesRead += done;
    for (int c = 0; c < kOutputChannels; c++)
        std::fill(out[c] + done, out[c] + frames, 0.0f);
    if (done < frames && primed.load(std::memory_order_relaxed))
        underruns.fetch_add(1, std::memory_order_relaxed);
    processCalls.fetch_add(1, std::memory_order_relaxed);
    sem_post(&wanted);
    noteWorst(worstProcessNanos, nanosNow() - began);
    return 0;
}

// JACK's notification thread: the server changed its period or its rate. The
// worker reads both before each step; the ring already holds the largest period.
static int bufferSizeChanged(jack_nframes_t frames, void*)
{
    period.store(frames);
    sem_post(&wanted);
    return 0;
}

static int sampleRateChanged(jack_nframes_t rate, void*)
{
    serverRate.store(rate);
    sem_post(&wanted);
    return 0;
}

// JACK's notification thread, for every connection made or broken anywhere
// in the graph: keeps the ones of our ports. Only the names are read here.
static void connectionChanged(jack_port_id_t a, jack_port_id_t b, int connect, void*)
{
    jack_client_t* owner = client;
    if (owner == nullptr)
        return;
    jack_port_t* first = jack_port_by_id(owner, a);
    jack_port_t* second = jack_port_by_id(owner, b);
    if (first == nullptr || second == nullptr)
        return;
    std::lock_guard<std::mutex> hold(connectionsLock);
    for (int c = 0; c < kClientPorts; c++) {
        jack_port_t* other = first == ports[c] ? second : second == ports[c] ? first : nullptr;
        if (other == nullptr)
            continue;
        // A controller connected, by either port (its out port may come
        // after its in port): the main thread sends it the whole state.
        if (connect && (c == kMidiIn || c == kMidiOut)) {
            midiConnected.store(true);
            const int wake = midiWake.load();
            if (wake >= 0)
                eventfd_write(wake, 1);
        }
        if (connect)
            remembered[c].insert(jack_port_name(other));
        // A server going away takes its ports with it; what the person chose stays.
        else if (!serverGone.load())
            remembered[c].erase(jack_port_name(other));
    }
}

// Called by JACK, like a signal handler: only async-safe work.
static void serverShutDown(jack_status_t, const char* why, void*)
{
    size_t i = 0;
    for (; why != nullptr && why[i] != '\0' && i + 1 < kReasonBytes; i++)
        reason[i] = why[i];
    if (i == 0) {
        const char fallback[] = "the JACK server went away";
        for (; fallback[i] != '\0'; i++)
            reason[i] = fallback[i];
    }
    reason[i] = '\0';
    serverGone.store(true);
    sem_post(&wanted);
}

// The worker's state between cycles: the last mixer cycle and how much of it
// is still to go into the ring.
static float mixed[kFramesPerCycle * kOutputChannels];
static float converted[kConvertedFrames * kOutputChannels];
static long mixedFrom = kFramesPerCycle;       // frames of mixed already passed on
static double lastRatio = 1;

static size_t ringFrames()
{
    return jack_ringbuffer_read_space(ring) / kOutputFrameBytes;
}

// Frames the ring should hold after the worker's turn: one period and the lead.
static size_t leadFrames()
{
    const size_t want = period.load() + static_cast<size_t>(kAheadSeconds * serverRate.load());
    return std::min(want, kRingFrames - kConvertedFrames - 1);
}

bool jackConvertStep(Resampler* converter, double* lastRatio, double serverRate, double fileRate,
                     const float* input, long inFrames, long* inUsed, float* output, long outCapacity, long* made)
{
    const double ratio = serverRate / fileRate;
    if (ratio == 1) {
        *inUsed = *made = std::min(inFrames, outCapacity);
        std::copy(input, input + *made * kOutputChannels, output);
        *lastRatio = ratio;
        return true;
    }
    // Coming from the exact copy, the converter starts a new stream.
    if (*lastRatio == 1)
        resamplerReset(converter);
    *lastRatio = ratio;
    if (resamplerRun(converter, ratio, input, inFrames, inUsed, output, outCapacity, made))
        return true;
    resamplerReset(converter);
    return false;
}

// Moves as much of the current mixer cycle into the ring as the ring takes,
// converted to the server's rate when it differs from the file's. False when
// nothing moved.
static bool passOn()
{
    const size_t room = jack_ringbuffer_write_space(ring) / kOutputFrameBytes;
    const long capacity = std::min<long>(kConvertedFrames, static_cast<long>(room));
    long used = 0, made = 0;
    // A ratio the library cannot take (a file of a few Hz) loses the cycle.
    if (!jackConvertStep(resampler, &lastRatio, serverRate.load(), fileRate, mixed + mixedFrom * kOutputChannels,
                         kFramesPerCycle - mixedFrom, &used, converted, capacity, &made)) {
        mixedFrom = kFramesPerCycle;
        return true;
    }
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(converted), made * kOutputFrameBytes);
    framesWritten += made;
    mixedFrom += used;
    return used > 0 || made > 0;
}

// When the next frame written to the ring is heard: after the frames before
// it in the ring, from the start of the process cycle that began reading
// them, and the port's playback latency. Before the first process call, from now.
static int64_t nextFrameHeardMicros()
{
    const double rate = serverRate.load();
    if (rate <= 0)
        return deviceMonotonicMicros();
    jack_latency_range_t latency = {0, 0};
    jack_port_get_latency_range(ports[0], JackPlaybackLatency, &latency);
    int64_t startMicros;
    uint64_t readAtStart;
    for (;;) {
        const uint32_t before = timesSequence.load(std::memory_order_acquire);
        startMicros = cycleStartMicros.load(std::memory_order_relaxed);
        readAtStart = readAtCycleStart.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 && timesSequence.load(std::memory_order_relaxed) == before)
            break;
    }
    if (startMicros == 0)
        return deviceMonotonicMicros() + static_cast<int64_t>((ringFrames() + latency.max) * 1e6 / rate);
    const double framesAhead = static_cast<double>(framesWritten - readAtStart) + latency.max;
    return startMicros + static_cast<int64_t>(framesAhead * 1e6 / rate);
}

// Tops the ring up to its lead.
static void fillRing()
{
    while (!stopping.load() && ringFrames() < leadFrames()) {
        if (mixedFrom == kFramesPerCycle) {
            const int64_t began = nanosNow();
            // Loops that reached their end go back to their start first.
            deviceBeforeCycle();
            deviceSetCycleHeard(nextFrameHeardMicros());
            deviceRunCycle(mixed, kCycleBytes);
            mixedFrom = 0;
            passOn();
            noteWorst(worstWorkerNanos, nanosNow() - began);
        } else if (!passOn()) {
            break;
        }
    }
    if (ringFrames() >= leadFrames())
        primed.store(true);
}

static void* produce(void*)
{
    while (!stopping.load()) {
        fillRing();
        while (sem_wait(&wanted) == -1 && errno == EINTR) {
        }
    }
    return nullptr;
}

// The rings and the worker's semaphore, made once, before the client's
// first activation, and touched now so that no page fault stalls the
// process callback.
static bool makeBuffers(bool report)
{
    if (ring != nullptr)
        return true;
    jack_ringbuffer_t* in = jack_ringbuffer_create(kMidiRingEvents * sizeof(MidiEvent));
    jack_ringbuffer_t* out = jack_ringbuffer_create(kMidiRingEvents * sizeof(MidiEvent));
    jack_ringbuffer_t* clock = jack_ringbuffer_create(kMidiRingEvents * sizeof(MidiEvent));
    ring = jack_ringbuffer_create(kRingFrames * kOutputFrameBytes);
    resampler = resamplerCreate(kOutputChannels);
    if (ring == nullptr || in == nullptr || out == nullptr || clock == nullptr || resampler == nullptr ||
        sem_init(&wanted, 0, 0) != 0) {
        if (report)
            printf("Dovimar: cannot make the JACK client's buffers\n");
        return false;
    }
    for (jack_ringbuffer_t* made : {ring, in, out, clock}) {
        jack_ringbuffer_mlock(made);
        memset(made->buf, 0, made->size);
    }
    midiClockRing.store(clock);
    midiInRing.store(in);
    midiOutRing.store(out);
    return true;
}

// Connects the ports from first to last to what they were connected to when
// the server last reported it. A port that is not there (yet) is not
// connected, and stays remembered.
static void restoreConnections(int first, int last)
{
    std::set<std::string> wanted[kClientPorts];
    {
        std::lock_guard<std::mutex> hold(connectionsLock);
        for (int c = first; c <= last; c++)
            wanted[c] = remembered[c];
    }
    for (int c = first; c <= last; c++)
        for (const std::string& to : wanted[c])
            jack_connect(client, jack_port_name(ports[c]), to.c_str());
}

// Called with the layer's lock held and a client just opened: the MIDI
// ports, every callback, and activation.
static bool bringUpMidi(bool report)
{
    if (!makeBuffers(report))
        return false;
    for (int c : {kMidiIn, kMidiOut}) {
        ports[c] = jack_port_register(client, kPortNames[c], JACK_DEFAULT_MIDI_TYPE,
                                      c == kMidiIn ? JackPortIsInput : JackPortIsOutput, 0);
        if (ports[c] == nullptr) {
            if (report)
                printf("Dovimar: cannot register the JACK port %s\n", kPortNames[c]);
            return false;
        }
    }
    jack_set_process_callback(client, process, nullptr);
    jack_set_buffer_size_callback(client, bufferSizeChanged, nullptr);
    jack_set_sample_rate_callback(client, sampleRateChanged, nullptr);
    jack_set_port_connect_callback(client, connectionChanged, nullptr);
    jack_on_info_shutdown(client, serverShutDown, nullptr);
    if (jack_activate(client) != 0) {
        if (report)
            printf("Dovimar: cannot activate the JACK client\n");
        return false;
    }
    restoreConnections(kMidiIn, kMidiOut);
    physicalPlaybackFrames.store(jackPhysicalPlaybackLatencyFrames(client));
    return true;
}

int64_t jackPhysicalPlaybackLatencyFrames(jack_client_t* of)
{
    jack_latency_range_t playback = {0, 0};
    const char** physical = jack_get_ports(of, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    if (physical != nullptr && physical[0] != nullptr)
        if (jack_port_t* port = jack_port_by_name(of, physical[0]))
            jack_port_get_latency_range(port, JackPlaybackLatency, &playback);
    jack_free(physical);
    return playback.max;
}

// Called with the layer's lock held: whether a client is open, opening one
// (with its MIDI ports, activated) if not.
static bool holdClient(bool report)
{
    if (client != nullptr)
        return true;
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    jack_status_t status;
    client = jack_client_open(wantedName.c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        if (report && !openFailureShown)
            printf("Dovimar: cannot open a JACK client: %s\n",
                   (status & JackServerFailed) ? "no JACK server is running" : "the JACK server refused it");
        openFailureShown = true;
        return false;
    }
    clientName = jack_get_client_name(client);
    serverRate.store(jack_get_sample_rate(client));
    period.store(jack_get_buffer_size(client));
    if (!bringUpMidi(report)) {
        jack_client_close(client);
        client = nullptr;
        for (std::atomic<jack_port_t*>& port : ports)
            port = nullptr;
        return false;
    }
    return true;
}

static DeviceStatus openDefaultOutput(const char*)
{
    return holdClient(true) ? 0 : 1;
}

static double defaultRate()
{
    return client != nullptr ? jack_get_sample_rate(client) : 0;
}

// The first two physical playback ports, or none.
static void connectToPhysical(bool report)
{
    const char** physical = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    int count = 0;
    while (physical != nullptr && physical[count] != nullptr)
        count++;
    if (count == 0 && report)
        printf("Dovimar: the JACK server has no physical playback ports; out_L and out_R are left unconnected\n");
    for (int c = 0; c < kOutputChannels && count > 0; c++) {
        const char* to = physical[std::min(c, count - 1)];
        int error = jack_connect(client, jack_port_name(ports[c]), to);
        if (error != 0 && error != EEXIST && report)
            printf("Dovimar: cannot connect %s to %s\n", jack_port_name(ports[c]), to);
    }
    jack_free(physical);
}

// Called with the layer's lock held: the audio ports, the worker and the
// connections, on a client that already runs for MIDI.
static DeviceStatus bringUp(double sampleRate, bool report)
{
    if (running)
        return 0;
    if (!holdClient(report))
        return 1;
    for (int c = 0; c < kOutputChannels; c++) {
        if (ports[c] == nullptr)
            ports[c] = jack_port_register(client, kPortNames[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (ports[c] == nullptr) {
            if (report)
                printf("Dovimar: cannot register the JACK port %s\n", kPortNames[c]);
            return 1;
        }
    }
    // The process callback leaves the ring alone until audioOn.
    fileRate = sampleRate;
    jack_ringbuffer_reset(ring);
    framesRead = framesWritten = 0;
    cycleStartMicros.store(0);
    resamplerReset(resampler);
    mixedFrom = kFramesPerCycle;
    lastRatio = 1;
    primed.store(false);
    stopping.store(false);
    while (sem_trywait(&wanted) == 0) {
    }
    // Just below the process thread when the server runs in real time.
    const bool realtime = jack_is_realtime(client);
    const int priority = std::max(1, jack_client_real_time_priority(client) - 1);
    if (jack_client_create_thread(client, &worker, priority, realtime, produce, nullptr) != 0 &&
        (!realtime || jack_client_create_thread(client, &worker, 0, 0, produce, nullptr) != 0)) {
        if (report)
            printf("Dovimar: cannot start the JACK client's worker thread\n");
        return 1;
    }
    pthread_setname_np(worker, "dovimar-jack");
    running = true;
    audioOn.store(true, std::memory_order_release);
    if (everStarted)
        restoreConnections(0, kOutputChannels - 1);
    else
        connectToPhysical(report);
    everStarted = true;
    return 0;
}

static DeviceStatus startClient(double sampleRate)
{
    return bringUp(sampleRate, true);
}

static bool outputAppeared()
{
    return holdClient(false);
}

static DeviceStatus restartClient(double sampleRate)
{
    return bringUp(sampleRate, false);
}

static const char* clientFault(bool stalled)
{
    if (serverGone.load())
        return reason;
    return stalled ? "the JACK server has stopped calling the client" : nullptr;
}

static void release()
{
    audioOn.store(false);
    if (running) {
        stopping.store(true);
        sem_post(&wanted);
        pthread_join(worker, nullptr);
        running = false;
    }
    if (client != nullptr) {
        jack_client_close(client);
        client = nullptr;
    }
    for (std::atomic<jack_port_t*>& port : ports)
        port = nullptr;
    serverGone.store(false);
}

// Before the first playback nothing else watches the client, whose MIDI ports
// must outlive a server that went away: it is let go and opened again as soon
// as a server answers.
static void keepClient()
{
    if (serverGone.load())
        release();
    holdClient(false);
}

void setJackClientName(const std::string& name)
{
    wantedName = name;
}

static const char* outputName()
{
    static std::string name;
    const char* server = getenv("JACK_DEFAULT_SERVER");
    name = "JACK server " + std::string(server != nullptr && *server ? server : "default") + ", client " +
           (clientName.empty() ? wantedName : clientName);
    return name.c_str();
}

const DeviceBackend& jackBackend()
{
    static const DeviceRecovery recovery = {outputAppeared, restartClient, clientFault, release, outputName, keepClient};
    static const DeviceBackend jack = {openDefaultOutput, defaultRate, startClient, nullptr, nullptr, &recovery};
    return jack;
}

JackDeviceCounters jackDeviceCounters()
{
    JackDeviceCounters counters;
    counters.processCalls = processCalls.load();
    counters.underruns = underruns.load();
    counters.worstProcessNanos = worstProcessNanos.load();
    counters.worstWorkerCycleNanos = worstWorkerNanos.load();
    counters.period = period.load();
    counters.serverRate = serverRate.load();
    return counters;
}

void jackDeviceResetWorst()
{
    worstProcessNanos.store(0);
    worstWorkerNanos.store(0);
}

bool jackChosen()
{
    const char* argument;
    return backendNamed(getenv("DOVIMAR_AUDIO"), &argument) == &jackBackend();
}

void jackMidiWakeWith(int descriptor)
{
    midiWake.store(descriptor);
}

bool jackMidiTake(MidiEvent* event)
{
    if (midiInRing == nullptr || jack_ringbuffer_read_space(midiInRing) < sizeof(MidiEvent))
        return false;
    jack_ringbuffer_read(midiInRing, reinterpret_cast<char*>(event), sizeof(MidiEvent));
    return true;
}

bool jackMidiConnected()
{
    return midiConnected.exchange(false);
}

bool jackMidiSend(const MidiEvent& event)
{
    if (midiOutRing == nullptr || event.size == 0 || event.size > kMidiMostBytes ||
        jack_ringbuffer_write_space(midiOutRing) < sizeof(MidiEvent)) {
        midiDropped.fetch_add(1);
        return false;
    }
    jack_ringbuffer_write(midiOutRing, reinterpret_cast<const char*>(&event), sizeof(MidiEvent));
    return true;
}

uint64_t jackMidiDropped()
{
    return midiDropped.load();
}

void jackMidiClockListen(bool listening)
{
    midiClockListening.store(listening);
}

int64_t jackMidiClockHeardAfterMicros()
{
    const double rate = serverRate.load();
    if (rate <= 0)
        return 0;
    const int64_t frames = physicalPlaybackFrames.load(std::memory_order_relaxed) -
                           midiInCaptureFrames.load(std::memory_order_relaxed);
    return static_cast<int64_t>(static_cast<double>(frames) * 1e6 / rate);
}

bool jackMidiClockTake(MidiEvent* event)
{
    jack_ringbuffer_t* clock = midiClockRing.load();
    if (clock == nullptr || jack_ringbuffer_read_space(clock) < sizeof(MidiEvent))
        return false;
    jack_ringbuffer_read(clock, reinterpret_cast<char*>(event), sizeof(MidiEvent));
    return true;
}

void setJackMidiClockHook(JackMidiClockHook hook)
{
    midiClockHook.store(hook, std::memory_order_release);
}
