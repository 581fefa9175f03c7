// SPDX-License-Identifier: GPL-3.0-or-later
// OSC: the port and its thread, the reading of a packet against the action
// table, the main thread's side of each request, and the subscriptions.
//
// liblo's own server binds every address of the computer whatever it is
// asked, so the socket is ours, bound to the one address asked for; liblo
// reads and writes the messages (input/osc_message.h).
#include "input/osc.h"

#include "core/state.h"
#include "input/actions.h"
#include "input/midi_bindings.h"
#include "input/osc_message.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifndef DOVIMAR_VERSION
#define DOVIMAR_VERSION "unknown"
#endif

// Every address must begin with this; readRequest strips it before matching, and publishValue puts
// it back in front of each published name.
constexpr const char* kPrefix = "/dovimar/";
constexpr const char* kVoicePrefix = "voice/";
// voiceAddress reads at most six digits, so the index stays far below int overflow; in
// "voice/1234567/on" the seventh digit is where '/' should be, and the address is refused as
// unknown.
constexpr int kMostIndexDigits = 6;

// startOsc takes this from getsockname, so a requested port of 0 shows the port the system chose.
int oscPort = 0;
bool oscOpenBeyondLoopback = false;
static int oscSocket = -1;   // written once before the server's thread starts

// MSG_DONTWAIT keeps both callers from blocking: the main thread sending replies and
// subscriptions, and the server's thread sending error replies.
static void sendOnSocket(const sockaddr_storage& to, socklen_t length, const std::vector<uint8_t>& packet)
{
    // A reply that cannot go (the sender gone, a full buffer) is dropped, as
    // UDP drops it anyway.
    sendto(oscSocket, packet.data(), packet.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), length);
}

// Tests can point this elsewhere to record packets instead of sending them.
void (*oscSend)(const sockaddr_storage&, socklen_t, const std::vector<uint8_t>&) = sendOnSocket;

static OscArgument text(const std::string& value)
{
    // A string argument; its number field is unused.
    return {'s', 0, value};
}

static std::vector<uint8_t> errorPacket(const std::string& address, const std::string& why)
{
    // The error carries the failed address and the reason as two strings; the address is empty
    // when the packet could not be read that far.
    return oscPacket({"/dovimar/error", {text(address), text(why)}});
}

static void reply(const ControlRequest& request, const OscMessage& message)
{
    // A fromLength of 0 means there is no sender to answer, so nothing is sent.
    if (request.fromLength > 0)
        oscSend(request.from, request.fromLength, oscPacket(message));
}

static void replyError(const ControlRequest& request, const char* why)
{
    if (request.fromLength > 0)
        oscSend(request.from, request.fromLength, errorPacket(request.address, why));
}

static bool isLoopback(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
    if (address.ss_family == AF_INET6) {
        const in6_addr& six = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&six))
            return true;
        // For ::ffff:a.b.c.d, byte 12 is a, the first byte of the embedded IPv4 address.
        return IN6_IS_ADDR_V4MAPPED(&six) && six.s6_addr[12] == 127;
    }
    return false;
}

// ---- The main thread's side.

// A query answers the values of every voice named; a trigger answers "ok";
// a change answers only when it fails.
static void runAddressedAction(const ControlRequest& request)
{
    // readRequest set action to this row's index.
    const ActionRow& row = actionRows()[request.action];
    // A row with no argument types is a trigger, not a value.
    const bool trigger = *row.types == '\0';
    if (request.valueCount == 0 && !trigger) {
        // Room for two values for each of kMaxOpuloids voices; being static, it is off the stack
        // and shared, which works because only the main thread runs requests.
        static double values[2 * kMaxOpuloids];
        int count = 0;
        if (const char* why = readAction(row, request.voice, values, std::size(values), &count)) {
            replyError(request, why);
            return;
        }
        OscMessage answer{request.address, {}};
        // The value types repeat for each voice: with two types and count 6, the tags used are
        // 0,1,0,1,0,1, so each voice's pair keeps its own tags.
        const size_t each = strlen(row.valueTypes);
        for (int k = 0; k < count; k++)
            answer.arguments.push_back({row.valueTypes[k % each], values[k], {}});
        reply(request, answer);
        return;
    }
    if (const char* why = runAction(row, request.voice, request.values)) {
        replyError(request, why);
        return;
    }
    // A successful change sends no reply; subscribers learn of it through publishOscChanges.
    if (trigger)
        reply(request, {request.address, {text("ok")}});
}

