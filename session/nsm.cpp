// SPDX-License-Identifier: GPL-3.0-or-later
// The session manager's client (see nsm.h): the socket and its thread, the
// main thread's side of each message, the save, and the dirty state.
//
// Only the manager may drive this client: a packet from any other address or
// port is dropped unread, as a peer named by NSM_URL and left unchecked would
// let anyone who can reach the socket save, show or open the session.
#include "session/nsm.h"

#include "core/state.h"
#include "input/control_queue.h"
#include "input/midi_bindings.h"
#include "input/osc_message.h"
#include "output/device_jack.h"
#include "session/midi_map_file.h"
#include "sync/jack_source.h"
#include "session/session_keeping.h"
#include "session/session_state.h"
#include "session/session_store.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The protocol's error codes that Dovimar answers with.
constexpr int kNsmErrorGeneral = -1;
constexpr int kNsmErrorNotNow = -8;
constexpr int kNsmErrorBadProject = -9;
constexpr int kNsmErrorCreateFailed = -10;
// A status message's priority, 0 to 3 (3 the most important).
constexpr int kNsmMessagePriority = 2;
// A packet larger than this is dropped: an open's folder path is at most
// PATH_MAX bytes, and the rest of any message is small.
constexpr size_t kNsmMostBytes = 16384;
constexpr const char* kDemoSoundName = "demo.wav";
constexpr const char* kInstalledDataFolder = "../share/dovimar";
constexpr const char* kWindowFormat = "dovimar-window";
constexpr int kWindowFormatVersion = 1;

void (*showWindowHook)(bool shown) = nullptr;

// ---- Written once before the socket's thread starts, then read by both threads.
static int nsmSocket = -1;
static sockaddr_storage serverAddress;
static socklen_t serverLength = 0;
static bool serverOnLoopback = false;

// ---- Shared by the socket's thread (pushes) and the main thread (takes),
// one message per request queued.
static std::mutex arrivedLock;
static std::deque<OscMessage> arrived;

// ---- Main thread only.
static bool announceAnswered = false;
static bool startFailed = false;
static bool openTaken = false;
static NsmStart* taking = nullptr;            // where the open puts what it found, during joinNsmSession
static bool windowReady = false;
static bool windowShown = false;
static SoundKey soundKey;
static std::string soundPath;
static std::optional<Session> openedSession;  // the session of the folder, while its restore runs
static std::optional<Session> savedState;     // the state as saved (or opened), savedAt left empty
static std::string savedMap;                  // the MIDI map as saved (or opened), as its file holds it
static bool dirty = false;
static Clock::time_point nextDirtyCheck;

static OscArgument text(const std::string& value)
{
    return {'s', 0, value};
}

static OscArgument whole(int value)
{
    return {'i', static_cast<double>(value), {}};
}

// Any thread: the socket sends whole datagrams, so the two threads' sends
// never mix. One that cannot go is dropped, as UDP would drop it.
static void sendToServer(const OscMessage& message)
{
    const std::vector<uint8_t> packet = oscPacket(message);
    sendto(nsmSocket, packet.data(), packet.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&serverAddress),
           serverLength);
}

static void reply(const char* path, const std::string& message)
{
    sendToServer({"/reply", {text(path), text(message)}});
}

static void replyError(const char* path, int code, const std::string& message)
{
    sendToServer({"/error", {text(path), whole(code), text(message)}});
}

static bool isLoopback(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
    if (address.ss_family == AF_INET6) {
        const in6_addr& six = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&six) || (IN6_IS_ADDR_V4MAPPED(&six) && six.s6_addr[12] == 127);
    }
    return false;
}

static uint16_t portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

