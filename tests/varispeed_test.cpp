// SPDX-License-Identifier: GPL-3.0-or-later
// The interpolator that reads a stream at a rate ratio: its purity at a
// speed that is no simple fraction, and that it streams the same however the
// input comes.
#include "core/varispeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

constexpr int kRate = 44100;

// Residual of the best least-squares sine at frequency over signal, against
// the signal's power, in dB: THD+N with the fundamental's phase and level
// fitted.
static double thdPlusNoiseDb(const std::vector<float>& signal, double frequency, int rate)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t n = 0; n < signal.size(); n++) {
        const double phase = 2 * M_PI * frequency * n / rate, s = std::sin(phase), c = std::cos(phase);
        ss += s * s, sc += s * c, cc += c * c, ys += signal[n] * s, yc += signal[n] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double residual = 0, power = 0;
    for (size_t n = 0; n < signal.size(); n++) {
        const double phase = 2 * M_PI * frequency * n / rate;
        const double fitted = a * std::sin(phase) + b * std::cos(phase);
        residual += (signal[n] - fitted) * (signal[n] - fitted);
        power += signal[n] * signal[n];
    }
    return 10 * std::log10(residual / power);
}

// Mono input pushed in pieces of pieceFrames, pulled in blocks of blockFrames.
static std::vector<float> readAtRatio(const std::vector<float>& input, double ratio, int outFrames,
                                      int blockFrames, int pieceFrames)
{
    Varispeed reader(1, 4 * blockFrames + 16);
    std::vector<float> output(outFrames);
    size_t pushed = 0;
    for (int done = 0; done < outFrames; done += blockFrames) {
        const int count = std::min(blockFrames, outFrames - done);
        while (int needed = reader.pushNeeded(count, ratio)) {
            const int piece = std::min(needed, pieceFrames);
            EXPECT_TRUE(reader.push(input.data() + pushed, piece));
            pushed += piece;
        }
        reader.pull(output.data() + done, count, ratio);
    }
    return output;
}

// Bars a little above what the 4-point Hermite gives (-89.5 dB at 1 kHz,
// -41.4 dB at 6 kHz, at any ratio); straight lines between the frames give
// -62 dB and -30 dB.
TEST(Varispeed, SinesReadAtARatioAreAsCleanAsTheHermiteMakesThem)
{
    struct Case {
        double frequency, ratio, barDb;
    };
    const Case cases[] = {{1000.0, 0.9, -85.0}, {6000.0, 1.0594630943592953, -38.0}};
    for (const Case& c : cases) {
        std::vector<float> sine(2 * kRate);
        for (size_t n = 0; n < sine.size(); n++)
            sine[n] = static_cast<float>(0.5 * std::sin(2 * M_PI * c.frequency * n / kRate));
        const std::vector<float> out = readAtRatio(sine, c.ratio, kRate, 512, 512);
        const double db = thdPlusNoiseDb(out, c.frequency * c.ratio, kRate);
        EXPECT_LT(db, c.barDb) << c.frequency << " Hz read at " << c.ratio;
        printf("THD+N of %.0f Hz read at %.4f: %.1f dB\n", c.frequency, c.ratio, db);
    }
}

TEST(Varispeed, OutputFrameNReadsInputFramePlusNTimesTheRatio)
{
    // A ramp: every output tells the position it was read at (a cubic
    // through a straight line is that line).
    std::vector<float> ramp(20000);
    for (size_t n = 0; n < ramp.size(); n++)
        ramp[n] = static_cast<float>(n) - 1.0f;   // the first frame pushed is history
    for (double ratio : {0.25, 0.9, 1.0, 1.0005777895, 2.0, 3.7, 4.0}) {
        const std::vector<float> out = readAtRatio(ramp, ratio, 4000, 512, 512);
        for (int n = 0; n < 4000; n++)
            ASSERT_NEAR(out[n], n * ratio, 2e-3 * (1 + n * ratio / 1000)) << "ratio " << ratio << ", frame " << n;
    }
}

TEST(Varispeed, InputInAnyPiecesGivesTheSameOutput)
{
    std::vector<float> noise(40000);
    uint32_t state = 12345;
    for (float& sample : noise) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<float>(state >> 8) / (1 << 24) - 0.5f;
    }
    for (double ratio : {0.5, 1.0594630943592953, 3.0}) {
        const std::vector<float> whole = readAtRatio(noise, ratio, 9000, 512, 100000);
        const std::vector<float> pieces = readAtRatio(noise, ratio, 9000, 97, 7);
        ASSERT_EQ(whole, pieces) << "ratio " << ratio;
    }
}
