// SPDX-License-Identifier: GPL-3.0-or-later
// The loop writer (see loop_export.h). The key w hands the selected loop to a
// thread of its own, which reads it from the sound file with a handle of its
// own, writes it under a hidden temporary name and renames that to the final
// name only once every byte is on disk, never over an existing file.
//
// The saved samples are those the output callback plays: integer sources are
// read and written as integers (so 16- or 24-bit samples come back bit for
// bit), everything else as 32-bit float, with NaN and infinity as silence.
#include "audio/loop_export.h"

#include "audio/decoded.h"
#include "audio/file_places.h"
#include "audio/sound_file.h"
#include "core/bars.h"
#include "core/seam.h"
#include "core/state.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

constexpr sf_count_t kChunkFrames = 65536;   // frames read and written per step
constexpr int kMaxNameTries = 1000;          // name, name-2 ... before giving up
constexpr const char* kNotSavedPrefix = "Loop not saved";
constexpr const char* kNoLoopLine = "Loop not saved: no loop selected";

// ---- Names (the folder is chosen by openBesideOrHere, file_places.h).

// Creates the hidden temporary file in folder; -1 with errno when it cannot.
static int createTemporary(const std::string& folder, const std::string& stem, std::string* path)
{
    std::string pattern = folder + "/." + stem + "-loop-XXXXXX.part";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemps(name.data(), 5, O_CLOEXEC);
    if (fd >= 0)
        *path = name.data();
    return fd;
}

