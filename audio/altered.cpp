// SPDX-License-Identifier: GPL-3.0-or-later
// Voices at their own speed, tempo and pitch (see altered.h): the rings the
// output callback copies from, and the worker threads that keep them filled
// with what each voice's renderer (voice_renderer.h) makes.
#include "audio/altered.h"

#include "audio/play_source.h"
#include "audio/sound_file.h"
#include "audio/wake.h"
#include "core/voice_settings.h"
#include "sync/sync.h"
#include "sync/sync_math.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <thread>

// The worker sleeps this long at most when no callback wakes it while
// voices play from rings, and while none does (a key wakes it), nanoseconds.
constexpr long kWorkerPollNanos = 5 * 1000 * 1000;
constexpr long kWorkerIdleNanos = 200 * 1000 * 1000;
// How often the worker looks for the sound file before it is open, ms.
constexpr int kWorkerFileWaitMillis = 20;
// The workers follow the device thread's scheduling: one step below it when
// it runs at a real-time priority (so that a busy machine, the window
// drawing, other programs, does not starve the rings, while the device
// thread still comes first), ordinary when it is ordinary (a real-time
// worker would then starve the device thread itself). They sleep whenever
// the rings are full. Looked at again this often, seconds.
constexpr double kPriorityCheckSeconds = 1.0;
// While waiting for the callback to leave a ring, microseconds.
constexpr int kLeaveRingPollMicros = 50;

// R3 with its short window: on this kind of machine it keeps a 440 Hz sine
// within 0.3 Hz and clicks within 10 ms at half tempo and an octave down,
// where R2 plays 442 Hz and moves clicks by up to 40 ms, and it costs less
// CPU than either R2 or R3 with all its windows (bench/run.sh measures all three).
std::atomic<StretchEngine> stretchEngine{StretchEngine::finerShort};
std::atomic<int64_t> alteredDryBlocks{0};

// ---- Rings, one per voice that has been altered.

struct AlteredRing {
    float audio[kAlteredRingFrames * kOutputChannels];
    int32_t heard[kAlteredRingFrames];
    std::atomic<uint64_t> written{0};    // worker: frames put in since the ring was emptied
    std::atomic<uint64_t> read{0};       // callback: frames taken out
    std::atomic<uint64_t> skipTo{0};     // worker: the callback goes on from here (a restart)
};

// Where the shared timeline stands at a ring index, as the callback last saw
// it, for the worker of a locked voice: the callback writes under a sequence
// count that is odd while it writes, the worker reads.
struct LockTime {
    uint64_t index = 0;          // ring index
    double beat = 0;             // the timeline's beat when that frame is heard
    double beatsPerFrame = 0;
    double anchorBeat = 0;       // the bar at which the loop's start was heard
    uint32_t epoch = 0;          // the worker's start it belongs to
};

struct AlteredVoice {
    std::atomic<AlteredRing*> ring{nullptr};   // worker makes it once, callback reads it
    std::atomic<bool> active{false};           // worker: the ring plays the voice
    std::atomic<bool> callbackInside{false};   // callback: between its look at active and its last touch
    bool playedPlain = false;                  // device thread only: its last block was read the plain way
    // Worker only.
    VoiceRenderer* renderer = nullptr;
    bool wasPlaying = false;
    float speed = 1, tempo = 1, pitch = 0;     // the settings of the frames last rendered
    bool wasLocked = false;
    bool placing = false;                      // rendering a start the callback has not placed yet

    // A locked voice. Each start of the worker's from the loop start counts
    // in epoch, epochFrom being the ring index of its first frame (written
    // first); the callback asks for one when the transport starts.
    std::atomic<uint32_t> epoch{0};
    std::atomic<uint64_t> epochFrom{0};
    std::atomic<uint32_t> restartsAsked{0};    // callback
    uint32_t restartsDone = 0;                 // worker
    std::atomic<uint32_t> timeSequence{0};
    std::atomic<uint64_t> timeIndex{0};
    std::atomic<double> timeBeat{0}, timeBeatsPerFrame{0}, timeAnchor{0};
    std::atomic<uint32_t> timeEpoch{0};
    // Device thread only.
    uint32_t seenEpoch = 0;
    bool anchored = false;                     // anchor chosen for seenEpoch
    bool lockRunning = false;                  // past the anchor: the ring plays
    bool transportPlaying = true;
    bool restartPending = false;               // asked, the worker's answer not seen yet
    uint32_t epochAsked = 0;
    double anchor = 0;
    uint32_t position = 0;                     // the timeline's position count the anchor was chosen in
};

