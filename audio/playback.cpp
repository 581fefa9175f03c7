// SPDX-License-Identifier: GPL-3.0-or-later
// Playback threads: each opens the sound file, turns every opuloid's loop
// bars into frame positions, sets the device to the file's rate, registers
// the output callback with its own play_context and then, for the rest of the
// run, puts every position that has reached its loop end back to its start.
#include "audio/playback.h"

#include "audio/altered.h"
#include "audio/beat_analysis.h"
#include "audio/decoded.h"
#include "audio/mixer.h"
#include "audio/play_source.h"
#include "audio/sound_file.h"
#include "audio/wake.h"
#include "core/bars.h"
#include "core/beats.h"
#include "core/state.h"

#include <cstdio>

// Safety net for the supervising loop's sleep, nanoseconds. The output
// callback wakes the loops as soon as it has advanced a position to its loop
// end, so this only bounds how long an unforeseen case could wait.
constexpr long kSupervisorTimeoutNanos = 250 * 1000 * 1000;

// Called with curPosLock held.
static void putBackToLoopStart(opuloid* voice)
{
    voice->curPos = loopStartFrame(voice);
    voice->endPos = loopEndFrame(voice);
}

// Fractions that a restored session gives a voice over its bars' own: the
// main thread writes them before it starts the playback thread that takes
// them (or a render reads them on its own thread); any playback thread may
// read them meanwhile, so each is whole on its own.
struct RestoredLoop {
    std::atomic<bool> pending{false};
    std::atomic<int32_t> startBar{-1}, stopBar{-1};
    std::atomic<float> start{0}, stop{0};
};
static RestoredLoop restoredLoops[kMaxOpuloids];

void setRestoredLoop(int index, int32_t startBar, int32_t stopBar, float start, float stop)
{
    if (index < 0 || index >= kMaxOpuloids)
        return;
    RestoredLoop& loop = restoredLoops[index];
    loop.pending = false;
    loop.startBar = startBar;
    loop.stopBar = stopBar;
    loop.start = start;
    loop.stop = stop;
    loop.pending = true;
}

// The restored fractions of voice index when they were restored for these
// bars, taken once.
static void takeRestoredLoop(int index, int32_t startBar, int32_t stopBar, float* start, float* stop)
{
    RestoredLoop& loop = restoredLoops[index];
    if (!loop.pending || loop.startBar != startBar || loop.stopBar != stopBar)
        return;
    *start = loop.start;
    *stop = loop.stop;
    loop.pending = false;
}

std::atomic<uint32_t> loopPointPasses{0};

// The computation itself; computeLoopPoints counts each one that ends.
static bool computeEveryLoopPoint(const char* path)
{
    for (int i = 0; i < opuloidCount(); i++) {
        opuloid* voice = opuloidAt(i);
        // The main thread may pick new bars meanwhile; each is read once.
        const int32_t startBar = voice->stBar, stopBar = voice->stpBar;
        if (startBar == -1)
            return false;
        const int32_t bars = objs;
        printf("objs: %d\n", bars);
        float start = barFraction(startBar, bars), stop = barFraction(stopBar, bars);
        takeRestoredLoop(i, startBar, stopBar, &start, &stop);
        pthread_mutex_lock(&curPosLock);
        voice->stPct = start;
        voice->stpPct = stop;
        pthread_mutex_unlock(&curPosLock);
        printf("\nplaying: start at pct %f... end at pct %f\n", start, stop);
        // Snapping moves the loop's frames, never its bars nor the line above.
        takeUpLoop(i, startBar, stopBar, totalFrames, start, stop, zeroCrossingFinder(path),
                   [voice](float playedStart, float playedStop) {
                       pthread_mutex_lock(&curPosLock);
                       voice->stPct = playedStart;
                       voice->stpPct = playedStop;
                       putBackToLoopStart(voice);
                       pthread_mutex_unlock(&curPosLock);
                   });
        if (startPastFile(start, totalFrames))
            printf(kStartPastFileLine, i);
    }
    return true;
}

bool computeLoopPoints(const char* path)
{
    const bool complete = computeEveryLoopPoint(path);
    loopPointPasses++;
    return complete;
}

// Puts every voice whose position has reached its loop end back to its loop
// start. The position tests take no lock; only a wrap does, and it looks
// again under the lock, since another wrapper (a second supervising loop, or
// a device's cycle thread) may have put the voice back meanwhile and the
// callback moved it on. A playing voice whose loop is seamless is wrapped by
// the callback itself, at the exact frame, and one at its own speed, tempo or
// pitch by its renderer: both left alone here.
void wrapLoopEnds()
{
    for (int i = 0; i < opuloidCount(); i++) {
        opuloid* voice = opuloidAt(i);
        if ((seamless || alteredVoiceActive(i)) && voice->playing)
            continue;
        if (loopEndReached(voice->curPos, voice->endPos)) {
            pthread_mutex_lock(&curPosLock);
            if (loopEndReached(voice->curPos, voice->endPos))
                putBackToLoopStart(voice);
            pthread_mutex_unlock(&curPosLock);
        }
    }
}