static void runPing(const ControlRequest& request)
{
    // Ping answers three things: the version, the open file's name or an empty string, and the
    // voice count as an int.
    reply(request, {request.address, {text(DOVIMAR_VERSION), text(filename != nullptr ? filename : ""),
                                      {'i', static_cast<double>(opuloidCount()), {}}}});
}

// The MIDI bindings, one string each, in the order midi_unbind counts them.
static void runMidiBindings(const ControlRequest& request)
{
    OscMessage answer{request.address, {}};
    for (const MidiBinding& binding : midiBindings)
        answer.arguments.push_back(text(midiBindingText(binding)));
    reply(request, answer);
}

// to is where updates go; by is the sender that subscribed.
struct Subscription {
    sockaddr_storage to;
    socklen_t toLength;
    sockaddr_storage by;   // who asked, for an unsubscribe without a URL
    socklen_t byLength;
};
// Only the main thread touches this; it holds at most kOscMostSubscriptions entries, and no two
// share the same to address.
static std::vector<Subscription> subscriptions;

static bool sameAddress(const sockaddr_storage& a, socklen_t aLength, const sockaddr_storage& b, socklen_t bLength)
{
    // This compares raw bytes, so one host written as IPv4 and as IPv4-mapped IPv6 counts as two
    // addresses.
    return aLength == bLength && memcmp(&a, &b, aLength) == 0;
}

static void runSubscribe(const ControlRequest& request)
{
    // A URL already subscribed is not added again, yet still answered "ok", and it keeps the
    // sender that first asked.
    auto same = std::find_if(subscriptions.begin(), subscriptions.end(), [&](const Subscription& s) {
        return sameAddress(s.to, s.toLength, request.to, request.toLength);
    });
    if (same == subscriptions.end()) {
        if (static_cast<int>(subscriptions.size()) >= kOscMostSubscriptions) {
            replyError(request, "too many subscriptions");
            return;
        }
        subscriptions.push_back({request.to, request.toLength, request.from, request.fromLength});
    }
    actionsApplied = publishOscChanges;   // a key's change goes out at once
    reply(request, {request.address, {text("ok")}});
}

// With a URL, that subscription; without, every one the sender made.
static void runUnsubscribe(const ControlRequest& request)
{
    std::erase_if(subscriptions, [&](const Subscription& s) {
        return request.toLength > 0 ? sameAddress(s.to, s.toLength, request.to, request.toLength)
                                    : sameAddress(s.by, s.byLength, request.from, request.fromLength);
    });
    // When the last subscription goes, the published record is reset, so the next subscribe starts
    // from a fresh baseline.
    if (subscriptions.empty())
        dropOscSubscriptions();
    reply(request, {request.address, {text("ok")}});
}

// What subscribers were last sent, one entry per value: global rows first,
// then each voice's rows.
struct Published {
    // Two values is the most any row has.
    double values[2];
    // False until a value has been read once.
    bool known;
    std::chrono::steady_clock::time_point sentAt;
};
// Indexed by (voice + 1) * rowCount + row: the first block, for voice -1, holds the global rows.
static std::vector<Published> published;
// False until one full pass after subscribing; that pass records a baseline without sending it.
static bool publishedStarted = false;

void dropOscSubscriptions()
{
    subscriptions.clear();
    published.clear();
    publishedStarted = false;
}