static AlteredVoice alteredVoices[kMaxOpuloids];
static std::atomic<uint32_t> alteredWorkerWakes{0};
// The kernel's id of the thread that last called the output callback with
// an altered voice; 0 before. Device thread writes, workers read.
static std::atomic<pid_t> deviceThreadId{0};

// Rendered by the worker rather than read by the callback.
static bool rendered(const opuloid& voice)
{
    return voiceAltered(voice) || voice.lockBpm > 0;
}

// Copies frames from the ring at from into scratch.
static void copyFromRing(const AlteredRing* ring, uint64_t from, float* scratch, int frames)
{
    for (int done = 0; done < frames;) {
        const int at = static_cast<int>((from + done) % kAlteredRingFrames);
        const int count = std::min(frames - done, kAlteredRingFrames - at);
        std::copy(ring->audio + at * kOutputChannels, ring->audio + (at + count) * kOutputChannels,
                  scratch + done * kOutputChannels);
        done += count;
    }
}

bool readAlteredBlock(int index, opuloid* voice, float* scratch, int frames)
{
    AlteredVoice& slot = alteredVoices[index];
    if (!rendered(*voice)) {
        slot.playedPlain = true;
        return false;
    }
    // Sequentially consistent with the worker's deactivation: either it sees
    // this call inside, or this call sees the voice inactive.
    slot.callbackInside.store(true);
    if (!slot.active.load()) {
        slot.callbackInside.store(false);
        if (slot.playedPlain)
            return false;
        std::fill(scratch, scratch + frames * kOutputChannels, 0.0f);
        return true;
    }
    slot.playedPlain = false;
    // One system call per device thread, on its first altered block.
    thread_local const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    deviceThreadId.store(self, std::memory_order_relaxed);
    AlteredRing* ring = slot.ring.load(std::memory_order_acquire);
    const uint64_t from = std::max(ring->read.load(std::memory_order_relaxed), ring->skipTo.load(std::memory_order_acquire));
    const uint64_t ready = ring->written.load(std::memory_order_acquire) - from;
    if (ready < static_cast<uint64_t>(frames)) {
        std::fill(scratch, scratch + frames * kOutputChannels, 0.0f);
        alteredDryBlocks.fetch_add(1, std::memory_order_relaxed);
        ring->read.store(from, std::memory_order_release);
        slot.callbackInside.store(false);
        return true;
    }
    copyFromRing(ring, from, scratch, frames);
    voice->curPos = ring->heard[(from + frames - 1) % kAlteredRingFrames];
    // Kept with the loop as it stands, so that the voice, once back to
    // neutral, wraps where its loop now ends.
    voice->endPos = loopEndFrame(voice);
    ring->read.store(from + frames, std::memory_order_release);
    slot.callbackInside.store(false);
    return true;
}

static void publishLockTime(AlteredVoice& slot, const LockTime& time)
{
    slot.timeSequence.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.timeIndex.store(time.index, std::memory_order_relaxed);
    slot.timeBeat.store(time.beat, std::memory_order_relaxed);
    slot.timeBeatsPerFrame.store(time.beatsPerFrame, std::memory_order_relaxed);
    slot.timeAnchor.store(time.anchorBeat, std::memory_order_relaxed);
    slot.timeEpoch.store(time.epoch, std::memory_order_relaxed);
    slot.timeSequence.fetch_add(1, std::memory_order_release);
}

static LockTime readLockTime(const AlteredVoice& slot)
{
    LockTime time;
    for (;;) {
        const uint32_t before = slot.timeSequence.load(std::memory_order_acquire);
        time.index = slot.timeIndex.load(std::memory_order_relaxed);
        time.beat = slot.timeBeat.load(std::memory_order_relaxed);
        time.beatsPerFrame = slot.timeBeatsPerFrame.load(std::memory_order_relaxed);
        time.anchorBeat = slot.timeAnchor.load(std::memory_order_relaxed);
        time.epoch = slot.timeEpoch.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 && slot.timeSequence.load(std::memory_order_relaxed) == before)
            return time;
    }
}

