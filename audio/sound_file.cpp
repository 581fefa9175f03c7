// SPDX-License-Identifier: GPL-3.0-or-later
// The opening path of sound_file.h: libsndfile first; for a file only FFmpeg
// reads, the one decode per path (into memory or a temporary file) and the
// libsndfile handles over its frames.
#include "audio/sound_file.h"

#include "audio/ffmpeg_audio.h"
#include "audio/memory_sound.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

constexpr size_t kFirstMappingBytes = size_t{1} << 20;     // the decode's buffer grows from here

// One file that FFmpeg reads, decoded once. Made on the first opening of its
// path and never freed; every field is written by the thread that decodes
// it, under decodeLock, before done is set, and only read after that.
enum class Reader { undecided, sndfile, ffmpeg };

struct FfmpegSound {
    std::string path;
    // Decided by the first opening that succeeds, and kept: a file read by
    // libsndfile never goes to FFmpeg afterwards (when it has been cut on
    // disk, say), nor the other way round.
    std::atomic<Reader> reader{Reader::undecided};
    std::mutex decodeLock;
    bool done = false;
    bool readable = false;
    std::string refusal;               // the line when not readable; empty: libsndfile's line
    int channels = 0, samplerate = 0, sourceChannels = 0;
    std::string codec;
    const float* samples = nullptr;    // in memory, or
    int fd = -1;                       // in an unlinked temporary file
    sf_count_t frames = 0;
};

// Any thread, under registryLock. Never destroyed, like the records they
// hold: playback threads still read them while the process exits.
static std::mutex registryLock;
static auto& ffmpegSounds = *new std::vector<FfmpegSound*>;     // one per path opened; the program opens one
static auto& openReaders = *new std::vector<std::pair<SNDFILE*, MemoryReader*>>;

static thread_local std::string lastError;

const char* soundFileError()
{
    return lastError.c_str();
}

static double secondsNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// h:mm:ss.mmm
static std::string clockOf(sf_count_t frames, int rate)
{
    const long long millis = static_cast<long long>(frames) * 1000 / std::max(rate, 1);
    char text[48];
    snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", millis / 3600000, millis / 60000 % 60,
             millis / 1000 % 60, millis % 1000);
    return text;
}

// ---- Where the decoded frames go: an anonymous mapping that grows in
// place, until it would pass the in-memory limit; from then on an unlinked
// temporary file.
struct DecodeSink {
    float* mapping = nullptr;
    size_t mappedBytes = 0;
    int fd = -1;
    int64_t bytes = 0;
    int error = 0;                     // errno of a failed write
};

static int temporaryFile()
{
    const char* folder = getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0')
        folder = "/tmp";
    int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string pattern = std::string(folder) + "/dovimar-decoded-XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(pattern.c_str());
    return fd;
}

static bool writeAll(int fd, const char* from, size_t count, int* error)
{
    while (count > 0) {
        const ssize_t step = write(fd, from, count);
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            *error = step < 0 ? errno : ENOSPC;
            return false;
        }
        from += step;
        count -= static_cast<size_t>(step);
    }
    return true;
}

static bool spill(DecodeSink* sink)
{
    sink->fd = temporaryFile();
    if (sink->fd < 0) {
        sink->error = errno;
        return false;
    }
    const bool written = writeAll(sink->fd, reinterpret_cast<const char*>(sink->mapping),
                                  static_cast<size_t>(sink->bytes), &sink->error);
    munmap(sink->mapping, sink->mappedBytes);
    sink->mapping = nullptr;
    sink->mappedBytes = 0;
    return written;
}

