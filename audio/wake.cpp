// SPDX-License-Identifier: GPL-3.0-or-later
// The supervising loops' wake word, on a futex.
#include "audio/wake.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

std::atomic<uint32_t> supervisorWakes{0};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the wake counter doubles as a futex word");

void wakeWaiters(std::atomic<uint32_t>* word)
{
    // The bump comes before the wake, so a waiter whose seen value is already stale finds the word
    // changed and returns without sleeping.
    word->fetch_add(1);
    // INT_MAX wakes every waiter; the private futex ops suffice because the word is only waited on
    // within this process.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void awaitWake(std::atomic<uint32_t>* word, uint32_t seen, long timeoutNanos)
{
    // FUTEX_WAIT takes a relative timeout, split here into seconds and nanoseconds: 1500000000
    // gives {1, 500000000}.
    timespec timeout = {timeoutNanos / 1000000000, timeoutNanos % 1000000000};
    // The kernel sleeps only while the word still equals seen; a timeout or early return is left
    // for the caller to recheck.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
}

void wakeSupervisors()
{
    wakeWaiters(&supervisorWakes);
}

void awaitSupervisorWake(uint32_t seen, long timeoutNanos)
{
    awaitWake(&supervisorWakes, seen, timeoutNanos);
}
