#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The video render's figures, measured alone: 10 s of a 4-voice session over
# the demo sound at 1280x720 and 30 frames a second, the default picture and
# the light one, as seconds of video per second taken, and the render's peak
# resident memory.
#
# usage: bench/video.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/dovimar-video-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
seconds=10

python3 - "$build/demo.wav" "$work/s.json" <<'PY'
import sys
sys.path.insert(0, "tests")
from support import sessions, wavfile
info = wavfile.read_info(sys.argv[1])
frames = info.data_size // (info.channels * info.bits // 8)
sessions.write(sys.argv[2], sys.argv[1], frames, info.rate, [(10, 20), (30, 36), (50, 70), (80, 84)],
               channels=info.channels)
PY

# Seconds of video per second of wall time, and the peak resident set in MB.
measure() {
    local name=$1; shift
    local began ended
    began=$(date +%s.%N)
    env -u DISPLAY DOVIMAR_AUDIO=none /usr/bin/time -f "%M" -o "$work/rss" \
        "$build/dovimar" --render-video "$seconds" "$work/$name.mp4" --session "$work/s.json" "$@" >/dev/null 2>&1
    ended=$(date +%s.%N)
    echo "$name.x_realtime $(echo "$seconds / ($ended - $began)" | bc -l | xargs printf '%.2f')"
    echo "$name.peak_mb $(( $(cat "$work/rss") / 1024 ))"
}
measure render.video
measure render.video.light --light
