// SPDX-License-Identifier: GPL-3.0-or-later
// Sound files held in memory (see decoded.h): which files are held, the
// decoder thread with its progress lines, and the loading of plain files.
#include "audio/decoded.h"

#include "audio/sound_file.h"
#include "audio/wake.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr sf_count_t kDecodeChunkFrames = 65536;

int64_t decodedBytes(const SF_INFO& info)
{
    return static_cast<int64_t>(info.frames) * info.channels * static_cast<int64_t>(sizeof(float));
}

// Plain linear PCM or float in an uncompressed container: a seek is
// arithmetic and a read a copy of the file's bytes.
bool plainSamples(const SF_INFO& info)
{
    switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
        return false;
    }
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        return true;
    }
    return false;
}

bool worthDecoding(const SF_INFO& info, int64_t limitBytes)
{
    if (plainSamples(info) || info.channels < 1 || info.channels > 2)
        return false;
    if (info.frames <= 0 || info.frames >= SF_COUNT_MAX / 8)
        return false;
    return decodedBytes(info) <= limitBytes;
}

static double secondsNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

static void giveUp(DecodedSound* sound, SNDFILE* file)
{
    closeSoundFile(file);
    sound->failed.store(true);
}

// The decoder thread: reads the whole file in order into sound->samples,
// printing a progress line at every step once it has taken a while, then
// publishes the samples and wakes the supervising loops to switch over.
static void* decode(void* arg)
{
    auto* sound = static_cast<DecodedSound*>(arg);
    const double quietSeconds = decodeQuietSeconds.load();
    const double startedAt = secondsNow();
    SF_INFO info = {};
    SNDFILE* file = openSoundFile(sound->path, &info);
    if (file == nullptr) {
        printf("Dovimar: cannot decode %s, playing it from disk: %s\n", sound->path, soundFileError());
        giveUp(sound, nullptr);
        return nullptr;
    }
    if (info.channels != sound->channels || info.frames <= 0) {
        printf("Dovimar: cannot decode %s, playing it from disk: the file has changed\n", sound->path);
        giveUp(sound, file);
        return nullptr;
    }
    const sf_count_t expected = info.frames;
    float* samples = new (std::nothrow) float[static_cast<size_t>(expected) * info.channels];
    if (samples == nullptr) {
        printf("Dovimar: not enough memory to decode %s, playing it from disk\n", sound->path);
        giveUp(sound, file);
        return nullptr;
    }

    sound->decoding.store(samples, std::memory_order_release);
    sf_count_t done = 0;
    int stepsShown = 0;                          // progress steps reached so far
    for (;;) {
        sf_count_t want = std::min(kDecodeChunkFrames, expected - done);
        sf_count_t got = want > 0 ? sf_readf_float(file, samples + done * info.channels, want) : 0;
        if (got > 0) {
            done += got;
            sound->framesDecoded.store(done, std::memory_order_release);
        }
        const int steps = static_cast<int>(done * 100 / expected) / kDecodeProgressStep;
        const bool finished = got < want || want == 0;
        const int shownUpTo = finished ? 100 / kDecodeProgressStep : steps;
        if (secondsNow() - startedAt >= quietSeconds) {
            for (int step = stepsShown + 1; step <= shownUpTo; step++)
                printf("Decoding %s: %d%%\n", sound->path, step * kDecodeProgressStep);
        }
        stepsShown = std::max(stepsShown, shownUpTo);
        if (finished)
            break;
    }
    closeSoundFile(file);

    sound->samples = samples;
    sound->frames = done;
    sound->ready.store(true);
    wakeSupervisors();
    return nullptr;
}

// Reads a plain file whole into memory and closes its descriptor. (A copy
// rather than a mapping: a file truncated while mapped would crash the
// reader.) False, with nothing kept, if it cannot be read or is larger than
// limitBytes.
static bool loadWhole(DecodedSound* sound, int64_t limitBytes)
{
    int fd = open(sound->path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat file;
    char* bytes = nullptr;
    sf_count_t length = 0;
    if (fstat(fd, &file) == 0 && file.st_size > 0 && file.st_size <= limitBytes)
        bytes = new (std::nothrow) char[static_cast<size_t>(file.st_size)];
    while (bytes != nullptr && length < file.st_size) {
        ssize_t got = read(fd, bytes + length, static_cast<size_t>(file.st_size - length));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += got;
    }
    close(fd);
    if (bytes == nullptr || length == 0) {
        delete[] bytes;
        return false;
    }
    sound->fileBytes = bytes;
    sound->fileLength = length;
    return true;
}

// A new sound in memory for path, or null when the file streams from disk;
// under the table's lock (memory_sound.h).
static DecodedSound* makeSoundInMemory(const char* path, const SF_INFO& info)
{
    // Frames decoded by FFmpeg and too large for memory: kept in memory above if not.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW)
        return nullptr;
    const bool plain = plainSamples(info) && info.channels >= 1 && info.channels <= 2 && info.frames > 0;
    if (!plain && !worthDecoding(info, decodeLimitBytes.load()))
        return nullptr;

    auto* sound = new DecodedSound;
    sound->path = strdup(path);
    sound->channels = info.channels;
    sound->samplerate = info.samplerate;
    if (plain) {
        if (!loadWhole(sound, decodeLimitBytes.load())) {
            free(const_cast<char*>(sound->path));
            delete sound;
            return nullptr;
        }
        sound->frames = info.frames;
        sound->ready.store(true);
        return sound;
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, decode, sound) != 0) {
        free(const_cast<char*>(sound->path));
        delete sound;
        return nullptr;
    }
    pthread_detach(thread);
    return sound;
}

DecodedSound* soundInMemory(const char* path, const SF_INFO& info)
{
    DecodedSound* sound = soundHeldFor(path, [&] { return makeSoundInMemory(path, info); });
    return sound != nullptr && sound->failed.load() ? nullptr : sound;
}