bool readLockedBlock(int index, opuloid* voice, float* scratch, int frames, const SyncMoment& moment, int rate)
{
    AlteredVoice& slot = alteredVoices[index];
    slot.playedPlain = false;
    std::fill(scratch, scratch + frames * kOutputChannels, 0.0f);
    if (!moment.playing || !(beatPace(moment) > 0) || rate <= 0) {
        slot.transportPlaying = false;
        return true;
    }
    const double beatsPerFrame = beatPace(moment) / 60.0 / rate;
    slot.callbackInside.store(true);
    if (!slot.active.load()) {
        slot.callbackInside.store(false);
        return true;
    }
    // The transport started again, or the timeline took a new position: the
    // loop from its start at the next bar.
    if (!slot.transportPlaying || (slot.anchored && moment.position != slot.position)) {
        slot.transportPlaying = true;
        slot.position = moment.position;
        slot.restartPending = true;
        slot.epochAsked = slot.epoch.load(std::memory_order_acquire);
        slot.restartsAsked.fetch_add(1, std::memory_order_release);
    }
    const uint32_t epoch = slot.epoch.load(std::memory_order_acquire);
    if (slot.restartPending && epoch == slot.epochAsked) {
        slot.callbackInside.store(false);
        return true;
    }
    slot.restartPending = false;
    if (epoch != slot.seenEpoch) {
        slot.seenEpoch = epoch;
        slot.anchored = false;
        slot.lockRunning = false;
    }
    AlteredRing* ring = slot.ring.load(std::memory_order_acquire);
    const uint64_t epochFrom = slot.epochFrom.load(std::memory_order_acquire);
    int offset = 0;
    uint64_t from;
    if (!slot.lockRunning) {
        if (!slot.anchored) {
            slot.anchor = nextBarBeat(moment.beat);
            slot.anchored = true;
            slot.position = moment.position;
        }
        publishLockTime(slot, {epochFrom, slot.anchor, beatsPerFrame, slot.anchor, epoch});
        const double framesToBar = (slot.anchor - moment.beat) / beatsPerFrame;
        if (framesToBar >= frames) {
            slot.callbackInside.store(false);
            return true;
        }
        offset = std::clamp(static_cast<int>(std::lround(framesToBar)), 0, frames);
        from = epochFrom;
        slot.lockRunning = true;
    } else {
        from = std::max(ring->read.load(std::memory_order_relaxed), ring->skipTo.load(std::memory_order_acquire));
        publishLockTime(slot, {from, moment.beat, beatsPerFrame, slot.anchor, epoch});
    }
    const int wanted = frames - offset;
    const uint64_t ready = ring->written.load(std::memory_order_acquire) - from;
    if (ready < static_cast<uint64_t>(wanted)) {
        alteredDryBlocks.fetch_add(1, std::memory_order_relaxed);
        ring->read.store(from, std::memory_order_release);
        slot.callbackInside.store(false);
        return true;
    }
    copyFromRing(ring, from, scratch + offset * kOutputChannels, wanted);
    if (wanted > 0)
        voice->curPos = ring->heard[(from + wanted - 1) % kAlteredRingFrames];
    voice->endPos = loopEndFrame(voice);
    ring->read.store(from + wanted, std::memory_order_release);
    slot.callbackInside.store(false);
    return true;
}

bool alteredVoiceActive(int index)
{
    return index >= 0 && index < kMaxOpuloids && alteredVoices[index].active.load();
}

void wakeAlteredWorker()
{
    wakeWaiters(&alteredWorkerWakes);
}

// ---- The worker's side.

// Frames the ring holds that the callback has not taken (a restart's old
// frames still counted until the callback skips them).
static uint64_t framesHeld(const AlteredRing* ring)
{
    return ring->written.load(std::memory_order_relaxed) - ring->read.load(std::memory_order_acquire);
}

// The tempo factor of a locked voice for the frames from ring index on: the
// shared tempo over the loop's own (its whole beats over its length), less
// its speed, which moves the beat as much, times the small correction that
// brings the loop's phase to where the timeline wants it at that index. No
// correction before the callback has placed this start of the voice.
static double lockedTempo(const AlteredVoice& slot, const opuloid& voice, uint64_t index, int rate)
{
    const int64_t length = int64_t{slot.renderer->loopEnd()} - slot.renderer->loopStart();
    const int beats = loopBeats(length, voice.lockBpm, rate);
    const double own = loopTempo(length, beats, rate);
    const double speed = std::clamp<double>(voice.speed, kSpeedMin, kSpeedMax);
    const LockTime time = readLockTime(slot);
    const double bpm = time.beatsPerFrame > 0 ? time.beatsPerFrame * 60.0 * rate : lastSyncMoment().bpm;
    if (!(own > 0) || !(bpm > 0))
        return 1.0;
    double correction = 1.0;
    if (!slot.placing && time.beatsPerFrame > 0 && time.epoch == slot.epoch.load(std::memory_order_relaxed) &&
        index >= time.index) {
        const double beat = time.beat + static_cast<double>(index - time.index) * time.beatsPerFrame;
        const double wanted = loopPhaseAt(beat, time.anchorBeat, beats);
        correction = phaseCorrection(phaseErrorBeats(wanted, slot.renderer->loopPhase(), beats));
    }
    return bpm / own * correction / speed;
}

