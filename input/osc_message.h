// SPDX-License-Identifier: GPL-3.0-or-later
// OSC messages as plain values, read from and written to their wire form by
// liblo (the only file that includes its headers is osc_message.cpp). Any
// thread: nothing here is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One argument: its OSC type tag, and its value where it has one Dovimar
// reads (numbers i, h, f, d and the true and false tags T, F as number;
// strings s, S as text).
struct OscArgument {
    char type;
    double number = 0;
    std::string text;
};

struct OscMessage {
    std::string path;
    std::vector<OscArgument> arguments;
};

// A packet read as one message: false, with why (liblo's reason, or that it
// is a bundle), for anything else.
bool readOscPacket(const uint8_t* data, size_t size, OscMessage* message, std::string* why);

// The wire form of a message whose arguments are of types i, f, s (number
// or text as the type says).
std::vector<uint8_t> oscPacket(const OscMessage& message);

// An OSC URL's parts ("osc.udp://127.0.0.1:9001/"): false unless it names
// UDP, a host and a port.
bool oscUrlParts(const char* url, std::string* host, std::string* port);
