// SPDX-License-Identifier: GPL-3.0-or-later
// What a backend of the device layer provides, and what the layer gives back
// to it. Only output/device.cpp and the backend files include this.
//
// The layer (output/device.cpp) answers the queries and decides which
// registration the cycles go to (output/device_cycle.h); a backend only says
// whether it has a default output and at what rate, starts its stream once,
// and then calls deviceRunCycle from its own thread for every buffer it wants
// filled.
#pragma once

#include "output/device_cycle.h"
#include "output/device_types.h"

enum class DeviceOperation { defaultOutput, bufferSize, streamFormat, setStreamFormat, addIOProc, start };

// For a backend whose output can go away and come back (a sound server
// restarted, a card unplugged, none at all when the program started). The
// layer's watchdog thread calls these about once a second, with the layer's
// lock held; never the device's thread, never the window's. None of them
// prints.
struct DeviceRecovery {
    // True when a default output is there now; the backend then holds it, as
    // after a successful openDefaultOutput. Cheap while there is none.
    bool (*outputAppeared)();
    // Opens and starts the stream again at sampleRate after release.
    DeviceStatus (*restart)(double sampleRate);
    // Null while the started stream runs; otherwise why it stopped, in the
    // library's words. stalled: the stream has run no cycle for a while.
    const char* (*fault)(bool stalled);
    // Closes the stream and lets go of the library, so that the next
    // outputAppeared sees the system afresh.
    void (*release)();
    // The default output's name, for the line that says sound is back.
    const char* (*outputName)();
    // Null, or what the backend holds from its first opening on (JACK's MIDI
    // ports), kept across an output that went away and came back before any
    // stream started: the watchdog calls it until the first start.
    void (*keepBeforeStart)();
};

struct DeviceBackend {
    // 0 when the backend has a default output device. argument is what
    // followed the backend's name in DOVIMAR_AUDIO (the path of "wav:PATH").
    DeviceStatus (*openDefaultOutput)(const char* argument);
    double (*defaultSampleRate)();          // frames per second
    // Opens and starts the stream at sampleRate on the first call; later calls
    // find it running and succeed.
    DeviceStatus (*start)(double sampleRate);
    // Test hooks, null in real backends: a non-zero status makes the operation
    // fail; the format hook may change what the format query reports.
    DeviceStatus (*injectedFailure)(DeviceOperation operation);
    void (*reviseFormat)(StreamFormat* format);
    // Null for a backend whose output never goes away.
    const DeviceRecovery* recovery;
};

const DeviceBackend& portAudioBackend();
const DeviceBackend& noneBackend();
const DeviceBackend& wavBackend();
const DeviceBackend& jackBackend();
const DeviceBackend& steppedBackend();

// Puts backend in place before the first operation, instead of the one
// DOVIMAR_AUDIO names. False when the layer has already chosen another.
bool deviceUseBackend(const DeviceBackend& backend);

// The backend DOVIMAR_AUDIO names; argument receives the text after "wav:".
// Unknown values name no backend (null).
const DeviceBackend* backendNamed(const char* choice, const char** argument);
