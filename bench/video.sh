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
import hashlib, json, sys
sound, out = sys.argv[1], sys.argv[2]
sys.path.insert(0, "tests")
from support import wavfile
info = wavfile.read_info(sound)
frames = info.data_size // (info.channels * info.bits // 8)
data = open(sound, "rb").read()
bars = frames // 25000
def voice(start, stop):
    return {"startBar": start, "stopBar": stop, "startFrame": start * frames // bars,
            "endFrame": stop * frames // bars, "playing": True, "spacingGoal": 0.04,
            "speed": 1, "tempo": 1, "pitch": 0}
session = {"format": "dovimar-session", "version": 1, "savedAt": "2026-12-17T09:00:00Z",
           "sound": {"frames": frames, "rate": info.rate, "channels": info.channels, "path": sound,
                     "hash": hashlib.sha256(data[:65536] + data[-65536:]).hexdigest()},
           "voices": [voice(10, 20), voice(30, 36), voice(50, 70), voice(80, 84)],
           "selected": 0, "solo": False, "seamless": False, "bufInc": 512,
           "view": {"single": False, "zoomGoal": 1.16, "shiftGoal": 0.039, "tiltGoal": 0,
                    "bounceHeight": 15, "timelineFirst": 0, "timelineSpan": 1}}
json.dump(session, open(out, "w"))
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
