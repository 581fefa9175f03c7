// SPDX-License-Identifier: GPL-3.0-or-later
// One voice at its own speed, tempo and pitch, rendered: the interpolator of
// core/varispeed.h for speed, then the stretcher of stretcher.h for tempo and
// pitch, over the voice's loop played the exact way, as seamless looping
// plays it (every pass exactly the loop's frames, the last 10 ms of each pass
// faded into the frames before the loop start, core/seam.h). The two are fed
// one continuous signal and never reset at the wrap. Plain computation: no
// threads, no rings, no device (altered.h keeps those), so that tests and the
// offline render call it directly.
#pragma once

#include "audio/stretcher.h"
#include "core/state.h"
#include "core/varispeed.h"

#include <cstdint>
#include <vector>

// Frames rendered per step (of the worker, and of the stretcher's input).
constexpr int kAlteredChunkFrames = 512;
// The tempo factors a voice locked to the shared tempo may take.
constexpr double kLockedTempoMin = 0.25, kLockedTempoMax = 4.0;
// Where a renderer reads the file: interleaved stereo frames from position
// on, silence outside the file. Any thread that owns the renderer.
struct FrameSource {
    void (*read)(void* user, int32_t position, float* out, int frames);
    void* user;
};

// One voice's altered sound. Every call from one thread at a time; the
// settings are read from the opuloid at each render.
class VoiceRenderer {
public:
    VoiceRenderer(int rate, StretchEngine engine);

    // Starts afresh at position over the loop [start, end); a position
    // outside the loop starts at its start. An empty loop renders silence.
    void restart(int32_t position, int32_t start, int32_t end);
    // Writes frames interleaved stereo frames of the voice and, for each,
    // the source frame heard in it.
    void render(const opuloid& voice, const FrameSource& source, float* out, int32_t* heard, int frames);

    // A voice locked to the shared tempo plays at this tempo factor in place
    // of its own tempo, always through the stretcher; 0: not locked. Set
    // before each render.
    void setLockedTempo(double tempo) { lockedTempo_ = tempo; }
    // Where in its loop the next frame rendered is heard: a fraction, 0 to below 1.
    double loopPhase() const;

    int32_t loopStart() const { return start_; }
    int32_t loopEnd() const { return end_; }

private:
    void readLooped(const FrameSource& source, int64_t index, float* out, int frames);
    int32_t sourceFrameAt(int64_t index) const;
    void renderVarispeed(const FrameSource& source, float* out, int frames, double speed);

    int rate_;
    int32_t start_ = 0, end_ = 0, first_ = 0;  // the loop, and where the rendering began
    int32_t fadeFrames_ = 0;
    int64_t nextInput_ = 0;                     // looped-stream frame pushed next
    double heardIndex_ = 0;                     // looped-stream frame heard in the next output frame, by the tempo asked
    double lockedDrift_ = 0;                    // looped-stream frames the stretcher is ahead of that (locked voice)
    bool stretching_ = false;
    double lockedTempo_ = 0;
    Varispeed varispeed_;
    Stretcher stretcher_;
    std::vector<float> input_, lead_, middle_;  // scratch, chunk sized
};