static void publishValue(const ActionRow& row, int voice, const double* values)
{
    char address[kControlTextChars];
    if (row.voice)
        snprintf(address, sizeof address, "%s%s%d/%s", kPrefix, kVoicePrefix, voice, row.name);
    else
        snprintf(address, sizeof address, "%s%s", kPrefix, row.name);
    OscMessage message{address, {}};
    for (int k = 0; row.valueTypes[k] != '\0'; k++)
        message.arguments.push_back({row.valueTypes[k], values[k], {}});
    const std::vector<uint8_t> packet = oscPacket(message);
    for (const Subscription& subscription : subscriptions)
        oscSend(subscription.to, subscription.toLength, packet);
}

void publishOscChanges()
{
    // With no subscribers nothing is read, and the published record stays as it is.
    if (subscriptions.empty())
        return;
    const auto rows = actionRows();
    const size_t rowCount = rows.size();
    const int voices = opuloidCount();
    // Resizing value-initialises any new entries, so known is false for voices added since the
    // last call.
    published.resize((voices + 1) * rowCount);
    const auto now = std::chrono::steady_clock::now();
    // At 30 a second the spacing is about 33 ms.
    const auto spacing = std::chrono::duration<double>(1 / kOscChangesPerSecond);
    // Voice -1 is the pass for global rows; the row.voice test skips every row of the other kind
    // on each pass.
    for (int voice = -1; voice < voices; voice++) {
        for (size_t r = 0; r < rowCount; r++) {
            const ActionRow& row = rows[r];
            if (row.read == nullptr || row.voice != (voice >= 0))
                continue;
            double values[2] = {};
            row.read(voice, values);
            Published& last = published[(voice + 1) * rowCount + r];
            const size_t count = strlen(row.valueTypes);
            const bool changed = !last.known || !std::equal(values, values + count, last.values);
            // A change inside the spacing is skipped without updating last, so a later pass still
            // sees it as different and sends it once the spacing has passed.
            if (!changed || (last.known && now - last.sentAt < spacing))
                continue;
            // The values at the first subscription are where changes start
            // from, and were not sent: the first change goes at once.
            const bool sending = last.known || publishedStarted;
            if (sending)
                publishValue(row, voice, values);
            std::copy(values, values + 2, last.values);
            last.known = true;
            // A baseline gets the zero time point, so the first real change is never held back by
            // the spacing.
            last.sentAt = sending ? now : std::chrono::steady_clock::time_point{};
        }
    }
    publishedStarted = true;
}

// ---- The server's thread.

// "voice/12/on" → 12 and "on"; false for an index that is not one.
static bool voiceAddress(const char* rest, int* voice, std::string* name, const char** why)
{
    const char* at = rest;
    const bool negative = *at == '-';
    if (negative)
        at++;
    int digits = 0, value = 0;
    // "12/on" gives value 12 and leaves at on '/'.
    while (*at >= '0' && *at <= '9' && digits < kMostIndexDigits) {
        value = value * 10 + (*at - '0');
        at++;
        digits++;
    }
    if (digits == 0 || *at != '/') {
        *why = "unknown address";
        return false;
    }
    *voice = negative ? -value : value;
    // A negative index is only allowed as one of the two special voice selectors.
    if (negative && *voice != kEveryVoice && *voice != kSelectedVoice) {
        *why = "bad voice index: -1 means every voice, -3 the selected one";
        return false;
    }
    // Only the fixed upper bound is checked here, not how many voices exist now.
    if (*voice >= kMaxOpuloids) {
        *why = "index out of range";
        return false;
    }
    *name = at + 1;
    return true;
}

static bool numeric(char type)
{
    // The T and F tags count as numbers; readOscPacket gives them 1 and 0.
    return strchr("ihfdTF", type) != nullptr;
}