// Gives temporary its final name in folder, the first of name, name-2, ...
// that is free: never over an existing file. 0, or the errno of the failure.
static int giveFinalName(const std::string& temporary, const std::string& folder, const std::string& name,
                         std::string* final)
{
    for (int attempt = 1; attempt <= kMaxNameTries; attempt++) {
        *final = folder + "/" + name + (attempt > 1 ? "-" + std::to_string(attempt) : "") + ".wav";
        if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, final->c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace rename: a hard link also fails on an existing name.
            if (link(temporary.c_str(), final->c_str()) == 0) {
                unlink(temporary.c_str());
                return 0;
            }
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// ---- Samples of either kind.

static sf_count_t readSamples(SNDFILE* file, int* into, sf_count_t frames)
{
    return sf_readf_int(file, into, frames);
}

static sf_count_t readSamples(SNDFILE* file, float* into, sf_count_t frames)
{
    return sf_readf_float(file, into, frames);
}

static sf_count_t writeSamples(SNDFILE* file, const int* from, sf_count_t frames)
{
    return sf_writef_int(file, from, frames);
}

static sf_count_t writeSamples(SNDFILE* file, const float* from, sf_count_t frames)
{
    return sf_writef_float(file, from, frames);
}

static int crossfaded(int tail, int lead, double tailWeight, double leadWeight)
{
    const double mixed = std::round(tail * tailWeight + lead * leadWeight);
    return static_cast<int>(std::clamp(mixed, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

static float crossfaded(float tail, float lead, double tailWeight, double leadWeight)
{
    return static_cast<float>(tail * tailWeight + lead * leadWeight);
}

// Reads frames into samples; what the file does not give is silence, and so
// is a float sample that is no number.
template <typename Sample>
static void readOrSilence(SNDFILE* file, int channels, Sample* samples, sf_count_t frames)
{
    const sf_count_t got = std::max<sf_count_t>(0, readSamples(file, samples, frames));
    std::fill(samples + got * channels, samples + frames * channels, Sample(0));
    for (sf_count_t s = 0; s < got * channels; s++)
        if (!std::isfinite(static_cast<double>(samples[s])))
            samples[s] = Sample(0);
}

// Puts the reader at frame. Compressed files are read from their start, as
// the player decodes them, since their seeks need not land on the same samples.
template <typename Sample>
static bool moveTo(SNDFILE* file, const SF_INFO& info, sf_count_t frame, std::vector<Sample>& scratch)
{
    if (plainSamples(info))
        return sf_seek(file, frame, SEEK_SET) == frame;
    for (sf_count_t at = 0; at < frame;) {
        const sf_count_t step = std::min<sf_count_t>(kChunkFrames, frame - at);
        if (readSamples(file, scratch.data(), step) != step)
            return false;
        at += step;
    }
    return true;
}

// Copies frames start to end of in into out, the last fade frames crossfaded
// into the fade frames before start. False when the source cannot be read.
template <typename Sample>
static bool copyLoop(SNDFILE* in, const SF_INFO& info, SNDFILE* out, int32_t start, int32_t end, int32_t fade)
{
    const int channels = info.channels;
    std::vector<Sample> chunk(static_cast<size_t>(kChunkFrames) * channels);
    std::vector<Sample> lead(static_cast<size_t>(fade) * channels, Sample(0));
    const int32_t leadFrom = start - fade;
    const int32_t firstRead = std::max(leadFrom, 0);
    if (!moveTo(in, info, firstRead, chunk))
        return false;
    readOrSilence(in, channels, lead.data() + static_cast<size_t>(firstRead - leadFrom) * channels,
                  start - firstRead);

    const int32_t length = end - start, fadeFrom = length - fade;
    for (int32_t done = 0; done < length;) {
        const int32_t count = static_cast<int32_t>(std::min<sf_count_t>(kChunkFrames, length - done));
        readOrSilence(in, channels, chunk.data(), count);
        for (int32_t f = std::max(0, fadeFrom - done); f < count; f++) {
            const int32_t k = done + f - fadeFrom;
            double tailWeight, leadWeight;
            seamFadeWeights(k, fade, &tailWeight, &leadWeight);
            for (int c = 0; c < channels; c++) {
                Sample& sample = chunk[static_cast<size_t>(f) * channels + c];
                sample = crossfaded(sample, lead[static_cast<size_t>(k) * channels + c], tailWeight, leadWeight);
            }
        }
        if (writeSamples(out, chunk.data(), count) != count)
            break;               // the output's error says why
        done += count;
    }
    return true;
}

// The sample format saved: the source's own where a WAV holds it, 32-bit
// float for float sources and for every coded one.
static int savedSubtype(int sourceFormat, bool* asIntegers)
{
    *asIntegers = true;
    switch (sourceFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return sourceFormat & SF_FORMAT_SUBMASK;
    case SF_FORMAT_PCM_S8:
        return SF_FORMAT_PCM_U8;   // a WAV's 8-bit samples are unsigned; the same depth
    default:
        *asIntegers = false;
        return SF_FORMAT_FLOAT;
    }
}

std::string writeLoopFile(const std::string& source, int32_t start, int32_t end, bool crossfade)
{
    SF_INFO info = {};
    SNDFILE* in = openSoundFile(source.c_str(), &info);
    if (in == nullptr)
        return "Loop not saved: cannot read " + source + ": " + soundFileError();
    const int32_t frames = static_cast<int32_t>(std::min<sf_count_t>(info.frames, INT32_MAX));
    start = frameInFile(start, frames);
    end = frameInFile(end, frames);
    if (start >= end) {
        closeSoundFile(in);
        return kNoLoopLine;
    }
    const int32_t fade = crossfade ? seamFadeFrames(end - start, info.samplerate) : 0;
    bool asIntegers;
    SF_INFO outInfo = {};
    outInfo.samplerate = info.samplerate;
    outInfo.channels = info.channels;
    outInfo.format = SF_FORMAT_WAV | savedSubtype(info.format, &asIntegers);

    const std::string stem = stemOf(source);
    OutputFile output;
    std::string folder, temporary;
    std::string failure = openBesideOrHere(
        source, kNotSavedPrefix, [&](const std::string& in) { return createTemporary(in, stem, &temporary); },
        &output.fd, &folder);
    if (!failure.empty()) {
        closeSoundFile(in);
        return failure;
    }
    SF_VIRTUAL_IO io = outputFileIo();
    SNDFILE* out = sf_open_virtual(&io, SFM_WRITE, &outInfo, &output);
    if (out == nullptr) {
        failure = std::string("Loop not saved: cannot write a WAV of this sound: ") + sf_strerror(nullptr);
    } else {
        const bool readable = asIntegers ? copyLoop<int>(in, info, out, start, end, fade)
                                         : copyLoop<float>(in, info, out, start, end, fade);
        if (!readable)
            failure = "Loop not saved: cannot read " + source + ": " + sf_strerror(in);
        sf_close(out);           // writes the header's sizes
    }
    closeSoundFile(in);
    if (failure.empty() && output.error == 0 && fsync(output.fd) != 0)
        output.error = errno;
    if (close(output.fd) != 0 && output.error == 0)
        output.error = errno;
    if (failure.empty() && output.error != 0)
        failure = failureLine(kNotSavedPrefix, output.error, folder);
    if (!failure.empty()) {
        unlink(temporary.c_str());
        return failure;
    }

    char times[64];
    snprintf(times, sizeof times, "-loop-%.3fs-%.3fs", static_cast<double>(start) / info.samplerate,
             static_cast<double>(end) / info.samplerate);
    std::string final;
    if (int error = giveFinalName(temporary, folder, stem + times, &final)) {
        unlink(temporary.c_str());
        return failureLine(kNotSavedPrefix, error, folder);
    }
    return "Loop saved to " + final;
}

void saveLoopToFile(int opuloidIndex)
{
    opuloid* voice = opuloidAt(opuloidIndex);
    const int32_t start = voice ? loopStartFrame(voice) : 0, end = voice ? loopEndFrame(voice) : 0;
    if (filename == nullptr || start >= end) {
        printf("%s\n", kNoLoopLine);
        return;
    }
    const std::string source = filename;
    const bool crossfade = seamless;
    try {
        std::thread([source, start, end, crossfade] {
            printf("%s\n", writeLoopFile(source, start, end, crossfade).c_str());
            fflush(stdout);
        }).detach();
    } catch (const std::system_error& error) {
        printf("Loop not saved: cannot start its thread: %s\n", error.what());
    }
}
