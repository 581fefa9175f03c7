// SPDX-License-Identifier: GPL-3.0-or-later
// The device layer over the stepped device: what the queries report, which
// registration a cycle reaches, and how DOVIMAR_AUDIO picks a backend; and
// the JACK client's conversion to the server's rate, with no server.
#include "output/device_jack.h"
#include "output/device.h"
#include "output/device_stepped.h"
#include "output/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

constexpr double kRate = 22050;       // the rate every test of this binary starts the stream at

// What one registration saw of the cycles that reached it.
struct Listener {
    int calls = 0;
    bool bufferWasSilent = true;
    uint32_t bytes = 0;
};

static DeviceStatus listen(AudioDeviceId, const void*, const OutputBufferList*, const void*,
                           OutputBufferList* output, const void*, void* context)
{
    auto* listener = static_cast<Listener*>(context);
    listener->calls++;
    const OutputBuffer& buffer = output->mBuffers[0];
    listener->bytes = buffer.mDataByteSize;
    const float* samples = static_cast<const float*>(buffer.mData);
    for (uint32_t s = 0; s < buffer.mDataByteSize / 4; s++)
        listener->bufferWasSilent = listener->bufferWasSilent && samples[s] == 0.0f;
    return 0;
}

class DeviceLayer : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(steppedDeviceSelect());
        steppedDeviceReset();
        ASSERT_EQ(deviceGetDefaultOutput(&device), 0);
    }
    void TearDown() override { steppedDeviceReset(); }

    // Runs one cycle over a buffer full of noise, bytes long.
    void cycle(uint32_t bytes)
    {
        std::vector<float> samples(bytes / 4, 0.7f);
        steppedDeviceCycle(samples.data(), bytes);
    }
    AudioDeviceId device = 0;
};

TEST_F(DeviceLayer, QueriesReportTheFixedBufferAndFloatStereoFormat)
{
    uint32_t bytes = 0;
    ASSERT_EQ(deviceGetBufferSize(device, &bytes), 0);
    EXPECT_EQ(bytes, 4096u);

    StreamFormat format;
    ASSERT_EQ(deviceGetStreamFormat(device, &format), 0);
    EXPECT_EQ(format.mFormatID, kFormatLinearPCM);
    EXPECT_EQ(format.mFormatFlags, kFormatFlagIsFloat | kFormatFlagIsPacked);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);
    EXPECT_EQ(format.mBytesPerFrame, 8u);
    EXPECT_EQ(format.mBytesPerPacket, 8u);
    EXPECT_EQ(format.mFramesPerPacket, 1u);
    EXPECT_EQ(format.mBitsPerChannel, 32u);
    EXPECT_GT(format.mSampleRate, 0);

    AudioDeviceId unknown = device + 1;
    EXPECT_NE(deviceGetBufferSize(unknown, &bytes), 0);
    EXPECT_NE(deviceGetStreamFormat(unknown, &format), 0);
}

// Every registration adds into the same buffer and advances the positions,
// so a cycle reaches exactly one: the one started most recently. One whose
// start failed or that was never started is never called.
TEST_F(DeviceLayer, EachCycleReachesOnlyTheRegistrationStartedLast)
{
    StreamFormat format;
    ASSERT_EQ(deviceGetStreamFormat(device, &format), 0);
    format.mSampleRate = kRate;
    ASSERT_EQ(deviceSetStreamFormat(device, &format), 0);

    Listener first, second, failedStart, neverStarted;
    for (Listener* listener : {&first, &second, &failedStart, &neverStarted})
        ASSERT_EQ(deviceAddIOProc(device, listen, listener), 0);

    ASSERT_EQ(deviceStart(device, listen, &first), 0);
    EXPECT_EQ(steppedDeviceStartedRate(), kRate);
    cycle(4096);
    cycle(2048);
    ASSERT_EQ(deviceStart(device, listen, &second), 0);
    cycle(4096);
    steppedDeviceFail(DeviceOperation::start);
    EXPECT_NE(deviceStart(device, listen, &failedStart), 0);
    steppedDeviceReset();
    cycle(1024);

    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(second.calls, 2);
    EXPECT_EQ(failedStart.calls, 0);
    EXPECT_EQ(neverStarted.calls, 0);
    EXPECT_TRUE(first.bufferWasSilent && second.bufferWasSilent) << "each cycle hands over a cleared buffer";
    EXPECT_EQ(second.bytes, 1024u) << "the buffer keeps the size the device runs";

    // A stream that runs cannot take another rate.
    format.mSampleRate = 2 * kRate;
    EXPECT_NE(deviceSetStreamFormat(device, &format), 0);
    format.mSampleRate = kRate;
    EXPECT_EQ(deviceSetStreamFormat(device, &format), 0);
    // Nothing registered with this context: nothing to start.
    Listener stranger;
    EXPECT_NE(deviceStart(device, listen, &stranger), 0);
}

