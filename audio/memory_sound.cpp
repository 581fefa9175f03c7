// SPDX-License-Identifier: GPL-3.0-or-later
// Sounds the program holds itself (see memory_sound.h): the table of them and
// libsndfile's virtual I/O over their bytes.
#include "audio/memory_sound.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unistd.h>

// Table capacity. Records are only ever added, so once this many distinct paths are held,
// soundHeldFor returns null for every new path for the rest of the run.
constexpr int kMaxDecodedSounds = 64;          // distinct paths; the program plays one

std::atomic<int64_t> decodeLimitBytes{kDecodeLimitBytes};
std::atomic<double> decodeQuietSeconds{kDecodeQuietSeconds};

// Any thread, under registryLock; the records themselves are shared with the
// decoder threads and every handle over them.
static std::mutex registryLock;
static DecodedSound* decodedSounds[kMaxDecodedSounds];
static int decodedSoundCount = 0;

DecodedSound* soundHeldFor(const char* path, const std::function<DecodedSound*()>& make)
{
    std::lock_guard<std::mutex> hold(registryLock);
    // Paths are matched by their characters, not by pointer, so equal paths held in different
    // buffers find the same record.
    for (int i = 0; i < decodedSoundCount; i++)
        if (strcmp(decodedSounds[i]->path, path) == 0)
            return decodedSounds[i];
    // This is checked before make runs, so a full table never builds a record that would then go
    // unheld.
    if (decodedSoundCount == kMaxDecodedSounds)
        return nullptr;
    // make runs with the lock held, so a slow make holds up every other lookup. A null result
    // leaves the table as it was, and a later call for that path tries again.
    DecodedSound* sound = make();
    if (sound != nullptr)
        decodedSounds[decodedSoundCount++] = sound;
    return sound;
}

void keepSoundInMemory(const char* path, const float* samples, sf_count_t frames, int channels, int samplerate)
{
    // The lambda runs only when path has no record yet; otherwise samples, frames and the format
    // given here are ignored.
    soundHeldFor(path, [&] {
        auto* sound = new DecodedSound;
        sound->path = strdup(path);
        sound->channels = channels;
        sound->samplerate = samplerate;
        sound->samples = const_cast<float*>(samples);
        sound->frames = frames;
        // For readers that follow a decode (the envelope): all of it is there.
        sound->decoding.store(samples, std::memory_order_release);
        sound->framesDecoded.store(frames, std::memory_order_release);
        // ready is stored last, after the release stores above, so a reader that sees it set also
        // sees samples and frames.
        sound->ready.store(true);
        return sound;
    });
}

// ---- libsndfile's virtual I/O over a MemoryReader.

static sf_count_t heldLength(void* reader)
{
    return static_cast<MemoryReader*>(reader)->length;
}

static sf_count_t heldSeek(sf_count_t offset, int whence, void* user)
{
    auto* reader = static_cast<MemoryReader*>(user);
    // SEEK_SET, and any other whence, counts from 0.
    sf_count_t base = whence == SEEK_CUR ? reader->at : whence == SEEK_END ? reader->length : 0;
    sf_count_t to = base + offset;
    // A target before the start fails without moving. A target past length is accepted, and later
    // reads there give 0 bytes.
    if (to < 0)
        return -1;
    reader->at = to;
    return to;
}

static sf_count_t heldRead(void* into, sf_count_t count, void* user)
{
    auto* reader = static_cast<MemoryReader*>(user);
    // The count is clamped to what is left. For example, with length 100, at 90 and a request of
    // 32, it reads 10; at or past length it reads 0.
    count = std::clamp<sf_count_t>(count, 0, std::max<sf_count_t>(0, reader->length - reader->at));
    sf_count_t done = 0;
    if (reader->bytes != nullptr) {
        memcpy(into, reader->bytes + reader->at, static_cast<size_t>(count));
        done = count;
    } else {
        // pread may return fewer bytes than asked, so it loops. EINTR retries, while 0 or any
        // other error stops with what was read so far.
        while (done < count) {
            const ssize_t step = pread(reader->fd, static_cast<char*>(into) + done, static_cast<size_t>(count - done),
                                       reader->at + done);
            if (step < 0 && errno == EINTR)
                continue;
            if (step <= 0)
                break;
            done += step;
        }
    }
    // The cursor moves by the bytes actually read, so heldTell stays in step with heldRead.
    reader->at += done;
    return done;
}

static sf_count_t heldWrite(const void*, sf_count_t, void*)
{
    // Handles are read-only, so a write always reports zero bytes.
    return 0;
}

static sf_count_t heldTell(void* reader)
{
    return static_cast<MemoryReader*>(reader)->at;
}

SNDFILE* openHeldBytes(MemoryReader* reader, SF_INFO* info)
{
    // One table serves every handle; each handle's state lives in the reader passed as user data.
    static SF_VIRTUAL_IO heldIo = {heldLength, heldSeek, heldRead, heldWrite, heldTell};
    // Rewinding here makes libsndfile read a file's header from byte 0.
    reader->at = 0;
    return sf_open_virtual(&heldIo, SFM_READ, info, reader);
}

SNDFILE* openDecoded(const DecodedSound* sound, MemoryReader* reader, SF_INFO* info)
{
    *info = {};
    // Because bytes is set on both paths below, heldRead copies from memory and never touches fd.
    reader->fd = -1;
    if (sound->fileBytes != nullptr) {
        // The file's own bytes: libsndfile reads its header as from disk.
        reader->bytes = sound->fileBytes;
        reader->length = sound->fileLength;
        return openHeldBytes(reader, info);
    }
    reader->bytes = reinterpret_cast<const char*>(sound->samples);
    // Raw interleaved floats: 1000 stereo frames are 1000*2*4 = 8000 bytes. With no header, the
    // rate, channels and format come from info.
    reader->length = sound->frames * sound->channels * static_cast<sf_count_t>(sizeof(float));
    info->samplerate = sound->samplerate;
    info->channels = sound->channels;
    info->format = SF_FORMAT_RAW | SF_FORMAT_FLOAT | SF_ENDIAN_CPU;
    return openHeldBytes(reader, info);
}