// Socket's thread: whether a packet came from the manager. On this computer
// the port tells it: the manager's replies may leave from another loopback
// address than the one its URL names (a host name that resolves to
// 127.0.1.1, a reply sent from 127.0.0.1), and only the manager holds its
// port. Elsewhere the address must match too.
static bool fromServer(const sockaddr_storage& from)
{
    if (from.ss_family != serverAddress.ss_family || portOf(from) != portOf(serverAddress))
        return false;
    if (serverOnLoopback)
        return isLoopback(from);
    if (from.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(serverAddress).sin_addr.s_addr;
    return memcmp(&reinterpret_cast<const sockaddr_in6&>(from).sin6_addr,
                  &reinterpret_cast<const sockaddr_in6&>(serverAddress).sin6_addr, sizeof(in6_addr)) == 0;
}

// ---- The main thread's side of each message.

static bool hasTexts(const OscMessage& message, size_t count)
{
    if (message.arguments.size() < count)
        return false;
    for (size_t k = 0; k < count; k++)
        if (message.arguments[k].type != 's' && message.arguments[k].type != 'S')
            return false;
    return true;
}

// The window's state kept in the folder: shown or not; false when there is
// none or it cannot be trusted (with a line).
static bool readWindowShown(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        return false;
    std::stringstream whole;
    whole << file.rdbuf();
    const nlohmann::json read = nlohmann::json::parse(whole.str(), nullptr, false);
    if (read.is_object() && read.value("format", "") == kWindowFormat && read.contains("version") &&
        read["version"].is_number_integer() && read["version"].get<int>() == kWindowFormatVersion &&
        read.contains("shown") && read["shown"].is_boolean())
        return read["shown"].get<bool>();
    printf("Dovimar: %s cannot be read; the window starts hidden\n", path.c_str());
    return false;
}

static std::string windowJson(bool shown)
{
    nlohmann::json written = {{"format", kWindowFormat}, {"version", kWindowFormatVersion}, {"shown", shown}};
    return written.dump(2) + "\n";
}

// The session kept in the folder, when it is for this sound file.
static void takeFolderSession(const std::string& file, NsmStart* start)
{
    Session saved;
    std::string why;
    switch (readSessionFile(file, &saved, &why)) {
    case SessionRead::missing:
        return;
    case SessionRead::refused: {
        std::string asideWhy;
        const std::string aside = setSessionAside(file, &asideWhy);
        if (aside.empty())
            printf("Dovimar: session %s cannot be read (%s); not restored: %s\n", file.c_str(), why.c_str(),
                   asideWhy.c_str());
        else
            printf("Dovimar: session %s cannot be read (%s); kept aside as %s\n", file.c_str(), why.c_str(),
                   aside.c_str());
        return;
    }
    case SessionRead::read:
        break;
    }
    if (!(saved.sound == soundKey)) {
        printf("Dovimar: session %s is for another sound file than %s; not restored\n", file.c_str(),
               soundPath.c_str());
        return;
    }
    start->restore = true;
    start->session = saved;
    openedSession = saved;
}

// /nsm/client/open s:folder s:display_name s:client_id. The reply waits for
// the window (nsmWindowReady); a refusal goes at once and ends the start.
static void takeOpen(const OscMessage& message)
{
    constexpr const char* kPath = "/nsm/client/open";
    if (!hasTexts(message, 3))
        return;
    if (openTaken) {
        replyError(kPath, kNsmErrorNotNow, "Dovimar opens one session a run; start it again for another");
        return;
    }
    std::error_code error;
    const fs::path asked = message.arguments[0].text;
    fs::create_directories(asked, error);
    std::string folder = error ? "" : fs::absolute(asked, error).lexically_normal().string();
    if (error || folder.empty()) {
        const std::string why = "cannot make the folder " + asked.string() + ": " + error.message();
        printf("Dovimar: %s\n", why.c_str());
        replyError(kPath, kNsmErrorCreateFailed, why);
        startFailed = true;
        return;
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    managedFolder = folder;
    setJackClientName(message.arguments[2].text);
    setJackTransportClientName(message.arguments[2].text);

    NsmStart* start = taking;
    start->sound = folderSoundFile(folder);
    start->demo = start->sound.empty();
    if (start->demo)
        start->sound = demoSoundPath();
    std::string why;
    if (start->sound.empty() || !soundKeyOf(start->sound, &soundKey, &why)) {
        if (start->sound.empty())
            why = "no sound." + std::string("<ext> in ") + folder + " and no demo sound installed";
        printf("Dovimar: %s\n", why.c_str());
        replyError(kPath, kNsmErrorBadProject, why);
        startFailed = true;
        return;
    }
    soundPath = start->sound;
    takeFolderSession(folder + "/" + kNsmSessionFile, start);
    windowShown = readWindowShown(folder + "/" + kNsmWindowFile);
    printf("NSM: session \"%s\" in %s, JACK client %s, sound %s\n", message.arguments[1].text.c_str(),
           folder.c_str(), message.arguments[2].text.c_str(), soundPath.c_str());
    openTaken = true;
}

static void setWindowShown(bool shown)
{
    windowShown = shown;
    if (windowReady && showWindowHook != nullptr)
        showWindowHook(shown);
    sendToServer({shown ? "/nsm/client/gui_is_shown" : "/nsm/client/gui_is_hidden", {}});
}

static void sendDirty(bool nowDirty)
{
    if (nowDirty == dirty)
        return;
    dirty = nowDirty;
    sendToServer({dirty ? "/nsm/client/is_dirty" : "/nsm/client/is_clean", {}});
}

// /nsm/client/save: the state as it stands into the folder, atomically, with
// the MIDI map, and whether the window is shown. While a restore is still being put in, the
// session as opened is what there is to keep.
static void save()
{
    constexpr const char* kPath = "/nsm/client/save";
    if (!windowReady) {
        replyError(kPath, kNsmErrorNotNow, "the session is still being opened");
        return;
    }
    Session session = sessionRestorePending() && openedSession ? *openedSession
                                                                : captureSession(soundKey, soundPath);
    session.savedAt = sessionClock();
    const std::string map = midiMapToJson(midiBindings);
    std::string why;
    if (!writeSessionFile(managedFolder + "/" + kNsmSessionFile, session, &why) ||
        !writeFileAtomically(midiMapPath(), map, &why) ||
        !writeFileAtomically(managedFolder + "/" + kNsmWindowFile, windowJson(windowShown), &why)) {
        printf("Dovimar: session not saved: %s\n", why.c_str());
        replyError(kPath, kNsmErrorGeneral, "not saved: " + why);
        return;
    }
    session.savedAt.clear();
    savedState = session;
    savedMap = map;
    sendDirty(false);
    reply(kPath, "Saved");
}

static void runMessage(const OscMessage& message)
{
    const std::string& path = message.path;
    if ((path == "/reply" || path == "/error") && hasTexts(message, 1) &&
        message.arguments[0].text == "/nsm/server/announce") {
        if (announceAnswered)
            return;
        announceAnswered = true;
        if (path == "/error") {
            const OscArgument* why = message.arguments.size() >= 3 ? &message.arguments[2] : nullptr;
            printf("Dovimar: the session manager refused Dovimar: %s\n", why != nullptr ? why->text.c_str() : "");
            startFailed = true;
        }
    } else if (path == "/nsm/client/open") {
        if (taking != nullptr)
            takeOpen(message);
    } else if (path == "/nsm/client/save") {
        save();
    } else if (path == "/nsm/client/show_optional_gui" || path == "/nsm/client/hide_optional_gui") {
        setWindowShown(path == "/nsm/client/show_optional_gui");
    }
    // Anything else (session_is_loaded among them) asks nothing of Dovimar.
}

static void runArrived(const ControlRequest&)
{
    OscMessage message;
    {
        std::lock_guard<std::mutex> hold(arrivedLock);
        if (arrived.empty())
            return;
        message = std::move(arrived.front());
        arrived.pop_front();
    }
    runMessage(message);
}

// The state as a person made it: the shared tempo that follows the file (its
// beats found after the open) is no change of theirs.
static Session asMade(Session session)
{
    if (!session.syncTempoChosen)
        session.syncTempo = 0;
    return session;
}

// Main thread, after every drain of the control queue: is_dirty or is_clean
// whenever the state comes to differ from the one saved, or to match it again.
// The state as first taken (a restore put in whole) is the saved one until a
// save.
static void trackDirty()
{
    if (!windowReady || totalFrames == 0 || sessionRestorePending())
        return;
    const Clock::time_point now = Clock::now();
    if (now < nextDirtyCheck)
        return;
    nextDirtyCheck = now + std::chrono::milliseconds(kNsmDirtyCheckMillis);
    const Session state = captureSession(soundKey, soundPath);
    const std::string map = midiMapToJson(midiBindings);
    openedSession.reset();
    if (!savedState) {
        savedState = state;
        savedMap = map;
        return;
    }
    sendDirty(!(asMade(state) == asMade(*savedState)) || map != savedMap);
}

// ---- The socket's thread: reads, checks the sender, queues.

static void serveSocket()
{
    std::vector<uint8_t> packet(kNsmMostBytes);
    for (;;) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = recvfrom(nsmSocket, packet.data(), packet.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            printf("Dovimar: the session manager's socket failed: %s\n", strerror(errno));
            return;
        }
        if (static_cast<size_t>(got) > packet.size() || !fromServer(from))
            continue;
        OscMessage message;
        std::string why;
        if (!readOscPacket(packet.data(), static_cast<size_t>(got), &message, &why))
            continue;
        ControlRequest request{};
        request.run = runArrived;
        request.action = -1;
        std::lock_guard<std::mutex> hold(arrivedLock);
        arrived.push_back(std::move(message));
        if (!queueControlRequest(request))
            arrived.pop_back();   // a full queue: the manager asks again or times out
    }
}

// The manager's address from its URL, and a socket bound to loopback when the
// manager is there, to any address when it is on another computer.
static bool openSocket(const char* url)
{
    std::string host, port;
    if (!oscUrlParts(url, &host, &port)) {
        printf("Dovimar: NSM_URL \"%s\" is not an osc.udp:// URL with a host and a port\n", url);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0 || found == nullptr) {
        printf("Dovimar: NSM_URL \"%s\": %s\n", url, gai_strerror(resolved));
        return false;
    }
    memcpy(&serverAddress, found->ai_addr, found->ai_addrlen);
    serverLength = found->ai_addrlen;
    freeaddrinfo(found);
    serverOnLoopback = isLoopback(serverAddress);

    sockaddr_storage local{};
    socklen_t localLength;
    if (serverAddress.ss_family == AF_INET) {
        sockaddr_in& four = reinterpret_cast<sockaddr_in&>(local);
        four.sin_family = AF_INET;
        four.sin_addr.s_addr = htonl(serverOnLoopback ? INADDR_LOOPBACK : INADDR_ANY);
        localLength = sizeof four;
    } else {
        sockaddr_in6& six = reinterpret_cast<sockaddr_in6&>(local);
        six.sin6_family = AF_INET6;
        six.sin6_addr = serverOnLoopback ? in6addr_loopback : in6addr_any;
        localLength = sizeof six;
    }
    nsmSocket = socket(serverAddress.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (nsmSocket < 0 || bind(nsmSocket, reinterpret_cast<const sockaddr*>(&local), localLength) != 0) {
        printf("Dovimar: no socket for the session manager: %s\n", strerror(errno));
        if (nsmSocket >= 0)
            close(nsmSocket);
        nsmSocket = -1;
        return false;
    }
    return true;
}

bool joinNsmSession(const char* url, const char* executable, NsmStart* start)
{
    // Made before the thread can queue, as the queue asks.
    const int wake = controlWakeDescriptor();
    if (!openSocket(url))
        return false;
    std::thread(serveSocket).detach();
    taking = start;
    sendToServer({"/nsm/server/announce",
                  {text(kNsmApplicationName), text(kNsmCapabilities), text(executable), whole(kNsmApiMajor),
                   whole(kNsmApiMinor), whole(static_cast<int>(getpid()))}});
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kNsmAnswerSeconds);
    while (!openTaken && !startFailed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            printf("Dovimar: no %s from the session manager at %s within %d s\n",
                   announceAnswered ? "open" : "answer", url, kNsmAnswerSeconds);
            break;
        }
        pollfd waits = {wake, POLLIN, 0};
        poll(&waits, 1, static_cast<int>(left));
        serveControlRequests();
    }
    taking = nullptr;
    if (openTaken)
        addControlCycle(trackDirty);
    return openTaken;
}