// Never returns. A pass runs when the callback reports a position at its
// loop end, when a decode finishes, or at the safety timeout.
[[noreturn]] static void superviseLoops(play_context* play)
{
    for (;;) {
        uint32_t seen = supervisorWakes.load();
        wrapLoopEnds();
        adoptDecodedSound(play);
        awaitSupervisorWake(seen, kSupervisorTimeoutNanos);
    }
}

// Ends a thread that has opened the file.
static void* endWithFile(play_context* play)
{
    closeSoundFile(play->file);
    play->file = nullptr;
    if (SNDFILE* memory = play->memoryFile.exchange(nullptr))
        sf_close(memory);
    return nullptr;
}

// The device's buffer size and stream format; false, with its line printed,
// when a query fails.
static bool queryDevice(play_context* play)
{
    uint32_t bufferBytes = 0;
    if (deviceGetBufferSize(play->device, &bufferBytes) != 0) {
        printf("AudioDeviceGetProperty (kAudioDevicePropertyBufferSize) failed.\n");
        return false;
    }
    if (deviceGetStreamFormat(play->device, &play->format) != 0) {
        printf("AudioDeviceGetProperty (kAudioDevicePropertyStreamFormat) failed.\n");
        return false;
    }
    return true;
}

void* macosx_play(void* arg)
{
    const char* path = static_cast<const char*>(arg);
    // Lives as long as the thread; once started, the thread never ends.
    play_context play;

    // With no output the file is still opened and measured, so that the
    // picture and the picks work; sound waits for an output to appear.
    const bool outputMissing = deviceGetDefaultOutput(&play.device) != 0;
    if (outputMissing)
        printf("AudioHardwareGetProperty (kAudioDevicePropertyDefaultOutputDevice) failed.\n");
    else if (!queryDevice(&play))
        return nullptr;

    printf("Playing %s\n", path);
    play.file = openSoundFile(path, &play.fileInfo);
    if (play.file == nullptr) {
        printf("%s\n", soundFileError());
        return nullptr;
    }
    printf("frames: %d\n", static_cast<int>(play.fileInfo.frames));
    publishSoundFile(path, play.fileInfo);
    // Only after totalFrames, so the bars never wait: a compressed file is
    // decoded on a thread of its own, a plain one read in here. A head start
    // for the sound in memory, which the read path opened below takes up.
    if (play.fileInfo.channels >= 1 && play.fileInfo.channels <= 2)
        play.decoded = soundInMemory(path, play.fileInfo);
    printf("opsize = %d\n", opuloidCount());

    if (!computeLoopPoints(path))
        return endWithFile(&play);

    if (play.fileInfo.channels < 1 || play.fileInfo.channels > 2) {
        printf("Error : channels = %d.\n", play.fileInfo.channels);
        return endWithFile(&play);
    }
    if (outputMissing && (deviceAwaitDefaultOutput(&play.device) != 0 || !queryDevice(&play)))
        return endWithFile(&play);
    play.format.mSampleRate = play.fileInfo.samplerate;
    play.format.mChannelsPerFrame = play.fileInfo.channels == 1 ? 2 : play.fileInfo.channels;
    if (deviceSetStreamFormat(play.device, &play.format) != 0) {
        printf("AudioDeviceSetProperty (kAudioDevicePropertyStreamFormat) failed.\n");
        return endWithFile(&play);
    }
    if (play.format.mFormatID != kFormatLinearPCM)
        return endWithFile(&play);
    // Already in memory (a plain file within the limit always is): the
    // callback reads from memory from its very first call. Else it reads what
    // the reader thread has read ahead, never the disk itself.
    openPlaySource(path, &play, PlayPace::live);
    if (deviceAddIOProc(play.device, macosx_audio_out_callback, &play) != 0) {
        printf("AudioDeviceAddIOProc failed.\n");
        return endWithFile(&play);
    }
    // A device that makes cycles ahead, several in a row at times, cannot
    // leave the wraps to these loops' timing: it makes them itself.
    deviceSetCycleHook(wrapLoopEnds);
    // The device never calls a registration whose start failed.
    if (deviceStart(play.device, macosx_audio_out_callback, &play) != 0)
        return endWithFile(&play);

    superviseLoops(&play);
}

void startPlaybackThread(int slot)
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, macosx_play, const_cast<char*>(filename)) != 0)
        return;
    if (slot >= 0 && slot < kSoundThreadSlots)
        soundThread[slot] = thread;
    // Nobody ever joins a playback thread, and most end early (no loop on an
    // opuloid, a failure): detached, each releases its stack as it ends.
    pthread_detach(thread);
}
