// SPDX-License-Identifier: GPL-3.0-or-later
// From an OSC message to sound: how long after `/dovimar/voice/0/on i 1`
// leaves a client the first block holding that voice goes to the device.
// The program's own parts, without the window: start-up with the recording
// device (wav:, 512-frame cycles at real-time pace), the OSC port on
// loopback, and a main thread that waits as the idle handler does, on the
// control queue's eventfd with a display refresh's timeout, then serves the
// queue. The device's cycle tap stamps the first block that is not silent;
// the moment the voice is switched on is the main thread's part of it.
//
// usage: osc_bench DIR      (prints "name value" lines; progress on stderr)
#include "app/setup.h"
#include "bench/control_bench.h"
#include "core/bars.h"
#include "core/state.h"
#include "input/control_queue.h"
#include "input/osc.h"
#include "input/osc_message.h"
#include "output/device.h"
#include "output/device_wav.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

constexpr int kRate = 44100;                 // frames per second
constexpr int kSeconds = 6;
constexpr int kRounds = 100;
constexpr int kLoopStart = 1, kLoopStop = 8; // bars

using Clock = std::chrono::steady_clock;

static std::atomic<bool> finished{false};

static std::vector<uint8_t> message(const std::string& address, std::vector<int32_t> values)
{
    OscMessage built{address, {}};
    for (int32_t value : values)
        built.arguments.push_back({'i', static_cast<double>(value), {}});
    return oscPacket(built);
}

static void client(int port, std::vector<double>* millis, std::vector<double>* applied)
{
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send = [&](const std::vector<uint8_t>& bytes) {
        sendto(sock, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    send(message("/dovimar/voice/0/loop", {kLoopStart, kLoopStop}));
    // The playback thread takes the loop up and starts the device.
    for (int k = 0; k < 500 && deviceStreamRate() <= 0; k++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::mt19937 random(7);
    for (int round = 0; round < kRounds; round++) {
        send(message("/dovimar/voice/0/on", {0}));
        // Past the device's next cycles, at a point of its cycle that varies.
        std::this_thread::sleep_for(std::chrono::microseconds(60000 + random() % 20000));
        controlHeardAt = 0;
        controlArmed = true;
        const Clock::time_point sent = Clock::now();
        send(message("/dovimar/voice/0/on", {1}));
        // The main thread's part: until the voice is on (polled, not waited).
        while (!opuloidAt(0)->playing && Clock::now() - sent < std::chrono::milliseconds(400))
            std::this_thread::yield();
        applied->push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        for (int k = 0; k < 2000 && controlHeardAt.load() == 0; k++)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        controlArmed = false;
        if (controlHeardAt.load() == 0) {
            fprintf(stderr, "round %d: no sound within 0.4 s\n", round);
            continue;
        }
        const Clock::time_point heard{Clock::duration(controlHeardAt.load())};
        millis->push_back(std::chrono::duration<double, std::milli>(heard - sent).count());
    }
    close(sock);
    finished = true;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    static const std::string sound = prepareControlRun(dir, kRate, kSeconds);
    if (sound.empty())
        return 1;
    setenv("DOVIMAR_AUDIO", ("wav:" + dir + "/heard.wav").c_str(), 1);
    startUp(sound.c_str());
    deviceSetCycleTap(stampFirstSound);
    if (!startOsc("127.0.0.1", 0))
        return 1;
    for (int k = 0; k < 500 && objs.load() == 0; k++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        objs = barsForFrames(totalFrames);   // the views count the bars as they draw
    }

    std::vector<double> millis, applied;
    std::thread sender(client, oscPort, &millis, &applied);
    serveControlLikeIdleHandler(finished);
    sender.join();
    if (millis.empty())
        return 1;
    std::sort(millis.begin(), millis.end());
    std::sort(applied.begin(), applied.end());
    const double block = 1000.0 * kFramesPerCycle / kRate;
    fprintf(stderr, "OSC on to sound: %zu rounds, median %.2f ms, worst %.2f ms (a block is %.2f ms); "
            "to the voice switched on: median %.2f ms, worst %.2f ms; device cycles late: %llu of %llu\n",
            millis.size(), millis[millis.size() / 2], millis.back(), block, applied[applied.size() / 2],
            applied.back(), static_cast<unsigned long long>(wavDeviceLateCycles()),
            static_cast<unsigned long long>(wavDeviceCycles()));
    controlFigure("control.osc.to_state.ms.median", applied[applied.size() / 2]);
    controlFigure("control.osc.to_state.ms.worst", applied.back());
    controlFigure("control.osc.to_sound.ms.median", millis[millis.size() / 2]);
    controlFigure("control.osc.to_sound.ms.worst", millis.back());
    // A plain voice is read by the callback itself: no ring ahead of it.
    controlFigure("control.osc.to_sound.bound_ms", block);
    fflush(nullptr);
    _exit(0);   // the playback threads and the device run on; nothing is shut down in order
}
