// SPDX-License-Identifier: GPL-3.0-or-later
// The device layer: picks one backend, answers the six operations the
// playback threads use, and routes every device cycle to one registration.
//
// Why one: every registration adds a whole block into the same buffer and
// advances the playing positions, so handing a cycle to k registrations would
// lay k blocks over each other and play k times too fast. The registration
// started most recently takes the device over; one whose start failed, or
// that was never started, is never called (its playback thread may be gone).
//
// An output that can go away (see DeviceRecovery) is watched by a thread of
// the layer's own, once a second: a stream that failed or stalled is let go
// and opened again at the same rate as soon as an output answers, and the
// registrations stay, so sound goes on from where the voices stand. The same
// thread looks for an output when there was none to begin with.
#include "output/device.h"

#include "output/device_backend.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>

constexpr auto kWatchInterval = std::chrono::seconds(1);
// Watch intervals without a single cycle before a stream that PortAudio calls
// active counts as stalled. A stream may take a second or two to begin.
constexpr int kStallIntervals = 4;

// Control state: playback threads, under controlLock.
static std::mutex controlLock;
static const DeviceBackend* backend = nullptr;
static const char* backendArgument = "";
static bool deviceOpened = false;
static double sampleRate = 0;                  // frames per second; 0 until set or started
static bool streamStarted = false;
static bool watching = false;                  // the watchdog thread runs
static bool outputLost = false;                // the started stream failed; the watchdog reopens it
static std::condition_variable outputFound;    // deviceOpened has become true

// sampleRate as any thread may read it without controlLock.
static std::atomic<double> publishedRate{0};

const DeviceBackend* backendNamed(const char* choice, const char** argument)
{
    *argument = "";
    if (choice == nullptr || strcmp(choice, "") == 0 || strcmp(choice, "default") == 0)
        return &portAudioBackend();
    if (strcmp(choice, "none") == 0)
        return &noneBackend();
    if (strcmp(choice, "jack") == 0)
        return &jackBackend();
    if (strncmp(choice, "wav:", 4) == 0 && choice[4] != '\0') {
        *argument = choice + 4;
        return &wavBackend();
    }
    return nullptr;
}

// Called with controlLock held.
static const DeviceBackend& chosenBackend()
{
    if (backend == nullptr) {
        const char* choice = getenv("DOVIMAR_AUDIO");
        backend = backendNamed(choice, &backendArgument);
        if (backend == nullptr) {
            printf("Dovimar: DOVIMAR_AUDIO=%s is not default, jack, none or wav:PATH; playing without a device\n", choice);
            backend = &noneBackend();
        }
    }
    return *backend;
}

bool deviceUseBackend(const DeviceBackend& chosen)
{
    std::lock_guard<std::mutex> hold(controlLock);
    if (backend == nullptr)
        backend = &chosen;
    return backend == &chosen;
}

static bool injectedFailure(DeviceOperation operation)
{
    return backend->injectedFailure && backend->injectedFailure(operation) != 0;
}

// Called with controlLock held: the device id names the opened default output.
static bool knownDevice(AudioDeviceId device)
{
    return deviceOpened && device == kDefaultDevice;
}

// Called with controlLock held; why is the library's text.
static void loseOutput(const char* why)
{
    printf("Dovimar: sound output lost (%s); trying to open it again every second\n", why);
    backend->recovery->release();
    outputLost = true;
}

// One look of the watchdog, with controlLock held.
static void watchOutput(int* quietIntervals, uint64_t* cyclesSeen)
{
    const DeviceRecovery& recovery = *backend->recovery;
    if (!deviceOpened) {
        if (!recovery.outputAppeared())
            return;
        deviceOpened = true;
        printf("Dovimar: sound output found: %s\n", recovery.outputName());
        outputFound.notify_all();
        return;
    }
    if (!streamStarted) {
        if (recovery.keepBeforeStart != nullptr)
            recovery.keepBeforeStart();
        return;
    }
    if (outputLost) {
        if (recovery.outputAppeared() && recovery.restart(sampleRate) == 0) {
            outputLost = false;
            *quietIntervals = 0;
            *cyclesSeen = cyclesRunSoFar();
            printf("Dovimar: sound output is back: %s\n", recovery.outputName());
        } else {
            recovery.release();
        }
        return;
    }
    const uint64_t cycles = cyclesRunSoFar();
    *quietIntervals = cycles == *cyclesSeen ? *quietIntervals + 1 : 0;
    *cyclesSeen = cycles;
    if (const char* fault = recovery.fault(*quietIntervals >= kStallIntervals))
        loseOutput(fault);
}

// The watchdog's thread: sleeps between looks, so waiting costs nothing.
static void* watchdog(void*)
{
    int quietIntervals = 0;
    uint64_t cyclesSeen = cyclesRunSoFar();
    for (;;) {
        std::this_thread::sleep_for(kWatchInterval);
        std::lock_guard<std::mutex> hold(controlLock);
        watchOutput(&quietIntervals, &cyclesSeen);
    }
    return nullptr;
}

