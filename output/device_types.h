// SPDX-License-Identifier: GPL-3.0-or-later
// The device layer's types: the stream every backend runs and the output
// callback's form, shared by the layer's operations (device.h) and what a
// backend provides (device_backend.h).
#pragma once

#include <cstdint>

using AudioDeviceId = uint32_t;   // 0 names no device
using DeviceStatus = int32_t;

constexpr uint32_t kFormatLinearPCM = 0x6c70636d;   // 'lpcm'

// The stream every backend runs: two interleaved 32-bit float channels, handed
// to the callback in cycles of 512 frames (4096 bytes), whatever the file has.
constexpr int kOutputChannels = 2;
constexpr uint32_t kSampleBytes = sizeof(float);
constexpr uint32_t kOutputFrameBytes = kOutputChannels * kSampleBytes;
constexpr uint32_t kFramesPerCycle = 512;
constexpr uint32_t kCycleBytes = kFramesPerCycle * kOutputFrameBytes;
constexpr uint32_t kFormatFlagIsFloat = 1u << 0;
constexpr uint32_t kFormatFlagIsPacked = 1u << 3;

// Stream format of the output: 40 bytes, every field set by the device.
struct StreamFormat {
    double mSampleRate;            // frames per second
    uint32_t mFormatID;            // kFormatLinearPCM
    uint32_t mFormatFlags;
    uint32_t mBytesPerPacket;
    uint32_t mFramesPerPacket;
    uint32_t mBytesPerFrame;
    uint32_t mChannelsPerFrame;
    uint32_t mBitsPerChannel;
    uint32_t mReserved;
};
static_assert(sizeof(StreamFormat) == 40);

struct OutputBuffer {
    uint32_t mNumberChannels;
    uint32_t mDataByteSize;        // bytes in mData
    void* mData;                   // interleaved 32-bit float samples
};

struct OutputBufferList {
    uint32_t mNumberBuffers;
    OutputBuffer mBuffers[1];
};

// The output callback, called on the device's own thread. The time stamps and
// the input list are not used by anything in Dovimar and are passed as null.
using DeviceIOProc = DeviceStatus (*)(AudioDeviceId device, const void* now,
                                      const OutputBufferList* inputData, const void* inputTime,
                                      OutputBufferList* outputData, const void* outputTime,
                                      void* context);
