#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Dovimar in release mode into build-bench/ and runs every benchmark.
# Each benchmark is a program in build-bench/bench/ that takes a directory for
# its files; every figure is one line "name value" on stdout, and progress
# goes to stderr. Each part runs on its own, so that no part of the benchmark
# lowers another's figures: the audio benchmark first, then any other there
# is, then the figures that must hold on a busy machine, each in a run of its
# own with the stress driver as load (the recording's, then the altered
# voices' dry blocks), and last the rendering benchmark with nothing of the
# benchmark's own beside it. A benchmark measures; no figure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >&2
cmake --build build-bench -j2 >&2
mkdir -p build-bench/bench-data

status=0
# The JACK client's figures come from a private JACK server with the dummy
# driver, which tests/support/jack.py starts beside the audio benchmark (in
# real time where the machine allows) and stops after it; the benchmark finds
# it through JACK_DEFAULT_SERVER and runs without those figures when none
# came up.
PYTHONPATH=tests python3 -m support.jack -- build-bench/bench/audio_bench build-bench/bench-data/audio || status=1
for bench in build-bench/bench/*; do
    name=$(basename "$bench")
    [ -x "$bench" ] && [ -f "$bench" ] && [ "$name" != audio_bench ] || continue
    "$bench" "build-bench/bench-data/$name" || status=1
done
# From an OSC message to sound at the device.
build-bench/osc_bench build-bench/bench-data/osc || status=1
# From a MIDI note at dovimar:midi_in to sound, on a private JACK server.
PYTHONPATH=tests python3 -m support.jack -- build-bench/midi_bench build-bench/bench-data/midi || status=1
# MIDI clock out's pulses against the beat, beside a private JACK server.
PYTHONPATH=tests python3 -m support.jack -- build-bench/midi_clock_bench || status=1
# The recording of the output, with and without, while the stress driver runs.
bench/record.sh build-bench build-bench/bench-data/audio || status=1
# Eight voices at their own tempo, pitch and speed at a real device's pace,
# and the blocks their rings ran dry (audio.altered.dry_blocks), while the
# stress driver runs.
bench/under_load.sh build-bench build-bench/bench-data/audio \
    --altered-dry build-bench/bench-data/audio/music-5min.wav || status=1
# The callback with eight voices locked to the shared tempo, internal and then
# Link, in turn, inside a network namespace of its own.
python3 bench/in_netns.py build-bench/bench/audio_bench --locked-both build-bench/bench-data/audio/music-5min.wav || \
    [ $? -eq 77 ] || status=1
# A voice locked to a Link peer's beat, recorded through wav: in a window,
# inside a network namespace of its own (77: the machine refuses one).
python3 bench/link_onsets.py build-bench/dovimar build-bench/beat_fixture build-bench/link_peer || \
    [ $? -eq 77 ] || status=1
# The views' frame rates and the event loop's CPU, in a window under a private
# Xvfb, alone.
bench/render.sh build-bench || status=1
# The video render, alone, after everything else.
bench/video.sh build-bench || status=1
exit $status
