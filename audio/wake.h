// SPDX-License-Identifier: GPL-3.0-or-later
// The word on which the playback threads' supervising loops sleep between
// passes instead of spinning: bumped whenever they should look again (the
// output callback has advanced a position to its loop end, or a decode has
// finished). Includes nothing else of Dovimar, so that every audio file can
// wake the loops without depending on the playback threads.
#pragma once

#include <atomic>
#include <cstdint>

// Written by the device's thread, decoder threads and tests; read by the
// supervising loops. Doubles as a futex word.
extern std::atomic<uint32_t> supervisorWakes;

// Bumps supervisorWakes and wakes every supervising loop waiting on it.
// Never blocks; safe on the device's thread.
void wakeSupervisors();

// Sleeps until supervisorWakes moves on from seen, or timeoutNanos pass. The
// kernel compares the word with seen atomically, so no wake-up is lost.
void awaitSupervisorWake(uint32_t seen, long timeoutNanos);

// The same on any word of the caller's: bumps it and wakes its waiters
// (never blocks), or sleeps until it moves on from seen.
void wakeWaiters(std::atomic<uint32_t>* word);
void awaitWake(std::atomic<uint32_t>* word, uint32_t seen, long timeoutNanos);