static bool keep(DecodeSink* sink, const float* frames, size_t bytes, int64_t limitBytes)
{
    if (sink->fd < 0 && sink->bytes + static_cast<int64_t>(bytes) > limitBytes && !spill(sink))
        return false;
    if (sink->fd >= 0) {
        if (!writeAll(sink->fd, reinterpret_cast<const char*>(frames), bytes, &sink->error))
            return false;
        sink->bytes += static_cast<int64_t>(bytes);
        return true;
    }
    const size_t needed = static_cast<size_t>(sink->bytes) + bytes;
    if (needed > sink->mappedBytes) {
        size_t grown = std::max(kFirstMappingBytes, sink->mappedBytes);
        while (grown < needed)
            grown *= 2;
        void* moved = sink->mapping == nullptr
                          ? mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                          : mremap(sink->mapping, sink->mappedBytes, grown, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED)
            return spill(sink) && keep(sink, frames, bytes, limitBytes);
        sink->mapping = static_cast<float*>(moved);
        sink->mappedBytes = grown;
    }
    memcpy(reinterpret_cast<char*>(sink->mapping) + sink->bytes, frames, bytes);
    sink->bytes += static_cast<int64_t>(bytes);
    return true;
}

// Decodes sound's file whole, on the thread of its first opening, with
// "Decoding" progress lines once it has taken a while (as the decoder of
// decoded.cpp prints them) and one line if it stops before the end.
static void decodeWhole(FfmpegSound* sound)
{
    FfmpegAudio* audio = nullptr;
    FfmpegFacts facts;
    std::string why;
    const FfmpegOpening opening = ffmpegOpen(sound->path.c_str(), &audio, &facts, &why);
    if (opening == FfmpegOpening::refused)
        sound->refusal = "Dovimar: cannot play " + sound->path + ": " + why;
    if (opening != FfmpegOpening::opened)
        return;

    const double startedAt = secondsNow(), quietSeconds = decodeQuietSeconds.load();
    const int64_t limitBytes = decodeLimitBytes.load();
    const double estimatedFrames = facts.expectedFrames > 0 ? facts.expectedFrames : facts.seconds * facts.samplerate;
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(facts.channels);
    DecodeSink sink;
    std::string stopped;
    int stepsShown = 0;
    const float* frames = nullptr;
    for (int64_t count; (count = ffmpegDecode(audio, &frames, &stopped)) > 0;) {
        if (!keep(&sink, frames, static_cast<size_t>(count) * frameBytes, limitBytes)) {
            stopped = std::string("cannot keep the decoded sound: ") + strerror(sink.error);
            break;
        }
        if (estimatedFrames > 0 && secondsNow() - startedAt >= quietSeconds) {
            const double done = static_cast<double>(sink.bytes / static_cast<int64_t>(frameBytes)) / estimatedFrames;
            const int steps = std::min(100 / kDecodeProgressStep - 1, static_cast<int>(done * 100) / kDecodeProgressStep);
            for (; stepsShown < steps; stepsShown++)
                printf("Decoding %s: %d%%\n", sound->path.c_str(), (stepsShown + 1) * kDecodeProgressStep);
        }
    }
    ffmpegClose(audio);
    if (stepsShown > 0)
        printf("Decoding %s: 100%%\n", sound->path.c_str());

    sound->frames = sink.bytes / static_cast<int64_t>(frameBytes);
    if (!stopped.empty() && sound->frames > 0)
        printf("Dovimar: %s is damaged: it plays up to %s (frame %lld), where decoding stopped: %s\n",
               sound->path.c_str(), clockOf(sound->frames, facts.samplerate).c_str(),
               static_cast<long long>(sound->frames), stopped.c_str());
    if (sound->frames == 0) {
        sound->refusal = "Dovimar: cannot play " + sound->path + ": no sound in it decodes" +
                         (stopped.empty() ? "" : " (" + stopped + ")");
        if (sink.mapping != nullptr)
            munmap(sink.mapping, sink.mappedBytes);
        if (sink.fd >= 0)
            close(sink.fd);
        return;
    }
    sound->channels = facts.channels;
    sound->samplerate = facts.samplerate;
    sound->sourceChannels = facts.sourceChannels;
    sound->codec = facts.codec;
    sound->fd = sink.fd;
    if (sink.fd < 0) {
        sound->samples = sink.mapping;
        keepSoundInMemory(sound->path.c_str(), sink.mapping, sound->frames, sound->channels, sound->samplerate);
    }
    sound->readable = true;
}

