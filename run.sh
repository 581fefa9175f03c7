#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up and builds Dovimar (the program and the demo sound only; ./test.sh
# builds the rest), then plays the given sound file, or the demo sound.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
if [ $# -gt 0 ]; then
    exec build/dovimar "$@"
fi
exec build/dovimar build/demo.wav
