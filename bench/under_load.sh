#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the audio benchmark with the given arguments while the stress driver
# runs over and over in a window under a private Xvfb, as load on the
# machine: for the figures that must hold on a busy machine. Builds nothing.
# The load plays the audio benchmark's 5-minute WAV in DATA_DIR into
# wav:/dev/null, and waits for it while the benchmark makes it.
#
# usage: bench/under_load.sh BUILD_DIR DATA_DIR AUDIO_BENCH_ARGUMENT...
set -euo pipefail
usage="usage: bench/under_load.sh BUILD_DIR DATA_DIR AUDIO_BENCH_ARGUMENT..."
build=${1:?$usage}
data=${2:?$usage}
shift 2
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
for program in "$build/stress_driver" "$build/bench/audio_bench"; do
    [ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
done
mkdir -p "$data"
build=$(cd "$build" && pwd)
data=$(cd "$data" && pwd)

source "$(dirname "$0")/xvfb.sh"
work=$(mktemp -d /tmp/dovimar-load-bench-XXXXXX)
xvfb=""
loop=""
stopLoad() {
    touch "$work/stop"
    [ -f "$work/driver.pid" ] && kill "$(cat "$work/driver.pid")" 2>/dev/null || true
    [ -n "$loop" ] && wait "$loop" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap stopLoad EXIT
startXvfb 1600x1000

# The driver's own recordings (it presses r now and then) go beside its sound, here.
ln -s "$data/music-5min.wav" "$work/load.wav"
(
    while [ ! -f "$data/music-5min.wav" ] && [ ! -e "$work/stop" ]; do sleep 1; done
    seed=1
    while [ ! -e "$work/stop" ]; do
        # In a network of its own: the driver's keys reach Ableton Link, which
        # must not join the host's network.
        DOVIMAR_AUDIO=wav:/dev/null python3 "$(dirname "$0")/in_netns.py" \
            "$build/stress_driver" "$work/load.wav" 1000000 "$seed" >/dev/null 2>&1 &
        echo $! >"$work/driver.pid"
        wait $! || true
        seed=$((seed + 1))
    done
) &
loop=$!
"$build/bench/audio_bench" "$@"
