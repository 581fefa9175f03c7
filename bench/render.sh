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

source "$(dirname "$0")/xvfb.sh"
xvfb=""
trap '[ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true' EXIT
startXvfb 2560x1440
"$build/render_bench" "$@"