// A subscription's URL resolved to an address the socket can send to.
static const char* subscriptionAddress(const std::string& url, ControlRequest* request)
{
    std::string host, port;
    if (!oscUrlParts(url.c_str(), &host, &port))
        return "not an osc.udp:// URL with a host and a port";
    // Numbers only, never a name server's answer, which the thread would
    // wait for: "localhost" is the one name taken.
    if (host == "localhost")
        host = request->from.ss_family == AF_INET6 ? "::1" : "127.0.0.1";
    addrinfo hints{};
    // The URL must use the same address family as the sender, so the socket can send to it.
    hints.ai_family = request->from.ss_family;
    hints.ai_socktype = SOCK_DGRAM;
    // Only numeric hosts and ports are accepted, so no lookup can block the server's thread.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
        return "the URL's host is not a numeric address or localhost";
    // Only the first result is used.
    memcpy(&request->to, found->ai_addr, found->ai_addrlen);
    request->toLength = found->ai_addrlen;
    freeaddrinfo(found);
    // A subscription sends to whatever address it names: on a port open to
    // loopback alone, only to this computer, so that no one can make
    // Dovimar send its stream at another machine.
    if (!oscOpenBeyondLoopback && !isLoopback(request->to))
        return "subscriptions go to this computer only (--osc-host opens more)";
    return nullptr;
}

static const char* readRequest(const OscMessage& message, ControlRequest* request)
{
    const std::string& path = message.path;
    const auto& arguments = message.arguments;
    if (path.compare(0, strlen(kPrefix), kPrefix) != 0)
        return "unknown address";
    const std::string rest = path.substr(strlen(kPrefix));
    if (rest == "ping") {
        request->run = runPing;
        // run is set even when an error is returned; the caller then discards the request.
        return arguments.empty() ? nullptr : "takes no arguments";
    }
    if (rest == "midi_bindings") {
        request->run = runMidiBindings;
        return arguments.empty() ? nullptr : "takes no arguments";
    }
    if (rest == "subscribe" || rest == "unsubscribe") {
        request->run = rest == "subscribe" ? runSubscribe : runUnsubscribe;
        // With no URL, toLength stays 0, so runUnsubscribe matches on the sender instead.
        if (arguments.empty() && rest == "unsubscribe")
            return nullptr;
        if (arguments.size() != 1 || (arguments[0].type != 's' && arguments[0].type != 'S'))
            return "wrong types: takes s (an osc.udp:// URL)";
        return subscriptionAddress(arguments[0].text, request);
    }
    std::string name = rest;
    // Global rows run with voice 0.
    request->voice = 0;
    const bool voice = rest.compare(0, strlen(kVoicePrefix), kVoicePrefix) == 0;
    if (voice) {
        const char* why = nullptr;
        if (!voiceAddress(rest.c_str() + strlen(kVoicePrefix), &request->voice, &name, &why))
            return why;
    }
    // The voice flag picks between a global row and a voice row with the same name.
    const ActionRow* row = actionNamed(name.c_str(), voice);
    if (row == nullptr)
        return "unknown address";
    request->run = runAddressedAction;
    // The row's index is found by pointer subtraction, which needs actionRows to return the same
    // contiguous storage on every call.
    request->action = static_cast<int>(row - actionRows().data());
    const size_t wanted = strlen(row->types);
    if (arguments.empty())
        return nullptr;   // a query, or a trigger
    if (wanted == 0)
        return "takes no arguments";
    // The argument count must match exactly and every argument must be numeric; a string in place
    // of a number is refused.
    if (arguments.size() != wanted || !std::all_of(arguments.begin(), arguments.end(),
                                                   [](const OscArgument& a) { return numeric(a.type); }))
        return wanted == 1 ? "wrong types: takes one number" : "wrong types: takes two numbers";
    request->valueCount = static_cast<int>(wanted);
    for (size_t k = 0; k < wanted; k++)
        request->values[k] = arguments[k].number;
    // Any reason the row's range check gives becomes the error reply.
    return checkActionValues(*row, request->values, request->valueCount);
}

