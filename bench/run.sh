#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Dovimar in release mode into build-bench/ and runs every benchmark.
# Each benchmark is a program in build-bench/bench/ that takes a directory for
# its files; every figure is one line "name value" on stdout, and progress
# goes to stderr. The audio benchmark runs first, then any other there is,
# then the recording's figures under load, then the rendering benchmark.
# A benchmark measures; no figure fails the run.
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
# The recording of the output, with and without, while the stress driver runs.
bench/record.sh build-bench build-bench/bench-data/audio || status=1
# The views' frame rates, in a window under a private Xvfb; meanwhile eight
# voices at their own tempo, pitch and speed play at a real device's pace, and
# the blocks their rings ran dry are counted (audio.altered.dry_blocks).
build-bench/bench/audio_bench --altered-dry build-bench/bench-data/audio/music-5min.wav > build-bench/dry.txt &
dry=$!
bench/render.sh build-bench || status=1
wait $dry || status=1
cat build-bench/dry.txt
exit $status
