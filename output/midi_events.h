// SPDX-License-Identifier: GPL-3.0-or-later
// MIDI messages as the ports carry them: fixed records in lock-free rings
// between JACK's process callback and the main thread (output/device_jack.h),
// so that the callback copies and never parses, and the one test of what a
// channel message is, shared by the JACK and the ALSA sequencer ports.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kMidiMostBytes = 3;

struct MidiEvent {
    int64_t micros = 0;                  // CLOCK_MONOTONIC microseconds at the port
    uint8_t size = 0;
    uint8_t bytes[kMidiMostBytes] = {0, 0, 0};
};

// One whole channel message: a status byte from 0x80 to 0xEF and as many
// data bytes (below 0x80) as it takes, one for a program change or channel
// pressure, two for the rest. System messages (clock, sysex, active sensing)
// and a data byte alone are not.
inline bool midiChannelMessage(const uint8_t* bytes, size_t size)
{
    if (size == 0 || bytes[0] < 0x80 || bytes[0] >= 0xF0)
        return false;
    const uint8_t kind = bytes[0] & 0xF0;
    if (size != (kind == 0xC0 || kind == 0xD0 ? 2u : 3u))
        return false;
    for (size_t i = 1; i < size; i++)
        if (bytes[i] >= 0x80)
            return false;
    return true;
}

// A message of the MIDI clock: a pulse (0xF8, 24 to the quarter note),
// start (0xFA), continue (0xFB), stop (0xFC), or a song position (0xF2 and
// two data bytes, sixteenth notes, low seven bits first).
inline bool midiClockMessage(const uint8_t* bytes, size_t size)
{
    if (size == 1)
        return bytes[0] == 0xF8 || bytes[0] == 0xFA || bytes[0] == 0xFB || bytes[0] == 0xFC;
    return size == 3 && bytes[0] == 0xF2 && bytes[1] < 0x80 && bytes[2] < 0x80;
}
