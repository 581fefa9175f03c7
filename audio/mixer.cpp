#include "audio/playback.h"

DeviceStatus macosx_audio_out_callback(AudioDeviceId, const void*, const OutputBufferList*, const void*,
                                       OutputBufferList*, const void*, void*)
{
    return 0;
}

void zpd(float* buffer)
{
    for (int s = 0; s < 1024; s++)
        buffer[s] = 0.0f;
}
