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
# A private JACK server with the dummy driver for the JACK client's figures,
# under a name of its own (always the same one: JACK gives a killed server's
# place in its registry back only to a server of the same name), in real time
# as JACK users run it where the machine allows (else without); the audio
# benchmark finds it through JACK_DEFAULT_SERVER and runs without those
# figures when there is none.
jack_server=""
start_jack() {
    jackd "$@" -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >/dev/null 2>&1 &
    jack_server=$!
    for _ in $(seq 50); do
        jack_lsp >/dev/null 2>&1 && return 0
        kill -0 "$jack_server" 2>/dev/null || break
        sleep 0.1
    done
    kill "$jack_server" 2>/dev/null || true
    jack_server=""
    return 1
}
if command -v jackd >/dev/null; then
    export JACK_DEFAULT_SERVER="dovimar-bench"
    trap '[ -z "$jack_server" ] || kill "$jack_server" 2>/dev/null || true' EXIT
    start_jack || start_jack --no-realtime || unset JACK_DEFAULT_SERVER
fi
build-bench/bench/audio_bench build-bench/bench-data/audio || status=1
[ -z "$jack_server" ] || kill "$jack_server" 2>/dev/null || true
jack_server=""
unset JACK_DEFAULT_SERVER
for bench in build-bench/bench/*; do
    name=$(basename "$bench")
    [ -x "$bench" ] && [ -f "$bench" ] && [ "$name" != audio_bench ] || continue
    "$bench" "build-bench/bench-data/$name" || status=1
done
# From an OSC message to sound at the device.
build-bench/osc_bench build-bench/bench-data/osc || status=1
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