// Renders frames frames of the voice onto the end of its ring.
static void renderIntoRing(AlteredVoice& slot, const opuloid& voice, const FrameSource& source, int frames, int rate)
{
    // One per worker thread.
    thread_local float audio[kAlteredChunkFrames * kOutputChannels];
    thread_local int32_t heard[kAlteredChunkFrames];
    AlteredRing* ring = slot.ring.load(std::memory_order_relaxed);
    for (int done = 0; done < frames;) {
        const int count = std::min(frames - done, kAlteredChunkFrames);
        const uint64_t written = ring->written.load(std::memory_order_relaxed);
        slot.renderer->setLockedTempo(voice.lockBpm > 0 ? lockedTempo(slot, voice, written, rate) : 0.0);
        slot.renderer->render(voice, source, audio, heard, count);
        for (int f = 0; f < count; f++) {
            const int at = static_cast<int>((written + f) % kAlteredRingFrames);
            ring->audio[at * kOutputChannels] = audio[f * kOutputChannels];
            ring->audio[at * kOutputChannels + 1] = audio[f * kOutputChannels + 1];
            ring->heard[at] = heard[f];
        }
        ring->written.store(written + count, std::memory_order_release);
        done += count;
    }
}

// The ring stops playing the voice and is emptied; the callback is out of it
// before the indices go back to 0.
static void deactivate(AlteredVoice& slot)
{
    slot.active.store(false);
    while (slot.callbackInside.load())
        std::this_thread::sleep_for(std::chrono::microseconds(kLeaveRingPollMicros));
    AlteredRing* ring = slot.ring.load(std::memory_order_relaxed);
    ring->written.store(0);
    ring->read.store(0);
    ring->skipTo.store(0);
}

// Whole chunks that fit in the ring beside what it holds, up to frames.
static int roomFor(const AlteredRing* ring, int frames)
{
    const int64_t room = kAlteredRingFrames - static_cast<int64_t>(framesHeld(ring));
    return static_cast<int>(std::min<int64_t>(frames, room / kAlteredChunkFrames * kAlteredChunkFrames));
}

// A locked voice's new start, rendered from ring index from on, handed to the callback.
static void placeStart(AlteredVoice& slot, uint32_t asked, uint64_t from)
{
    slot.restartsDone = asked;
    slot.epochFrom.store(from, std::memory_order_relaxed);
    slot.epoch.fetch_add(1, std::memory_order_release);
    slot.placing = false;
}

static void renderVoice(int index, opuloid* voice, const FrameSource& source, int rate, int leadFrames)
{
    AlteredVoice& slot = alteredVoices[index];
    if (!rendered(*voice)) {
        if (slot.active.load())
            deactivate(slot);
        slot.wasLocked = false;
        return;
    }
    if (slot.ring.load(std::memory_order_relaxed) == nullptr) {
        slot.renderer = new VoiceRenderer(rate, stretchEngine.load());
        slot.ring.store(new AlteredRing, std::memory_order_release);
    }
    AlteredRing* ring = slot.ring.load(std::memory_order_relaxed);
    const bool playing = voice->playing;
    const bool switchedOn = playing && !slot.wasPlaying;
    slot.wasPlaying = playing;
    const int32_t start = loopStartFrame(voice), end = loopEndFrame(voice);
    const bool active = slot.active.load();
    const bool locked = voice->lockBpm > 0;
    const uint32_t asked = slot.restartsAsked.load(std::memory_order_acquire);
    const bool restart = !active || switchedOn || start != slot.renderer->loopStart() ||
                         end != slot.renderer->loopEnd() || locked != slot.wasLocked ||
                         (locked && asked != slot.restartsDone);
    slot.wasLocked = locked;
    // New settings are heard at once, not after the lead rendered with the
    // old ones: the renderer goes on, and what the ring holds is dropped. A
    // locked voice keeps its ring, whose frames the timeline has placed.
    const bool settingsChanged = !locked && (voice->speed != slot.speed || voice->tempo != slot.tempo ||
                                             voice->pitch != slot.pitch);
    slot.speed = voice->speed, slot.tempo = voice->tempo, slot.pitch = voice->pitch;
    // A locked voice starts from its loop start, placed by the callback on a bar.
    if (restart)
        slot.renderer->restart(locked ? start : static_cast<int32_t>(voice->curPos), start, end);
    slot.placing = locked && restart;
    if (!active) {
        renderIntoRing(slot, *voice, source, leadFrames, rate);
        if (locked)
            placeStart(slot, asked, 0);
        slot.active.store(true);
        return;
    }
    if (restart || settingsChanged) {
        // The new sound first, then the callback jumps to it (a locked
        // voice's at the next bar, once it sees the new start).
        const uint64_t newFrom = ring->written.load(std::memory_order_relaxed);
        renderIntoRing(slot, *voice, source, roomFor(ring, leadFrames), rate);
        if (locked && restart)
            placeStart(slot, asked, newFrom);
        ring->skipTo.store(newFrom, std::memory_order_release);
        return;
    }
    while (framesHeld(ring) < static_cast<uint64_t>(leadFrames) && roomFor(ring, kAlteredChunkFrames) > 0)
        renderIntoRing(slot, *voice, source, kAlteredChunkFrames, rate);
}

