// SPDX-License-Identifier: GPL-3.0-or-later
// The device layer over the stepped device: what the queries report, which
// registration a cycle reaches, and how DOVIMAR_AUDIO picks a backend.
#include "output/device.h"
#include "output/device_stepped.h"

#include <gtest/gtest.h>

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
