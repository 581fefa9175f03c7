// Placeholder until the backends land: every query fails as on a machine
// without an output device.
#include "audio/device.h"

DeviceStatus deviceGetDefaultOutput(AudioDeviceId*) { return 1; }
DeviceStatus deviceGetBufferSize(AudioDeviceId, uint32_t*) { return 1; }
DeviceStatus deviceGetStreamFormat(AudioDeviceId, StreamFormat*) { return 1; }
DeviceStatus deviceSetStreamFormat(AudioDeviceId, const StreamFormat*) { return 1; }
DeviceStatus deviceAddIOProc(AudioDeviceId, DeviceIOProc, void*) { return 1; }
DeviceStatus deviceStart(AudioDeviceId, DeviceIOProc, void*) { return 1; }
