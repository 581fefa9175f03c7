// The system's default output through PortAudio: 32-bit float, two
// interleaved channels, exactly 512 frames (4096 bytes) per callback, opened
// at the rate the format was set to when it is first started.
#include "audio/device_backend.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

constexpr uint32_t kBytesPerFrame = kOutputChannels * sizeof(float);
constexpr double kFallbackRate = 44100;        // frames per second, when PortAudio names none

static std::once_flag initialiseOnce;
static PaError initialiseError = paNoError;
static std::mutex streamLock;
static PaStream* stream = nullptr;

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

static void quietenJack()
{
    using MessageHookSetter = void (*)(void (*)(const char*));
    for (const char* setter : {"jack_set_error_function", "jack_set_info_function"}) {
        auto set = reinterpret_cast<MessageHookSetter>(dlsym(RTLD_DEFAULT, setter));
        if (set != nullptr)
            set(quietJack);
    }
}

static void initialise()
{
    snd_lib_error_set_handler(quietAlsa);
    quietenJack();
    initialiseError = Pa_Initialize();
    if (initialiseError != paNoError)
        printf("Dovimar: cannot initialise PortAudio: %s\n", Pa_GetErrorText(initialiseError));
}

static DeviceStatus openDefaultOutput(const char*)
{
    std::call_once(initialiseOnce, initialise);
    if (initialiseError != paNoError)
        return 1;
    return Pa_GetDefaultOutputDevice() == paNoDevice ? 1 : 0;
}

static double defaultRate()
{
    const PaDeviceInfo* info = Pa_GetDeviceInfo(Pa_GetDefaultOutputDevice());
    return info && info->defaultSampleRate > 0 ? info->defaultSampleRate : kFallbackRate;
}

// PortAudio's callback thread.
static int fillOutput(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void*)
{
    deviceRunCycle(static_cast<float*>(output), static_cast<uint32_t>(frames * kBytesPerFrame));
    return paContinue;
}

static DeviceStatus startStream(double sampleRate)
{
    std::lock_guard<std::mutex> hold(streamLock);
    if (stream != nullptr)
        return 0;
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
        printf("Dovimar: cannot open the audio output at %.0f Hz: %s\n", sampleRate, Pa_GetErrorText(error));
        stream = nullptr;
        return 1;
    }
    error = Pa_StartStream(stream);
    if (error != paNoError) {
        printf("Dovimar: cannot start the audio output: %s\n", Pa_GetErrorText(error));
        Pa_CloseStream(stream);
        stream = nullptr;
        return 1;
    }
    return 0;
}

const DeviceBackend& portAudioBackend()
{
    static const DeviceBackend portAudio = {openDefaultOutput, defaultRate, startStream, nullptr, nullptr};
    return portAudio;
}
