#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The recording's figures: audio_bench --record (the callback with 16 voices,
# a minute with a recording of the output running and a minute without, in
# turn, three times; and the frames the recording lost) while the stress
# driver loads the machine (bench/under_load.sh). Builds nothing; the audio
# benchmark's 5-minute WAV in DATA_DIR is made first when missing.
#
# usage: bench/record.sh BUILD_DIR DATA_DIR
# environment: DOVIMAR_BENCH_RECORD_SECONDS (60), the length of each run
set -euo pipefail
build=${1:?usage: bench/record.sh BUILD_DIR DATA_DIR}
data=${2:?usage: bench/record.sh BUILD_DIR DATA_DIR}
mkdir -p "$data"
exec "$(dirname "$0")/under_load.sh" "$build" "$data" --record "$(cd "$data" && pwd)"
