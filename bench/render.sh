#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Rendering benchmark: runs render_bench in a 1200 x 700 and a 1920 x 1080 window
# under a private Xvfb with Mesa's software GL, and prints its "name value" lines. Builds
# nothing.
#
# usage: bench/render.sh BUILD_DIR [--quick | --overlay | --scale]
set -euo pipefail
build=${1:?usage: bench/render.sh BUILD_DIR [--quick | --overlay | --scale]}
shift
[ -x "$build/render_bench" ] || { echo "no $build/render_bench: build first" >&2; exit 1; }

display=57
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
export DISPLAY=":$display"
export LIBGL_ALWAYS_SOFTWARE=1
Xvfb "$DISPLAY" -screen 0 2560x1440x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
"$build/render_bench" "$@"
