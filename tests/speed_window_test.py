# SPDX-License-Identifier: GPL-3.0-or-later
"""A voice's own speed set from the keyboard of a real window, heard through
the recording device (DOVIMAR_AUDIO=wav:PATH).

The fixture's samples carry their own frame index (see window_test.py). A
loop plays; twelve presses of "]" put the selected voice a full octave up,
so the recording's index climbs two frames per frame and stays inside the
loop; "0" brings it back to one frame per frame, read the plain way again.

usage: speed_window_test.py DOVIMAR
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.checks import check, nothing_on_stderr, summary  # noqa: E402
from support.fixtures import BAR, MIX, SCALE  # noqa: E402
from support.xwindow import XServer  # noqa: E402
from window_test import LOOP0, blocks_of, index_app, select_loop0, slope  # noqa: E402

SEAM_FRAMES = 441 + 4       # the seam's fade and the interpolator's reach past it


def classify(block):
    """'2x' for a block read at twice the speed, '1x' at the plain speed, else None."""
    rate = slope(block) / MIX
    for name, speed in (("2x", 2.0), ("1x", 1.0)):
        if abs(rate - speed) < 0.01:
            return name
    return None


def main():
    dovimar = sys.argv[1]
    all_held = True
    with tempfile.TemporaryDirectory(prefix="dovimar-speed-") as tmp, XServer() as x:
        recording = os.path.join(tmp, "recording.wav")
        with index_app(x, dovimar, tmp) as app:
            select_loop0(x, app)
            x.key("1", settle=1.5)
            mark = app.mark()
            x.key(*["bracketright"] * 12, settle=3.0)
            all_held &= check(app.since(mark) == "key: 93\n" * 12, "the speed keys printed %r" % app.since(mark))
            mark = app.mark()
            x.key("0", settle=1.5)
            all_held &= check(app.since(mark) == "key: 48\n", "0 printed %r" % app.since(mark))
        all_held &= nothing_on_stderr(app)

        kinds = [classify(block) for block in blocks_of(recording)]
        runs = []                            # (kind, blocks) in order
        for kind in kinds:
            if kind and (not runs or runs[-1][0] != kind):
                runs.append([kind, 0])
            if kind and runs[-1][0] == kind:
                runs[-1][1] += 1
        print("runs of blocks by speed: %s" % runs)
        doubled = [blocks for kind, blocks in runs if kind == "2x"]
        all_held &= check(doubled and max(doubled) * 512 >= 44100,
                          "less than a second at twice the speed: %s" % runs)
        all_held &= check(runs and runs[-1][0] == "1x", "the plain speed did not come back: %s" % runs)

        # At twice the speed every frame lies in the loop, two on from the one
        # before (to the float samples' precision, a few hundredths of a frame).
        start, end = LOOP0[0] * BAR, LOOP0[1] * BAR
        doubled_blocks = [[left * SCALE / MIX for left, _ in block]
                          for block, kind in zip(blocks_of(recording), kinds) if kind == "2x"]
        outside = [f for frames in doubled_blocks for f in frames if not start - SEAM_FRAMES <= f < end]
        all_held &= check(not outside, "frames outside the loop at twice the speed: %s" % outside[:3])
        off = [(a, b) for frames in doubled_blocks for a, b in zip(frames, frames[1:])
               if abs(b - a - 2) > 0.05 and not (a > end - SEAM_FRAMES or b < start + SEAM_FRAMES)]
        all_held &= check(not off, "steps other than 2 frames away from the seam: %s" % off[:3])
    sys.exit(summary("speed keys in a real window: all checks held" if all_held else ""))


if __name__ == "__main__":
    main()