// Called with controlLock held, once there is something to watch.
static void startWatchdog()
{
    if (watching || backend->recovery == nullptr)
        return;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, watchdog, nullptr) != 0)
        return;
    pthread_setname_np(thread, "dovimar-watch");
    pthread_detach(thread);
    watching = true;
}

DeviceStatus deviceGetDefaultOutput(AudioDeviceId* device)
{
    std::lock_guard<std::mutex> hold(controlLock);
    const DeviceBackend& chosen = chosenBackend();
    if (injectedFailure(DeviceOperation::defaultOutput))
        return 1;
    if (!deviceOpened) {
        // While the watchdog looks for an output, it alone does the looking.
        if (watching)
            return 1;
        DeviceStatus status = chosen.openDefaultOutput(backendArgument);
        if (status != 0) {
            startWatchdog();
            return status;
        }
        deviceOpened = true;
        if (chosen.recovery != nullptr && chosen.recovery->keepBeforeStart != nullptr)
            startWatchdog();
    }
    *device = kDefaultDevice;
    return 0;
}

DeviceStatus deviceAwaitDefaultOutput(AudioDeviceId* device)
{
    std::unique_lock<std::mutex> hold(controlLock);
    chosenBackend();
    // A test's injected failure stands for an output that never appears.
    if (injectedFailure(DeviceOperation::defaultOutput) || (!deviceOpened && !watching))
        return 1;
    outputFound.wait(hold, [] { return deviceOpened; });
    *device = kDefaultDevice;
    return 0;
}

DeviceStatus deviceGetBufferSize(AudioDeviceId device, uint32_t* bytes)
{
    std::lock_guard<std::mutex> hold(controlLock);
    if (!knownDevice(device) || injectedFailure(DeviceOperation::bufferSize))
        return 1;
    *bytes = kCycleBytes;
    return 0;
}

DeviceStatus deviceGetStreamFormat(AudioDeviceId device, StreamFormat* format)
{
    std::lock_guard<std::mutex> hold(controlLock);
    if (!knownDevice(device) || injectedFailure(DeviceOperation::streamFormat))
        return 1;
    *format = {};
    format->mSampleRate = sampleRate > 0 ? sampleRate : backend->defaultSampleRate();
    format->mFormatID = kFormatLinearPCM;
    format->mFormatFlags = kFormatFlagIsFloat | kFormatFlagIsPacked;
    format->mBytesPerPacket = kOutputFrameBytes;
    format->mFramesPerPacket = 1;
    format->mBytesPerFrame = kOutputFrameBytes;
    format->mChannelsPerFrame = kOutputChannels;
    format->mBitsPerChannel = 8 * kSampleBytes;
    if (backend->reviseFormat)
        backend->reviseFormat(format);
    return 0;
}

// The stream is always two interleaved float channels; what a caller sets is
// the rate. A running stream cannot change its rate, so asking for another
// one then fails rather than pretending.
DeviceStatus deviceSetStreamFormat(AudioDeviceId device, const StreamFormat* format)
{
    std::lock_guard<std::mutex> hold(controlLock);
    if (!knownDevice(device) || injectedFailure(DeviceOperation::setStreamFormat))
        return 1;
    if (!(format->mSampleRate > 0) || format->mChannelsPerFrame != kOutputChannels)
        return 1;
    if (streamStarted && format->mSampleRate != sampleRate)
        return 1;
    sampleRate = format->mSampleRate;
    publishedRate.store(sampleRate);
    return 0;
}

DeviceStatus deviceAddIOProc(AudioDeviceId device, DeviceIOProc proc, void* context)
{
    std::lock_guard<std::mutex> hold(controlLock);
    if (!knownDevice(device) || proc == nullptr || injectedFailure(DeviceOperation::addIOProc))
        return 1;
    return addRegistration(proc, context) ? 0 : 1;
}

DeviceStatus deviceStart(AudioDeviceId device, DeviceIOProc proc, void* context)
{
    std::lock_guard<std::mutex> hold(controlLock);
    if (!knownDevice(device) || injectedFailure(DeviceOperation::start))
        return 1;
    const int found = findRegistration(proc, context);
    if (found < 0)
        return 1;
    if (sampleRate <= 0)
        sampleRate = backend->defaultSampleRate();
    publishedRate.store(sampleRate);
    // The watchdog opens the stream again, and this registration with it.
    if (outputLost) {
        activateRegistration(found);
        return 0;
    }
    // Take the device over before a first start, so that its very first
    // cycle reaches this registration. Only a first start can fail, and no
    // cycle runs before it, so nobody sees the choice being taken back.
    const int previous = activateRegistration(found);
    DeviceStatus status = backend->start(sampleRate);
    if (status != 0 && backend->recovery == nullptr) {
        activateRegistration(previous);
        return status;
    }
    streamStarted = true;
    // An output that went away since it was found: this registration waits
    // for it to come back like every other.
    if (status != 0)
        loseOutput("the stream did not start");
    startWatchdog();
    return 0;
}

double deviceStreamRate()
{
    return publishedRate.load();
}