TEST(DeviceChoice, DovimarAudioNamesTheBackend)
{
    struct Case {
        const char* choice;
        const DeviceBackend* backend;
        const char* argument;
    };
    const Case cases[] = {
        {nullptr, &portAudioBackend(), ""},
        {"default", &portAudioBackend(), ""},
        {"none", &noneBackend(), ""},
        {"jack", &jackBackend(), ""},
        {"jackd", nullptr, ""},
        {"wav:/tmp/out.wav", &wavBackend(), "/tmp/out.wav"},
        {"wav:", nullptr, ""},
        {"pulse", nullptr, ""},
    };
    for (const Case& c : cases) {
        const char* argument = "unset";
        EXPECT_EQ(backendNamed(c.choice, &argument), c.backend) << (c.choice ? c.choice : "(unset)");
        EXPECT_STREQ(argument, c.argument);
    }
}

TEST(DeviceChoice, NoneHasNoDefaultOutputAndStartsNothing)
{
    EXPECT_NE(noneBackend().openDefaultOutput(""), 0);
    EXPECT_NE(noneBackend().start(44100), 0);
}

// ---- The JACK client's worker converts the mixer's cycles, made at the
// file's rate, to the rate the server runs at. Here a server's rate is only
// a number: a second of two tones, made in 512-frame cycles, goes through the
// worker's conversion steps, and must come out as many frames as a second at
// the server's rate, the tones at their own pitch.

constexpr double kLeftTone = 1000, kRightTone = 1500;   // Hz

// Frequency at rate from the upward zero crossings of one channel of
// interleaved stereo, from frame from on, each found between two samples by
// a straight line.
static double toneFrequency(const std::vector<float>& frames, int channel, size_t from, double rate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t n = from + 1; n < frames.size() / 2; n++) {
        const float before = frames[2 * (n - 1) + channel], now = frames[2 * n + channel];
        if (before < 0 && now >= 0) {
            last = (n - 1) + before / (before - now);
            first = first < 0 ? last : first;
            crossings++;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) * rate / (last - first);
}

TEST(JackConversion, CyclesAtTheFileRateComeOutAtTheServerRate)
{
    struct Case {
        double fileRate, serverRate;
    };
    const Case cases[] = {{44100, 48000}, {48000, 44100}, {22050, 96000}, {44100, 44100}};
    // Input frames the converter holds back, about half its filter's length.
    constexpr double kHeldBackFrames = 32;
    for (const Case& c : cases) {
        const std::string name = std::to_string(int(c.fileRate)) + " Hz file, " + std::to_string(int(c.serverRate)) +
                                 " Hz server";
        Resampler* converter = resamplerCreate(kOutputChannels);
        ASSERT_NE(converter, nullptr);
        double lastRatio = 1;
        const int cycles = static_cast<int>(c.fileRate / kFramesPerCycle);
        std::vector<float> made, step(4096 * kOutputChannels), cycle(kFramesPerCycle * kOutputChannels);
        std::vector<float> input;
        for (int n = 0; n < cycles; n++) {
            for (uint32_t f = 0; f < kFramesPerCycle; f++) {
                const double at = (n * kFramesPerCycle + f) / c.fileRate;
                cycle[2 * f] = static_cast<float>(0.5 * std::sin(2 * M_PI * kLeftTone * at));
                cycle[2 * f + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * kRightTone * at));
            }
            input.insert(input.end(), cycle.begin(), cycle.end());
            for (long from = 0; from < kFramesPerCycle;) {
                long used = 0, given = 0;
                ASSERT_TRUE(jackConvertStep(converter, &lastRatio, c.serverRate, c.fileRate,
                                            cycle.data() + from * kOutputChannels, kFramesPerCycle - from, &used,
                                            step.data(), 4096, &given)) << name;
                ASSERT_TRUE(used > 0 || given > 0) << name << ": the conversion stalled";
                made.insert(made.end(), step.begin(), step.begin() + given * kOutputChannels);
                from += used;
            }
        }
        resamplerDestroy(converter);
        const double ratio = c.serverRate / c.fileRate;
        const double frames = static_cast<double>(made.size() / kOutputChannels);
        EXPECT_LE(frames, cycles * kFramesPerCycle * ratio) << name;
        EXPECT_GE(frames, (cycles * kFramesPerCycle - kHeldBackFrames) * ratio) << name;
        const size_t settled = static_cast<size_t>(kHeldBackFrames * ratio);
        EXPECT_NEAR(toneFrequency(made, 0, settled, c.serverRate), kLeftTone, 0.5) << name;
        EXPECT_NEAR(toneFrequency(made, 1, settled, c.serverRate), kRightTone, 0.5) << name;
        if (c.fileRate == c.serverRate) {
            EXPECT_EQ(made, input) << name << ": equal rates are a plain copy";
        }
    }
}
