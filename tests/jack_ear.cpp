// SPDX-License-Identifier: GPL-3.0-or-later
// An ear on one JACK port, every sample placed on the server's frame clock,
// with the transport's beat at each period, for the tests that set a locked
// voice's hits against a clock's beats:
//
//   jack_ear PORT SECONDS RECORDING
//
// Connects PORT to its input, records SECONDS of it into RECORDING (raw
// 32-bit floats of this machine, one a frame; a period it was not called for
// stays silent there), then prints "rate HZ", "first FRAME" (the server's
// frame of the recording's first sample) and, for every period, "beat FRAME
// BEATS BPM" (the transport rolls with a timebase master: BEATS counted from
// bar 1 beat 1 at the period's first frame) or "still FRAME".
#include <jack/jack.h>

#include "support/jack_client.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

constexpr size_t kMostPeriods = 1 << 16;

struct Period {
    jack_nframes_t frame;
    bool rolling;
    double beats;               // -1: no beats
    double bpm;
};

static jack_client_t* client;
static jack_port_t* sound;
// Filled by the process thread; main reads them after deactivation.
static std::vector<float> samples;
static std::vector<Period> periods;
static std::atomic<size_t> periodCount{0};
static std::atomic<int64_t> firstFrame{-1};
static std::atomic<bool> full{false};

// The process thread: copies and notes, never allocates.
static int process(jack_nframes_t frames, void*)
{
    const jack_nframes_t first = jack_last_frame_time(client);
    if (firstFrame.load(std::memory_order_relaxed) < 0)
        firstFrame.store(first, std::memory_order_relaxed);
    const int64_t at = static_cast<int64_t>(static_cast<jack_nframes_t>(first - firstFrame.load()));
    const float* in = static_cast<const float*>(jack_port_get_buffer(sound, frames));
    for (jack_nframes_t k = 0; k < frames && at + k < static_cast<int64_t>(samples.size()); k++)
        samples[at + k] = in[k];
    if (at + frames >= static_cast<int64_t>(samples.size()))
        full.store(true, std::memory_order_release);
    jack_position_t position;
    const jack_transport_state_t state = jack_transport_query(client, &position);
    const size_t count = periodCount.load(std::memory_order_relaxed);
    if (count < periods.size()) {
        Period& p = periods[count];
        p.frame = first;
        p.rolling = state == JackTransportRolling;
        p.beats = -1;
        p.bpm = 0;
        if ((position.valid & JackPositionBBT) && position.ticks_per_beat > 0) {
            p.beats = (position.bar - 1) * position.beats_per_bar + (position.beat - 1) +
                      position.tick / position.ticks_per_beat;
            p.bpm = position.beats_per_minute;
        }
        periodCount.store(count + 1, std::memory_order_release);
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (!startTestClient(argc == 4, "jack_ear PORT SECONDS RECORDING"))
        return 2;
    client = openTestClient("jack_ear");
    if (client == nullptr)
        return 1;
    const jack_nframes_t rate = jack_get_sample_rate(client);
    // Touched here, so that no page fault stalls the process thread.
    samples.assign(static_cast<size_t>(atof(argv[2]) * rate), 0.0f);
    periods.assign(kMostPeriods, Period{});
    sound = jack_port_register(client, "sound", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, process, nullptr);
    if (sound == nullptr || jack_activate(client) != 0) {
        fprintf(stderr, "jack_ear: cannot register the port or activate\n");
        return 1;
    }
    if (jack_connect(client, argv[1], jack_port_name(sound)) != 0) {
        fprintf(stderr, "jack_ear: cannot connect %s\n", argv[1]);
        return 1;
    }
    while (!full.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    jack_deactivate(client);
    FILE* out = fopen(argv[3], "wb");
    if (out == nullptr || fwrite(samples.data(), sizeof(float), samples.size(), out) != samples.size() ||
        fclose(out) != 0) {
        fprintf(stderr, "jack_ear: cannot write %s: %s\n", argv[3], strerror(errno));
        return 1;
    }
    printf("rate %u\nfirst %lld\n", rate, static_cast<long long>(firstFrame.load()));
    for (size_t i = 0; i < periodCount.load(std::memory_order_acquire); i++) {
        const Period& p = periods[i];
        if (p.rolling && p.beats >= 0)
            printf("beat %u %.6f %.6f\n", p.frame, p.beats, p.bpm);
        else
            printf("still %u\n", p.frame);
    }
    jack_client_close(client);
    return 0;
}
