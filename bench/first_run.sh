#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How long a newcomer waits: from a fresh clone to the window on screen with
# ./run.sh, and from a second ./run.sh to the window, with the packages
# already installed. The program runs under a private Xvfb with no sound
# output (DOVIMAR_AUDIO=none) and is stopped once its window is mapped.
#
# usage: bench/first_run.sh [REPOSITORY] [REPEATS]
#   REPOSITORY  what to clone (default: this repository)
#   REPEATS     how many second starts to time (default 5); the median is printed
# Prints "name value" lines: start.first_run.s, start.second_run.s (median)
# with start.second_run.lowest_s and start.second_run.highest_s.
# Builds without ccache, as a fresh machine would.
set -euo pipefail
source_repo=$(cd "${1:-$(dirname "$0")/..}" && pwd)
repeats=${2:-5}
work=$(mktemp -d /tmp/dovimar-first-run.XXXXXX)
xvfb=""
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT

display=""
for number in $(seq 157 356); do
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] || { display=":$number"; break; }
done
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
until DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1; do sleep 0.1; done
export DISPLAY=$display LIBGL_ALWAYS_SOFTWARE=1 DOVIMAR_AUDIO=none CCACHE_DISABLE=1

now() { date +%s.%N; }

# Runs the command in the background until its window is mapped; prints the
# seconds from start to the window, and stops the program.
until_window() {
    local start program
    start=$(now)
    "$@" >"$work/run.log" 2>&1 &
    program=$!
    until xdotool search --onlyvisible --name '^Dovimar$' >/dev/null 2>&1; do
        if ! kill -0 "$program" 2>/dev/null; then
            echo "the program ended before its window showed:" >&2
            cat "$work/run.log" >&2
            return 1
        fi
        sleep 0.05
    done
    awk -v end="$(now)" -v start="$start" 'BEGIN { printf "%.2f\n", end - start }'
    kill "$program"
    wait "$program" 2>/dev/null || true
    while xdotool search --name '^Dovimar$' >/dev/null 2>&1; do sleep 0.05; done
}

first=$(until_window bash -c "git clone -q '$source_repo' '$work/clone' && exec '$work/clone/run.sh'")
echo "start.first_run.s $first"
seconds=()
for _ in $(seq "$repeats"); do
    seconds+=("$(until_window "$work/clone/run.sh")")
done
sorted=($(printf '%s\n' "${seconds[@]}" | sort -g))
echo "start.second_run.s ${sorted[$(( ${#sorted[@]} / 2 ))]}"
echo "start.second_run.lowest_s ${sorted[0]}"
echo "start.second_run.highest_s ${sorted[-1]}"
