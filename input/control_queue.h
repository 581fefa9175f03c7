// SPDX-License-Identifier: GPL-3.0-or-later
// Requests from other threads (the OSC server; later MIDI and a session
// manager) for the main thread, which alone changes the shared state. Any
// number of threads push, without a lock and never waiting; the main thread
// takes them all as soon as it is woken through an eventfd that the idle
// handler waits on beside the X connection, not at the next frame.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

// Requests waiting at most: a burst beyond it is refused, not waited for.
constexpr int kControlQueueSlots = 256;   // a power of two
constexpr int kControlTextChars = 256;    // an address or a URL, with its end

// One request: what to run on the main thread and what it needs. A producer
// fills what its `run` reads.
struct ControlRequest {
    void (*run)(const ControlRequest& request);
    int action;                       // row of actionRows(), or -1
    int voice;                        // kEveryVoice, kSelectedVoice or an index
    int valueCount;                   // 0: a query or a trigger
    double values[2];
    char address[kControlTextChars];  // as received, for the reply
    sockaddr_storage from;            // where a reply goes; fromLength 0 for none
    socklen_t fromLength;
    sockaddr_storage to;              // a subscription's own address
    socklen_t toLength;
};

// Any thread: false, with nothing queued, when the queue is full. Wakes the
// main thread.
bool queueControlRequest(const ControlRequest& request);

// The descriptor the main thread waits on: readable while requests wait.
// Made on first use (call it on the main thread before any producer starts).
int controlWakeDescriptor();

// Main thread: runs every request waiting, then every function added below
// (which send what the requests changed). The idle handler calls it on
// every cycle, so also after every event.
void serveControlRequests();
void addControlCycle(void (*cycle)());
