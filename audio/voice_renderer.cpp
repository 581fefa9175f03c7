// SPDX-License-Identifier: GPL-3.0-or-later
// One voice's renderer (see voice_renderer.h).
#include "audio/voice_renderer.h"

#include "core/seam.h"
#include "core/voice_settings.h"
#include "output/device_types.h"

#include <algorithm>
#include <cmath>

// Most input frames one step of the interpolator reads: a chunk at the
// highest speed, and the frames around it that the interpolation needs.
constexpr int kInputFrames = static_cast<int>(kAlteredChunkFrames * kSpeedMax) + 8;

VoiceRenderer::VoiceRenderer(int rate, StretchEngine engine)
    : rate_(rate), varispeed_(kOutputChannels, kInputFrames),
      stretcher_(rate, kOutputChannels, engine, kAlteredChunkFrames),
      input_(kInputFrames * kOutputChannels), lead_(kInputFrames * kOutputChannels),
      middle_(kAlteredChunkFrames * kOutputChannels)
{
}

void VoiceRenderer::restart(int32_t position, int32_t start, int32_t end)
{
    start_ = start;
    end_ = end;
    first_ = position >= start && position < end ? position : start;
    fadeFrames_ = end > start ? seamFadeFrames(end - start, rate_) : 0;
    // The interpolator's first frame is history: the one before the first heard.
    nextInput_ = -1;
    heardIndex_ = 0;
    lockedDrift_ = 0;
    varispeed_.reset();
    stretching_ = false;
}

int32_t VoiceRenderer::sourceFrameAt(int64_t index) const
{
    const int64_t length = int64_t{end_} - start_;
    int64_t offset = (int64_t{first_} - start_ + index) % length;
    if (offset < 0)
        offset += length;
    return static_cast<int32_t>(start_ + offset);
}

// Frames of the looped stream from index on: the loop's frames pass after
// pass from first_, each pass's last fadeFrames_ crossfaded into the frames
// before the loop start, exactly as a seamless pass plays them.
void VoiceRenderer::readLooped(const FrameSource& source, int64_t index, float* out, int frames)
{
    const int32_t length = end_ - start_, fadeFrom = end_ - fadeFrames_;
    while (frames > 0) {
        if (index < 0) {   // the history frame before the first
            source.read(source.user, first_ - 1, out, 1);
            index++;
            out += kOutputChannels;
            frames--;
            continue;
        }
        const int32_t at = sourceFrameAt(index);
        int count;
        if (at < fadeFrom) {
            count = std::min(frames, fadeFrom - at);
            source.read(source.user, at, out, count);
        } else {
            count = std::min(frames, end_ - at);
            source.read(source.user, at, out, count);
            source.read(source.user, at - length, lead_.data(), count);
            seamCrossfade(out, lead_.data(), count, kOutputChannels, at - fadeFrom, fadeFrames_);
        }
        index += count;
        out += count * kOutputChannels;
        frames -= count;
    }
}

void VoiceRenderer::renderVarispeed(const FrameSource& source, float* out, int frames, double speed)
{
    for (int done = 0; done < frames;) {
        const int count = std::min(frames - done, kAlteredChunkFrames);
        const int needed = varispeed_.pushNeeded(count, speed);
        readLooped(source, nextInput_, input_.data(), needed);
        varispeed_.push(input_.data(), needed);
        nextInput_ += needed;
        varispeed_.pull(out + done * kOutputChannels, count, speed);
        done += count;
    }
}

void VoiceRenderer::render(const opuloid& voice, const FrameSource& source, float* out, int32_t* heard, int frames)
{
    if (end_ <= start_) {
        std::fill(out, out + frames * kOutputChannels, 0.0f);
        std::fill(heard, heard + frames, start_);
        return;
    }
    const double speed = std::clamp<double>(voice.speed, kSpeedMin, kSpeedMax);
    const bool locked = lockedTempo_ > 0;
    const double tempo = locked ? std::clamp(lockedTempo_, kLockedTempoMin, kLockedTempoMax)
                                : std::clamp<double>(voice.tempo, kTempoMin, kTempoMax);
    const double pitch = std::clamp<double>(voice.pitch, kPitchMin, kPitchMax);
    const bool stretch = locked || voiceStretched(static_cast<float>(tempo), static_cast<float>(pitch));
    if (stretch && !stretching_)
        stretcher_.restart();
    stretching_ = stretch;
    if (stretch) {
        stretcher_.setTempoAndPitch(tempo, std::exp2(pitch / 12.0));
        for (int done = 0; done < frames;) {
            if (stretcher_.available() > 0) {
                done += stretcher_.retrieve(out + done * kOutputChannels, frames - done);
                continue;
            }
            const int wanted = stretcher_.inputWanted();
            renderVarispeed(source, middle_.data(), wanted, speed);
            stretcher_.process(middle_.data(), wanted);
        }
    } else {
        renderVarispeed(source, out, frames, speed);
    }
    // The stretcher's start delay is dropped at its restart, so output frame
    // n holds the input of frame n * tempo, which read the looped stream at
    // n * tempo * speed. A locked voice's tempo moves a little all the time,
    // and the stretcher's drift from it (its rounding of each new tempo)
    // is counted too, so that the phase kept is the one heard.
    lockedDrift_ = locked ? stretcher_.inputDrift() * speed : 0.0;
    const double step = speed * (stretch ? tempo : 1.0);
    for (int f = 0; f < frames; f++) {
        heard[f] = sourceFrameAt(static_cast<int64_t>(std::floor(heardIndex_ + lockedDrift_)));
        heardIndex_ += step;
    }
}

double VoiceRenderer::loopPhase() const
{
    const double length = static_cast<double>(end_) - start_;
    if (length <= 0)
        return 0;
    const double into = std::fmod(static_cast<double>(first_ - start_) + heardIndex_ + lockedDrift_, length);
    return (into < 0 ? into + length : into) / length;
}
