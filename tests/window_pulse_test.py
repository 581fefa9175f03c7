# SPDX-License-Identifier: GPL-3.0-or-later
"""The click-and-play run once more, through the real output path: Dovimar's
default PortAudio backend into a private PulseAudio server's null sink,
recorded from its monitor.

A start click and a stop click select bars 10 to 20 of the frame-index fixture
(left i / 2^20), "1" switches the loop on, and what reaches the sink must be
that loop: runs of consecutive frames rising by one frame's worth at gain
0.16, all of them inside frames 250000 to 500000.

usage: window_pulse_test.py DOVIMAR
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import soundcheck  # noqa: E402
from support.fixtures import BAR, MIX, SCALE  # noqa: E402
from support.pulse import PulseServer  # noqa: E402
from support.xwindow import XServer  # noqa: E402
from window_test import LOOP0, check, index_app, select_loop0  # noqa: E402

PLAY_SECONDS = 3.0


def main():
    dovimar = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="dovimar-window-pulse-") as tmp, XServer() as x, PulseServer() as pulse:
        env = pulse.client_env()
        env.pop("DOVIMAR_AUDIO", None)
        with index_app(x, dovimar, tmp, env, recording=None) as app:
            select_loop0(x, app)
            recorder = pulse.start_recording()
            x.key("1", settle=PLAY_SECONDS)
            frames = recorder.stop()
    check("start: %d end: %d    " % LOOP0 in app.text(), "the loop was not selected:\n" + app.text())

    positions, inside, steps = soundcheck.frame_index_run([left for left, _ in frames], SCALE, MIX,
                                                          LOOP0[0] * BAR, LOOP0[1] * BAR + 512 * (1 + soundcheck.LATE_WRAP_BLOCKS))
    print("%d frames recorded, %d loud (%.2f s)" % (len(frames), len(positions), len(positions) / 44100))
    check(len(positions) > 44100, "less than a second of the loop reached the sink")
    print("%d of them inside the loop's frames, %d steps of exactly one frame at gain %.2f"
          % (inside, steps, MIX))
    check(inside >= 0.99 * len(positions), "sound outside the loop's frames")
    check(steps >= 0.95 * len(positions), "the sink does not carry the file's frames in order at gain 0.16")
    print("PASS")


if __name__ == "__main__":
    main()
