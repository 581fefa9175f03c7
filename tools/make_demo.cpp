// SPDX-License-Identifier: GPL-3.0-or-later
// Writes Dovimar's demo sound: 76 seconds of stereo 44.1 kHz, a drum beat at
// 120 beats per minute under a four-chord progression with a bass line, so
// that loops of any few bars of it are worth hearing.
//
// usage: make_demo OUT.wav
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

constexpr int kRate = 44100;                  // frames per second
constexpr double kSeconds = 76.0;
constexpr double kBeat = 0.5;                 // seconds per beat (120 bpm)
constexpr double kPi = 3.14159265358979323846;

// Chord roots and tones in semitones from A 220 Hz: A minor, F, C, G.
static const int kChords[4][3] = {{0, 3, 7}, {-4, 0, 3}, {3, 7, 10}, {-2, 2, 5}};

static double pitch(int semitones)
{
    return 220.0 * std::pow(2.0, semitones / 12.0);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT.wav\n", argv[0]);
        return 1;
    }
    const long frames = static_cast<long>(kSeconds * kRate);
    std::vector<float> samples(frames * 2);
    unsigned noise = 12345;

    for (long f = 0; f < frames; f++) {
        double t = static_cast<double>(f) / kRate;
        int beat = static_cast<int>(t / kBeat);
        double inBeat = t - beat * kBeat;
        int bar = beat / 4;
        const int* chord = kChords[bar % 4];

        // Kick on every beat: a falling sine with a fast decay.
        double kickPhase = 2 * kPi * (50.0 * inBeat + 60.0 * (1 - std::exp(-inBeat * 30)) / 30);
        double kick = std::sin(kickPhase) * std::exp(-inBeat * 9);

        // Hi-hat on the off-beat, snare-ish noise burst on beats 2 and 4.
        noise = noise * 1664525u + 1013904223u;
        double white = (noise >> 8) / double(1 << 24) * 2 - 1;
        double offBeat = inBeat - kBeat / 2;
        double hat = offBeat >= 0 ? white * std::exp(-offBeat * 60) * 0.25 : 0;
        double snare = (beat % 2 == 1) ? white * std::exp(-inBeat * 18) * 0.35 : 0;

        // Pad: the chord's three tones with slow tremolo; bass: root an octave down.
        double pad = 0;
        for (int i = 0; i < 3; i++)
            pad += std::sin(2 * kPi * pitch(chord[i]) * t) + 0.3 * std::sin(4 * kPi * pitch(chord[i]) * t);
        pad *= 0.07 * (0.8 + 0.2 * std::sin(2 * kPi * 0.5 * t));
        double bassEnvelope = std::exp(-std::fmod(t, kBeat * 2) * 2.5);
        double bass = std::sin(2 * kPi * pitch(chord[0] - 12) * t) * bassEnvelope * 0.3;

        // Fade in and out over a second so the file starts and ends quietly.
        double fade = std::fmin(1.0, std::fmin(t, kSeconds - t));
        double left = (0.5 * kick + 0.7 * hat + snare + pad * 1.1 + bass) * fade * 0.8;
        double right = (0.5 * kick + 0.3 * hat + snare + pad * 0.9 + bass) * fade * 0.8;
        samples[2 * f] = static_cast<float>(left);
        samples[2 * f + 1] = static_cast<float>(right);
    }

    SF_INFO info = {};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (!file) {
        fprintf(stderr, "make_demo: cannot write %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (sf_writef_float(file, samples.data(), frames) != frames) {
        fprintf(stderr, "make_demo: short write to %s: %s\n", argv[1], sf_strerror(file));
        sf_close(file);
        return 1;
    }
    sf_close(file);
    return 0;
}
