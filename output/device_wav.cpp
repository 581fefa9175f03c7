// SPDX-License-Identifier: GPL-3.0-or-later
// The recording device, DOVIMAR_AUDIO=wav:PATH: a virtual output with a
// thread of its own that runs 512-frame cycles at the real-time pace of the
// rate it was started at, and appends every buffer it played to PATH as a
// two-channel 32-bit float WAV.
//
// The program is ended by closing or killing it, so the file must be a valid
// WAV at every moment: the header goes out first, and after every cycle's
// samples the header is written again with the sizes that count them. Plain
// descriptor writes reach the file at once; nothing waits in a buffer.
#include "output/device_backend.h"
#include "output/device_wav.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unistd.h>

constexpr double kWavDefaultRate = 44100;      // frames per second
// A float WAV's header as strict readers want it: an 18-byte fmt chunk and a
// fact chunk holding the frame count, which is kept up to date with the rest.
constexpr uint32_t kHeaderBytes = 58;
constexpr long kRiffSizeOffset = 4;            // bytes from the start of the file
constexpr long kFactFramesOffset = 46;
constexpr long kDataSizeOffset = 54;
constexpr uint16_t kWaveFormatIeeeFloat = 3;
constexpr int64_t kNanosPerSecond = 1000000000;

static std::string path;
static std::mutex startLock;
static bool running = false;
static int fd = -1;
static double rate = 0;                        // frames per second, fixed once started
static std::atomic<uint64_t> cycles{0};
static std::atomic<uint64_t> lateCycles{0};

uint64_t wavDeviceCycles()
{
    return cycles.load();
}

uint64_t wavDeviceLateCycles()
{
    return lateCycles.load();
}

static void put16(unsigned char* at, uint16_t value)
{
    at[0] = value & 0xff;
    at[1] = value >> 8;
}

static void put32(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        at[i] = (value >> (8 * i)) & 0xff;
}

// The whole header for dataBytes of samples; rewritten in one piece after
// every cycle, so the sizes in it never disagree with each other.
static void fillHeader(unsigned char* header, uint32_t dataBytes)
{
    memcpy(header, "RIFF", 4);
    put32(header + kRiffSizeOffset, kHeaderBytes - 8 + dataBytes);
    memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 18);
    put16(header + 20, kWaveFormatIeeeFloat);
    put16(header + 22, kOutputChannels);
    put32(header + 24, static_cast<uint32_t>(rate));
    put32(header + 28, static_cast<uint32_t>(rate) * kOutputFrameBytes);
    put16(header + 32, kOutputFrameBytes);
    put16(header + 34, 8 * kSampleBytes);
    put16(header + 36, 0);
    memcpy(header + 38, "fact", 4);
    put32(header + 42, 4);
    put32(header + kFactFramesOffset, dataBytes / kOutputFrameBytes);
    memcpy(header + 50, "data", 4);
    put32(header + kDataSizeOffset, dataBytes);
}

static bool writeHeader(uint32_t dataBytes)
{
    unsigned char header[kHeaderBytes];
    fillHeader(header, dataBytes);
    return pwrite(fd, header, kHeaderBytes, 0) == kHeaderBytes;
}

// Appends one cycle behind the dataBytes already written, then the header
// that counts it; false on a write error.
static bool appendCycle(const float* samples, uint32_t dataBytes)
{
    return pwrite(fd, samples, kCycleBytes, kHeaderBytes + dataBytes) == kCycleBytes &&
           writeHeader(dataBytes + kCycleBytes);
}

static int64_t nanosOf(const timespec& time)
{
    return time.tv_sec * kNanosPerSecond + time.tv_nsec;
}

// The device's thread. Deadlines are absolute, counted from the first cycle,
// so a late cycle is caught up and the pace never drifts.
static void* runDevice(void*)
{
    static float samples[kFramesPerCycle * kOutputChannels];
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t firstDeadline = nanosOf(now);
    uint32_t dataBytes = 0;
    bool writing = true;
    for (uint64_t cycle = 1;; cycle++) {
        // Heard when its turn comes at the pace, the first cycle at once.
        deviceSetCycleHeard((firstDeadline + static_cast<int64_t>(static_cast<long double>(cycle - 1) * kFramesPerCycle *
                                                                  kNanosPerSecond / rate)) / 1000);
        deviceRunCycle(samples, kCycleBytes);
        if (writing && dataBytes <= UINT32_MAX - kHeaderBytes - kCycleBytes) {
            if (appendCycle(samples, dataBytes)) {
                dataBytes += kCycleBytes;
            } else {
                printf("Dovimar: cannot write %s: %s\n", path.c_str(), strerror(errno));
                writing = false;
            }
        }
        cycles++;

        // In long double: the integer product would overflow after some days of play.
        int64_t deadline = firstDeadline + static_cast<int64_t>(static_cast<long double>(cycle) * kFramesPerCycle *
                                                                kNanosPerSecond / rate);
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (nanosOf(now) >= deadline) {
            lateCycles++;
            continue;
        }
        timespec wake = {static_cast<time_t>(deadline / kNanosPerSecond),
                         static_cast<long>(deadline % kNanosPerSecond)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
        }
    }
    return nullptr;
}

static DeviceStatus openRecording(const char* argument)
{
    std::lock_guard<std::mutex> hold(startLock);
    path = argument;
    return path.empty() ? 1 : 0;
}

static double defaultRate()
{
    return kWavDefaultRate;
}

static DeviceStatus startRecording(double sampleRate)
{
    std::lock_guard<std::mutex> hold(startLock);
    if (running)
        return 0;
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        printf("Dovimar: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    rate = sampleRate;
    if (!writeHeader(0)) {
        printf("Dovimar: cannot write %s: %s\n", path.c_str(), strerror(errno));
        close(fd);
        fd = -1;
        return 1;
    }
    pthread_t thread;
    int error = pthread_create(&thread, nullptr, runDevice, nullptr);
    if (error != 0) {
        printf("Dovimar: cannot start the recording device: %s\n", strerror(error));
        close(fd);
        fd = -1;
        return 1;
    }
    pthread_detach(thread);
    running = true;
    return 0;
}

const DeviceBackend& wavBackend()
{
    static const DeviceBackend wav = {openRecording, defaultRate, startRecording, nullptr, nullptr, nullptr};
    return wav;
}