bool renderAlteredVoices(const FrameSource& source, int rate, int leadFrames, int share, int shares)
{
    const int count = opuloidCount();
    bool anyActive = false;
    for (int i = share; i < count; i += shares) {
        renderVoice(i, opuloidAt(i), source, rate, leadFrames);
        anyActive = anyActive || alteredVoices[i].active.load(std::memory_order_relaxed);
    }
    return anyActive;
}

// Puts the calling worker one real-time step below the device thread, or at
// ordinary priority when the device thread is ordinary (or gone, or unknown).
// A real-time priority refused leaves the worker as it was.
static void followDeviceThread()
{
    const pid_t device = deviceThreadId.load(std::memory_order_relaxed);
    sched_param priority = {};
    const int policy = device != 0 ? sched_getscheduler(device) : -1;
    if ((policy == SCHED_FIFO || policy == SCHED_RR) && sched_getparam(device, &priority) == 0 &&
        priority.sched_priority > 1) {
        priority.sched_priority -= 1;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
        return;
    }
    priority.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &priority);
}

// The worker thread: opens the sound file as a playback thread does (the
// sound in memory once there, the reader's cache until then) and renders
// every altered voice ahead, woken by the callback as it takes frames.
static void* alteredWorker(void* arg)
{
    const int share = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    auto lastPriorityCheck = std::chrono::steady_clock::now();
    while (totalFrames <= 0 || filename == nullptr)
        std::this_thread::sleep_for(std::chrono::milliseconds(kWorkerFileWaitMillis));
    play_context play;
    play.file = openSoundFile(filename, &play.fileInfo);
    if (play.file == nullptr) {
        printf("Dovimar: cannot open %s to play voices at their own speed: %s\n", filename, soundFileError());
        return nullptr;
    }
    if (play.fileInfo.channels < 1 || play.fileInfo.channels > 2) {
        closeSoundFile(play.file);
        return nullptr;
    }
    openPlaySource(filename, &play, PlayPace::live);
    for (;;) {
        const uint32_t seen = alteredWorkerWakes.load();
        const auto now = std::chrono::steady_clock::now();
        if (now - lastPriorityCheck >= std::chrono::duration<double>(kPriorityCheckSeconds)) {
            followDeviceThread();
            lastPriorityCheck = now;
        }
        adoptDecodedSound(&play);
        const BlockSource blocks = sourceForThisCall(&play);
        const FrameSource source = {readThroughBlockSource, const_cast<BlockSource*>(&blocks)};
        const bool anyActive =
            renderAlteredVoices(source, play.fileInfo.samplerate, kAlteredLeadFrames, share, kAlteredWorkers);
        awaitWake(&alteredWorkerWakes, seen, anyActive ? kWorkerPollNanos : kWorkerIdleNanos);
    }
}

void startAlteredWorker()
{
    static int started = 0;
    for (; started < kAlteredWorkers; started++) {
        pthread_t thread;
        void* share = reinterpret_cast<void*>(static_cast<intptr_t>(started));
        if (pthread_create(&thread, nullptr, alteredWorker, share) != 0) {
            printf("Dovimar: cannot start a thread to play voices at their own speed\n");
            return;
        }
        pthread_detach(thread);
    }
    wakeAlteredWorker();
}