bool oscRequestFromPacket(const uint8_t* data, size_t size, const sockaddr_storage& from, socklen_t fromLength,
                          ControlRequest* request, std::vector<uint8_t>* errorReply)
{
    *request = ControlRequest{};
    // -1 until readRequest finds an action row.
    request->action = -1;
    request->from = from;
    request->fromLength = fromLength;
    // With MSG_TRUNC, size is the packet's real length, not what fit in the buffer, so an
    // oversized packet is refused here before anything reads it.
    if (size > kOscMostBytes) {
        *errorReply = errorPacket("", "packet too large");
        return false;
    }
    OscMessage message;
    std::string why;
    if (!readOscPacket(data, size, &message, &why)) {
        *errorReply = errorPacket("", why);
        return false;
    }
    // The path must fit in request->address with its terminator; the error reply echoes it cut to
    // fit.
    if (message.path.size() >= kControlTextChars) {
        *errorReply = errorPacket(message.path.substr(0, kControlTextChars - 1), "address too long");
        return false;
    }
    snprintf(request->address, sizeof request->address, "%s", message.path.c_str());
    if (const char* refused = readRequest(message, request)) {
        *errorReply = errorPacket(message.path, refused);
        return false;
    }
    return true;
}

static void serve()
{
    // One byte more than kOscMostBytes; static because only this thread uses it.
    static uint8_t packet[kOscMostBytes + 1];
    for (;;) {
        // Reset on every pass, since recvfrom overwrites fromLength.
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC: the packet's whole length, so that one too large is told apart.
        const ssize_t size = recvfrom(oscSocket, packet, sizeof packet, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                                      &fromLength);
        if (size < 0) {
            // On UDP, ECONNREFUSED can report an ICMP error from an earlier send, so the thread
            // keeps serving.
            if (errno == EINTR || errno == ECONNREFUSED)
                continue;
            printf("OSC: the port stopped: %s\n", strerror(errno));
            return;
        }
        ControlRequest request;
        std::vector<uint8_t> errorReply;
        // Bad packets and a full queue are answered from this thread at once; only requests that
        // are accepted reach the main thread.
        if (!oscRequestFromPacket(packet, static_cast<size_t>(size), from, fromLength, &request, &errorReply))
            oscSend(from, fromLength, errorReply);
        else if (!queueControlRequest(request))
            oscSend(from, fromLength, errorPacket(request.address, "busy: too many requests waiting"));
    }
}

static std::string addressText(const sockaddr_storage& address)
{
    // The host stays "?" if inet_ntop fails.
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address.ss_family == AF_INET) {
        const auto& four = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &four.sin_addr, host, sizeof host);
        port = ntohs(four.sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    // Any family other than AF_INET is read as IPv6; this is only called on the bound socket's
    // address.
    const auto& six = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &six.sin6_addr, host, sizeof host);
    port = ntohs(six.sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool startOsc(const char* host, int port)
{
    if (host == nullptr)
        host = "127.0.0.1";
    const std::string portText = std::to_string(port);
    addrinfo hints{};
    // AF_UNSPEC lets host be an IPv4 or IPv6 address or a name; only the first result is bound.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const int looked = getaddrinfo(host, portText.c_str(), &hints, &found);
    if (looked != 0) {
        printf("OSC: cannot listen on %s: %s\n", host, gai_strerror(looked));
        return false;
    }
    const int descriptor = socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0 || bind(descriptor, found->ai_addr, found->ai_addrlen) != 0) {
        printf("OSC: cannot listen on %s port %d: %s\n", host, port, strerror(errno));
        if (descriptor >= 0)
            close(descriptor);
        freeaddrinfo(found);
        return false;
    }
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    // getsockname reports the actual port when 0 was asked for, and the exact address bound.
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    oscSocket = descriptor;
    oscOpenBeyondLoopback = !isLoopback(bound);
    oscPort = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                               : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
    controlWakeDescriptor();
    // Registers publishOscChanges to run after the control queue is drained.
    addControlCycle(publishOscChanges);
    // oscSocket is already set when the thread starts; the thread runs until recvfrom fails.
    std::thread(serve).detach();
    printf("OSC: listening on %s\n", addressText(bound).c_str());
    return true;
}
