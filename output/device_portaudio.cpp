// SPDX-License-Identifier: GPL-3.0-or-later
// The system's default output through PortAudio: 32-bit float, two
// interleaved channels, exactly 512 frames (4096 bytes) per callback, opened
// at the rate the format was set to when it is first started. When the output
// goes away or is not there at all, the device layer's watchdog lets go of
// PortAudio and brings it up again once an output answers (DeviceRecovery).
#include "output/device_backend.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

constexpr double kFallbackRate = 44100;        // frames per second, when PortAudio names none

// All of it runs with the device layer's lock held (playback threads, the
// layer's watchdog); fillOutput alone runs on PortAudio's callback thread.
static bool quietened = false;
static bool initialised = false;
static bool initialiseFailureShown = false;
static PaStream* stream = nullptr;
// The stream's output latency as PortAudio reported it at the start,
// seconds: fillOutput's fallback where the host gives no output time.
static std::atomic<double> streamLatency{0};

// ALSA's library reports every device it fails to probe on stderr; PortAudio
// probes them all at start-up. The failures that matter come back as
// PortAudio errors, reported below.
static void quietAlsa(const char*, int, const char*, int, const char*, ...)
{
}

// PortAudio (and ALSA's jack plugin) look for a JACK server, and libjack
// reports a missing one on stderr. libjack comes in with PortAudio, so its
// message hooks are looked up at run time rather than built against.
static void quietJack(const char*)
{
}

static void quietenLibraries()
{
    if (quietened)
        return;
    snd_lib_error_set_handler(quietAlsa);
    using MessageHookSetter = void (*)(void (*)(const char*));
    for (const char* setter : {"jack_set_error_function", "jack_set_info_function"}) {
        auto set = reinterpret_cast<MessageHookSetter>(dlsym(RTLD_DEFAULT, setter));
        if (set != nullptr)
            set(quietJack);
    }
    quietened = true;
}

// PortAudio learns the devices once, in Pa_Initialize: a server or card that
// appears later is seen only after Pa_Terminate and Pa_Initialize again.
static void release()
{
    if (stream != nullptr) {
        Pa_AbortStream(stream);
        Pa_CloseStream(stream);
        stream = nullptr;
    }
    if (initialised)
        Pa_Terminate();
    initialised = false;
}

// True when PortAudio is initialised and names a default output; otherwise
// it is let go again, so that the next attempt looks afresh.
static bool holdDefaultOutput(bool report)
{
    quietenLibraries();
    if (!initialised) {
        PaError error = Pa_Initialize();
        if (error != paNoError) {
            if (report && !initialiseFailureShown)
                printf("Dovimar: cannot initialise PortAudio: %s\n", Pa_GetErrorText(error));
            initialiseFailureShown = true;
            return false;
        }
        initialised = true;
    }
    if (Pa_GetDefaultOutputDevice() == paNoDevice) {
        release();
        return false;
    }
    return true;
}

static DeviceStatus openDefaultOutput(const char*)
{
    return holdDefaultOutput(true) ? 0 : 1;
}

static double defaultRate()
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(Pa_GetDefaultOutputDevice());
    return info && info->defaultSampleRate > 0 ? info->defaultSampleRate : kFallbackRate;
}

// A DAC time further ahead than this is not believed, seconds.
constexpr double kMostOutputAhead = 1.0;

// PortAudio's callback thread. The buffer is heard at outputBufferDacTime
// on the stream's clock, currentTime being now on that clock; a host that
// gives no such time (0, or one not ahead) is taken at its latency.
static int fillOutput(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                      PaStreamCallbackFlags, void*)
{
    double ahead = streamLatency.load(std::memory_order_relaxed);
    if (time != nullptr && time->outputBufferDacTime > time->currentTime &&
        time->outputBufferDacTime - time->currentTime < kMostOutputAhead)
        ahead = time->outputBufferDacTime - time->currentTime;
    deviceSetCycleHeard(deviceMonotonicMicros() + static_cast<int64_t>(ahead * 1e6));
    deviceRunCycle(static_cast<float*>(output), static_cast<uint32_t>(frames * kOutputFrameBytes));
    return paContinue;
}

static DeviceStatus openStream(double sampleRate, bool report)
{
    if (stream != nullptr)
        return 0;
    if (!initialised)
        return 1;
    PaStreamParameters output = {};
    output.device = Pa_GetDefaultOutputDevice();
    output.channelCount = kOutputChannels;
    output.sampleFormat = paFloat32;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(output.device);
    if (info == nullptr)
        return 1;   // the default device went away since the query
    output.suggestedLatency = info->defaultHighOutputLatency;
    PaError error = Pa_OpenStream(&stream, nullptr, &output, sampleRate, kFramesPerCycle, paNoFlag,
                                  fillOutput, nullptr);
    if (error != paNoError) {
        if (report)
            printf("Dovimar: cannot open the audio output at %.0f Hz: %s\n", sampleRate, Pa_GetErrorText(error));
        stream = nullptr;
        return 1;
    }
    const PaStreamInfo* started = Pa_GetStreamInfo(stream);
    streamLatency.store(started != nullptr ? started->outputLatency : 0.0);
    error = Pa_StartStream(stream);
    if (error != paNoError) {
        if (report)
            printf("Dovimar: cannot start the audio output: %s\n", Pa_GetErrorText(error));
        Pa_CloseStream(stream);
        stream = nullptr;
        return 1;
    }
    return 0;
}

static DeviceStatus startStream(double sampleRate)
{
    return openStream(sampleRate, true);
}

// ALSA's default device opened and closed at once: a millisecond or two,
// where Pa_Initialize probes every device there is (tens of milliseconds of
// CPU). With no sound server and no card it fails, and PortAudio would find
// nothing. Called only while PortAudio is let go, so nothing else uses ALSA.
static bool defaultDeviceOpens()
{
    quietenLibraries();
    // ALSA reads its configuration once and keeps it; whether "default" means
    // the sound server is decided as it is read, so it must be read afresh.
    snd_config_update_free_global();
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) != 0)
        return false;
    snd_pcm_close(pcm);
    return true;
}

static bool outputAppeared()
{
    return initialised || (defaultDeviceOpens() && holdDefaultOutput(false));
}

static DeviceStatus restartStream(double sampleRate)
{
    return openStream(sampleRate, false);
}

static const char* streamFault(bool stalled)
{
    if (stream == nullptr)
        return nullptr;
    PaError active = Pa_IsStreamActive(stream);
    if (active < 0)
        return Pa_GetErrorText(active);
    // Stopped by itself: its callback thread met an error from the host.
    if (active == 0)
        return Pa_GetErrorText(paUnanticipatedHostError);
    return stalled ? Pa_GetErrorText(paTimedOut) : nullptr;
}

static const char* outputName()
{
    const PaDeviceInfo* info = initialised ? Pa_GetDeviceInfo(Pa_GetDefaultOutputDevice()) : nullptr;
    return info != nullptr && info->name != nullptr ? info->name : "the default output";
}

const DeviceBackend& portAudioBackend()
{
    static const DeviceRecovery recovery = {outputAppeared, restartStream, streamFault, release, outputName, nullptr};
    static const DeviceBackend portAudio = {openDefaultOutput, defaultRate, startStream, nullptr, nullptr,
                                            &recovery};
    return portAudio;
}
