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

static uint32_t* wakeWord()
{
    return reinterpret_cast<uint32_t*>(&supervisorWakes);
}

void wakeSupervisors()
{
    supervisorWakes.fetch_add(1);
    syscall(SYS_futex, wakeWord(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void awaitSupervisorWake(uint32_t seen, long timeoutNanos)
{
    timespec timeout = {timeoutNanos / 1000000000, timeoutNanos % 1000000000};
    syscall(SYS_futex, wakeWord(), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
}