// The record for path, made on its first opening.
static FfmpegSound* recordFor(const char* path)
{
    std::lock_guard<std::mutex> hold(registryLock);
    for (FfmpegSound* sound : ffmpegSounds)
        if (sound->path == path)
            return sound;
    auto* sound = new FfmpegSound;
    sound->path = path;
    ffmpegSounds.push_back(sound);
    return sound;
}

// Decodes the file of sound if no opening has yet; the others wait for it.
static void decodeOnce(FfmpegSound* sound)
{
    std::lock_guard<std::mutex> decoding(sound->decodeLock);
    if (sound->done)
        return;
    decodeWhole(sound);
    sound->done = true;
    if (sound->readable)
        sound->reader.store(Reader::ffmpeg);
}

// A libsndfile handle of its own over the frames of sound, in memory or in
// its temporary file.
static SNDFILE* openOver(const FfmpegSound* sound, SF_INFO* info)
{
    auto* reader = new MemoryReader;
    reader->bytes = reinterpret_cast<const char*>(sound->samples);
    reader->fd = sound->fd;
    reader->length = sound->frames * sound->channels * static_cast<sf_count_t>(sizeof(float));
    *info = {};
    info->samplerate = sound->samplerate;
    info->channels = sound->channels;
    info->format = SF_FORMAT_RAW | SF_FORMAT_FLOAT | SF_ENDIAN_CPU;
    SNDFILE* file = openHeldBytes(reader, info);
    if (file == nullptr) {
        lastError = sf_strerror(nullptr);
        delete reader;
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(registryLock);
    openReaders.emplace_back(file, reader);
    return file;
}

SNDFILE* openSoundFile(const char* path, SF_INFO* info)
{
    FfmpegSound* sound = recordFor(path);
    const Reader reader = sound->reader.load();
    if (reader != Reader::ffmpeg) {
        SNDFILE* file = sf_open(path, SFM_READ, info);
        if (file != nullptr && reader == Reader::undecided) {
            Reader undecided = Reader::undecided;
            sound->reader.compare_exchange_strong(undecided, Reader::sndfile);
        }
        if (file != nullptr || reader == Reader::sndfile) {
            if (file == nullptr)
                lastError = sf_strerror(nullptr);
            return file;
        }
        lastError = sf_strerror(nullptr);
        decodeOnce(sound);
        if (sound->reader.load() != Reader::ffmpeg) {
            if (!sound->refusal.empty())
                lastError = sound->refusal;
            return nullptr;
        }
    }
    return openOver(sound, info);
}

void closeSoundFile(SNDFILE* file)
{
    if (file == nullptr)
        return;
    MemoryReader* reader = nullptr;
    {
        std::lock_guard<std::mutex> hold(registryLock);
        for (size_t i = 0; i < openReaders.size(); i++)
            if (openReaders[i].first == file) {
                reader = openReaders[i].second;
                openReaders.erase(openReaders.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
    }
    sf_close(file);
    delete reader;
}

SoundFileFacts soundFileFacts(const char* path)
{
    SoundFileFacts facts;
    FfmpegSound* sound = nullptr;
    {
        std::lock_guard<std::mutex> hold(registryLock);
        for (FfmpegSound* each : ffmpegSounds)
            if (each->path == path)
                sound = each;
    }
    // Set once the decode is done; its fields are final then.
    if (sound != nullptr && sound->reader.load() == Reader::ffmpeg) {
        facts.reader = kFfmpegName;
        facts.codec = sound->codec;
        facts.sourceChannels = sound->sourceChannels;
    }
    return facts;
}
