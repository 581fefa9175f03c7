#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's screenshots under a private Xvfb: the single view with a
# loop selected and playing, the pointer over a bar; the same stack shaped by
# the sound; and the all view with four opuloids, one playing. The overlay and
# its timeline are on in all three, as they are at start.
# Builds nothing; run it after a build.
#
# usage: tools/screenshots.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -x "$build/dovimar" ] || { echo "no $build/dovimar: build first" >&2; exit 1; }
[ -f "$build/demo.wav" ] || "$build/make_demo" "$build/demo.wav"
mkdir -p docs

display=57
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
export DISPLAY=":$display"
work=$(mktemp -d)
# Sessions of its own, so that a session saved elsewhere never shows in the pictures.
export XDG_DATA_HOME="$work/data"
Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

# The picture needs no sound: the recording device keeps the run silent.
DOVIMAR_AUDIO="wav:$work/recording.wav" "$build/dovimar" "$build/demo.wav" >"$work/out.txt" 2>&1 &
app=$!
for _ in $(seq 100); do grep -q "^frames: " "$work/out.txt" && break; sleep 0.1; done
window=$(xdotool search --sync --name '^Dovimar$' | head -n1)
sleep 1

# A loop from the stack's left third to its middle (bars stand about 2.8 pixels apart).
click() { xdotool mousemove --window "$window" "$1" "$2"; sleep 0.3; xdotool click 1; sleep 0.4; }
click 200 350
click 262 350
xdotool key 1
xdotool mousemove --window "$window" 330 330
sleep 2
import -window "$window" docs/single-view.png

# The stack shaped by the sound.
xdotool key l; sleep 1.5
import -window "$window" docs/shaped-stack.png
xdotool key l

# All view: opuloid 0 playing, three more idle.
xdotool key Return; sleep 0.3
xdotool key space space space
sleep 4
import -window "$window" docs/all-view.png
grep -E "^(stBar|stpBar|start)" "$work/out.txt" || true
echo "wrote docs/single-view.png, docs/shaped-stack.png and docs/all-view.png"
