// SPDX-License-Identifier: GPL-3.0-or-later
// The thin wrapper over liblo's message functions: liblo checks every
// length, padding and type tag of a packet, and builds the replies.
#include "input/osc_message.h"

#include <lo/lo.h>

#include <cstdlib>
#include <cstring>

bool readOscPacket(const uint8_t* data, size_t size, OscMessage* message, std::string* why)
{
    // The 8 bytes compared include the terminating NUL of "#bundle".
    if (size >= 8 && memcmp(data, "#bundle", 8) == 0) {
        *why = "bundles are not taken";
        return false;
    }
    // liblo reads the packet where it lies but is not declared so: a copy
    // keeps the caller's buffer its own.
    std::vector<uint8_t> copy(data, data + size);
    int result = 0;
    // On failure, result holds liblo's error code, which is turned into a reason below.
    lo_message parsed = lo_message_deserialise(copy.data(), copy.size(), &result);
    if (parsed == nullptr) {
        *why = std::string("malformed packet: ") + (result == LO_ESIZE ? "wrong length" :
                                                   result == LO_EINVALIDPATH ? "bad address" :
                                                   result == LO_ENOTYPE ? "no type tags" :
                                                   result == LO_EINVALIDTYPE || result == LO_EBADTYPE ? "bad type tag" :
                                                   result == LO_EINVALIDARG ? "bad argument" :
                                                   result == LO_EPAD ? "bad padding" : "unreadable");
        return false;
    }
    // The address is the packet's first string, which liblo has already checked is terminated;
    // std::string copies it before the buffer is freed.
    message->path = reinterpret_cast<const char*>(copy.data());
    message->arguments.clear();
    // One type character per argument, indexed as the arguments are.
    const char* types = lo_message_get_types(parsed);
    lo_arg** values = lo_message_get_argv(parsed);
    const int count = lo_message_get_argc(parsed);
    for (int k = 0; k < count; k++) {
        // An argument lies on a 4-byte boundary of the packet, not on the
        // 8 bytes lo_arg asks for: copied out, not read through the union.
        const void* value = values[k];
        // Types not read here, such as blobs, keep number 0 and empty text.
        OscArgument argument{types[k], 0, {}};
        int32_t whole;
        int64_t wide;
        float single;
        double twice;
        switch (types[k]) {
        case LO_INT32: memcpy(&whole, value, sizeof whole); argument.number = whole; break;
        // A 64-bit integer above 2^53 loses precision as a double.
        case LO_INT64: memcpy(&wide, value, sizeof wide); argument.number = static_cast<double>(wide); break;
        case LO_FLOAT: memcpy(&single, value, sizeof single); argument.number = single; break;
        case LO_DOUBLE: memcpy(&twice, value, sizeof twice); argument.number = twice; break;
        case LO_TRUE: argument.number = 1; break;
        case LO_FALSE: argument.number = 0; break;
        case LO_STRING:
        case LO_SYMBOL: argument.text = static_cast<const char*>(value); break;
        default: break;
        }
        message->arguments.push_back(std::move(argument));
    }
    lo_message_free(parsed);
    return true;
}

std::vector<uint8_t> oscPacket(const OscMessage& message)
{
    lo_message built = lo_message_new();
    for (const OscArgument& argument : message.arguments) {
        // Only i and f are written as numbers; any other tag is written as a string holding the
        // argument's text.
        if (argument.type == LO_INT32)
            lo_message_add_int32(built, static_cast<int32_t>(argument.number));
        else if (argument.type == LO_FLOAT)
            lo_message_add_float(built, static_cast<float>(argument.number));
        else
            lo_message_add_string(built, argument.text.c_str());
    }
    // Asking for the length first makes the buffer exactly the message's size.
    size_t size = lo_message_length(built, message.path.c_str());
    std::vector<uint8_t> packet(size);
    lo_message_serialise(built, message.path.c_str(), packet.data(), &size);
    lo_message_free(built);
    // Trimmed to the length serialise reports.
    packet.resize(size);
    return packet;
}

bool oscUrlParts(const char* url, std::string* host, std::string* port)
{
    // Only osc.udp URLs are taken.
    if (lo_url_get_protocol_id(url) != LO_UDP)
        return false;
    char* hostPart = lo_url_get_hostname(url);
    char* portPart = lo_url_get_port(url);
    // Both the host and the port must be present and non-empty.
    const bool whole = hostPart != nullptr && portPart != nullptr && *hostPart != '\0' && *portPart != '\0';
    if (whole) {
        *host = hostPart;
        *port = portPart;
    }
    // liblo returns these strings allocated; free on a null pointer does nothing.
    free(hostPart);
    free(portPart);
    return whole;
}
