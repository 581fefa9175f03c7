// SPDX-License-Identifier: GPL-3.0-or-later
// Remote control by OSC over UDP: every row of the action table
// (input/actions.h) as an address, /dovimar/<name> or
// /dovimar/voice/N/<name>, plus ping, subscribe and unsubscribe (docs/osc.md
// lists them). The server's thread reads each packet, checks it against the
// table and either queues a request (input/control_queue.h) or answers an
// error at once; the main thread runs the request and replies. Subscribers
// get every change of a value, at most kOscChangesPerSecond a second each.
#pragma once

#include "input/control_queue.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kOscMostBytes = 2048;      // a larger packet is refused
constexpr double kOscChangesPerSecond = 30; // per value and subscriber
constexpr int kOscMostSubscriptions = 8;

// The port OSC listens on, 0 while it does not (main thread: set at start,
// read by the overlay).
extern int oscPort;

// Opens the UDP port on host (127.0.0.1 when null; a port of 0 takes any
// free one) and starts the server's thread; prints "OSC: listening on
// HOST:PORT", or why it cannot, and the program runs on without. Main
// thread, before the event loop.
bool startOsc(const char* host, int port);

// ---- The parts, for tests without a socket.

// The server's thread: a packet from a sender read into a request to queue
// (true), or into an error reply to send back at once (false). Touches no
// shared state.
bool oscRequestFromPacket(const uint8_t* data, size_t size, const sockaddr_storage& from, socklen_t fromLength,
                          ControlRequest* request, std::vector<uint8_t>* errorReply);
// Where replies and subscriptions' messages go: the server's socket, or a
// test's recorder.
extern void (*oscSend)(const sockaddr_storage& to, socklen_t length, const std::vector<uint8_t>& packet);
// Whether subscriptions may name an address off this computer: only when
// the port was opened beyond loopback.
extern bool oscOpenBeyondLoopback;
// Main thread: sends what changed since the last call to every subscriber
// (run after every drain of the control queue).
void publishOscChanges();
void dropOscSubscriptions();