void nsmWindowReady(const NsmStart& start)
{
    windowReady = true;
    if (showWindowHook != nullptr)
        showWindowHook(windowShown);
    reply("/nsm/client/open", start.restore ? "Session restored" : "Session opened");
    sendToServer({windowShown ? "/nsm/client/gui_is_shown" : "/nsm/client/gui_is_hidden", {}});
    if (start.demo) {
        const std::string line = "No sound file in " + managedFolder +
                                 ": playing the demo sound. To play another, put it in that folder as "
                                 "sound.<ext> (sound.wav, sound.flac, ...) and open the session again.";
        printf("NSM: %s\n", line.c_str());
        sendToServer({"/nsm/client/message", {whole(kNsmMessagePriority), text(line)}});
    }
}

std::string demoSoundPath()
{
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return "";
    for (const fs::path& candidate : {program.parent_path() / kDemoSoundName,
                                      program.parent_path() / kInstalledDataFolder / kDemoSoundName}) {
        if (fs::is_regular_file(candidate, error))
            return fs::canonical(candidate, error).string();
    }
    return "";
}

std::string folderSoundFile(const std::string& folder)
{
    std::error_code error;
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 6 && name.compare(0, 6, "sound.") == 0 &&
            (entry.is_regular_file(error) || entry.is_symlink(error)))
            names.push_back(name);
    }
    if (names.empty())
        return "";
    std::sort(names.begin(), names.end());
    return folder + "/" + names.front();
}
