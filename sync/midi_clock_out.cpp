// SPDX-License-Identifier: GPL-3.0-or-later
// MIDI clock out (see midi_clock_out.h): the hook JACK's process callback
// asks for each period's clock messages.
#include "sync/midi_clock_out.h"

#include "sync/midi_clock.h"
#include "sync/sync.h"

#include <atomic>
#include <cstdio>

// The sources whose clock is Dovimar's: set by the main thread before the
// hook is, read by JACK's process thread.
static std::atomic<const TempoSource*> leadingInternal{nullptr};
static std::atomic<const TempoSource*> leadingMaster{nullptr};
static MidiClockSender sender;   // JACK's process thread

// JACK's process thread: asks the running source the way the mixer's cycle
// does, with the offset and the nudges, and never allocates, locks or waits.
static int clockOut(int64_t firstHeardMicros, double microsPerFrame, uint32_t frames, JackMidiClockByte* bytes,
                    int most)
{
    const TempoSource* source = runningTempoSourceNow();
    if (source == nullptr)
        source = leadingInternal.load(std::memory_order_relaxed);
    const bool leading = source == leadingInternal.load(std::memory_order_relaxed) ||
                         source == leadingMaster.load(std::memory_order_relaxed);
    SyncMoment first;
    if (leading)
        first = source->momentAt(firstHeardMicros + syncOffsetMicros.load(std::memory_order_relaxed) +
                                 syncNudgeMicros.load(std::memory_order_relaxed));
    return midiClockMessagesFor(&sender, first, leading, microsPerFrame, frames, bytes, most);
}

bool startMidiClockOut()
{
    if (!jackChosen()) {
        printf("Dovimar: MIDI clock goes out on the JACK client's midi_out only (DOVIMAR_AUDIO=jack)\n");
        return false;
    }
    leadingInternal.store(&tempoSource(kSyncInternal));
    leadingMaster.store(&tempoSource(kSyncJackMaster));
    setJackMidiClockHook(clockOut);
    return true;
}
