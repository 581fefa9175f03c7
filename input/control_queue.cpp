// SPDX-License-Identifier: GPL-3.0-or-later
// The control queue: a bounded ring of cells, each with a sequence number
// that tells whose turn it is (a producer's, at its claim, or the main
// thread's, once the producer has filled it). Producers claim a position with
// one compare-and-swap; the single consumer needs none.
#include "input/control_queue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <sys/eventfd.h>

static_assert((kControlQueueSlots & (kControlQueueSlots - 1)) == 0, "the queue's size is a power of two");

constexpr int kMostCycles = 16;   // functions run after each drain

struct Cell {
    std::atomic<size_t> sequence;
    ControlRequest request;
};

static Cell cells[kControlQueueSlots];
static std::atomic<size_t> pushPosition{0};
static size_t takePosition = 0;    // main thread only
static std::atomic<int> wakeDescriptor{-1};
static void (*cycles[kMostCycles])();
static int cycleCount = 0;

static bool cellsReady = [] {
    for (size_t i = 0; i < kControlQueueSlots; i++)
        cells[i].sequence.store(i, std::memory_order_relaxed);
    return true;
}();

int controlWakeDescriptor()
{
    (void)cellsReady;
    if (wakeDescriptor.load() < 0)
        wakeDescriptor.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    return wakeDescriptor.load();
}

bool queueControlRequest(const ControlRequest& request)
{
    size_t position = pushPosition.load(std::memory_order_relaxed);
    Cell* cell;
    for (;;) {
        cell = &cells[position & (kControlQueueSlots - 1)];
        const size_t sequence = cell->sequence.load(std::memory_order_acquire);
        const auto lead = static_cast<ptrdiff_t>(sequence - position);
        if (lead == 0) {
            if (pushPosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                break;
        } else if (lead < 0) {
            return false;   // the consumer has not taken this cell's last request
        } else {
            position = pushPosition.load(std::memory_order_relaxed);
        }
    }
    cell->request = request;
    cell->sequence.store(position + 1, std::memory_order_release);
    const int descriptor = wakeDescriptor.load();
    if (descriptor >= 0)
        eventfd_write(descriptor, 1);
    return true;
}

// The next request, once its producer has filled it.
static bool takeControlRequest(ControlRequest* request)
{
    Cell* cell = &cells[takePosition & (kControlQueueSlots - 1)];
    if (cell->sequence.load(std::memory_order_acquire) != takePosition + 1)
        return false;
    *request = cell->request;
    cell->sequence.store(takePosition + kControlQueueSlots, std::memory_order_release);
    takePosition++;
    return true;
}

void addControlCycle(void (*cycle)())
{
    for (int i = 0; i < cycleCount; i++)
        if (cycles[i] == cycle)
            return;
    // A cycle left out would silently stop what it sends: a fault of the
    // program, not of its input.
    if (cycleCount == kMostCycles) {
        fprintf(stderr, "dovimar: more than %d control cycles\n", kMostCycles);
        abort();
    }
    cycles[cycleCount++] = cycle;
}

void serveControlRequests()
{
    // The count is cleared before the queue is read, so that a request
    // pushed meanwhile wakes the next wait.
    const int descriptor = wakeDescriptor.load();
    if (descriptor >= 0) {
        eventfd_t count;
        eventfd_read(descriptor, &count);
    }
    // At most one queue's worth per call: a producer that never stops cannot
    // hold the main thread here.
    ControlRequest request;
    for (int k = 0; k < kControlQueueSlots && takeControlRequest(&request); k++)
        request.run(request);
    for (int i = 0; i < cycleCount; i++)
        cycles[i]();
}
