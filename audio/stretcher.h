// SPDX-License-Identifier: GPL-3.0-or-later
// Time-stretch and pitch shift of one voice, through Rubber Band in its
// real-time mode. The only file that includes Rubber Band's header is
// stretcher.cpp, so the library can be swapped there alone.
//
// One Stretcher belongs to one thread: every call, the ratio changes
// included, is made from the thread that renders the voice (the library
// allows its settings to change only from the thread that runs it).
#pragma once

#include <memory>

// Rubber Band's engines: R2 ("faster"), R3 ("finer") with its full set of
// windows, and R3 held to its short window (several times cheaper and with
// less delay; what Dovimar plays with, see altered.cpp).
enum class StretchEngine { faster, finer, finerShort };

class Stretcher {
public:
    // channels interleaved at rate frames per second; no process() call is
    // ever given more than maxBlockFrames.
    Stretcher(int rate, int channels, StretchEngine engine, int maxBlockFrames);
    ~Stretcher();
    Stretcher(const Stretcher&) = delete;
    Stretcher& operator=(const Stretcher&) = delete;

    // tempo: output pace against the input's (0.5 plays half as fast);
    // pitchScale: frequency factor (0.5 is an octave down). Both take effect
    // on the input processed from now on.
    void setTempoAndPitch(double tempo, double pitchScale);

    // Starts afresh: nothing of the earlier input is left, the library's
    // start pad is fed as silence and its start delay will be dropped, so
    // the first output frame belongs to the first input frame given after.
    void restart();

    // Input frames the stretcher wants before it has more output (at most
    // maxBlockFrames, at least 1).
    int inputWanted() const;
    // Takes frames interleaved frames (at most maxBlockFrames).
    void process(const float* interleaved, int frames);
    // Output frames ready.
    int available() const;
    // Writes up to frames ready frames, interleaved; returns how many.
    int retrieve(float* interleaved, int frames);

    // Input frames the library has taken since the restart beyond what the
    // tempo asked of the output given so far (negative: fewer), measured
    // each time it wants more input. The library rounds its hop afresh at
    // every new ratio, so a tempo changed often drifts from the one asked
    // (about 0.3 output frames per change at 0.83); a voice that keeps time
    // by its input adds this to where it is.
    double inputDrift() const;

private:
    struct Library;
    std::unique_ptr<Library> library_;
};
