# SPDX-License-Identifier: GPL-3.0-or-later
"""Dovimar's window unmapped while a loop plays in the all view, then mapped
again: while nobody can see the window no frame is drawn, yet the sound goes
on as if it were drawn.

A preloaded swap counter (DOVIMAR_SWAP_COUNT) tells how many frames the real
program draws. The loop of the frame-index fixture plays under solo in the all
view, where the playing stack's spacing eases once per drawn frame and is the
voice's gain, 0.16 (1 + spacing): the recording (DOVIMAR_AUDIO=wav:PATH)
tells the gain of every block. Drawn at the display's pace, the gain takes a
new value about 60 times a second (a block lasts 11.6 ms, 86 a second);
unmapped, it must go on changing at the same rate, with no jump, where
drawing nothing would freeze it and stepping without a pace would race it.
Then, drawn at 30 frames a second (key t), it keeps changing once per display
refresh while only every other refresh is drawn.

On a loaded machine a software GL draws fewer frames than the display's
rate, and the drawn animation slows with it: the checks ask for no more
frames than the display's rate and for steps unmapped at least as many as
drawn, as the program promises, not for a frame rate it cannot hold.

usage: window_hidden_test.py DOVIMAR SWAP_COUNTER_LIBRARY
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.fixtures import MIX  # noqa: E402
from support.xwindow import XServer  # noqa: E402
from window_test import analyse, check, index_app, select_loop0  # noqa: E402

BLOCK_BYTES = 512 * 2 * 4        # one device cycle of the recording
HEADER_BYTES = 58                # the recording device's WAV header
SETTLE = 0.5                     # seconds left out after each change of the window
PHASE = 4.0                      # seconds of each measured phase
# Read off one sample, a block's gain carries rounding of about 1e-8; one
# frame's step of the spacing moves it by about 1e-5.
GAIN_NOISE = 2e-7


def swaps(path):
    with open(path) as f:
        text = f.read().strip()
    return int(text) if text else 0


def blocks_written(path):
    return max(0, (os.path.getsize(path) - HEADER_BYTES) // BLOCK_BYTES)


class Phase:
    def __init__(self, name, counter, recording):
        self.name, self.counter, self.recording = name, counter, recording

    def __enter__(self):
        time.sleep(SETTLE)
        self.start = time.monotonic()
        self.first_swap, self.first_block = swaps(self.counter), blocks_written(self.recording)
        return self

    def __exit__(self, *exc):
        time.sleep(PHASE)
        self.seconds = time.monotonic() - self.start
        self.frames = swaps(self.counter) - self.first_swap
        self.blocks = (self.first_block, blocks_written(self.recording))
        return False


def gain_changes(gains, blocks):
    """Gains of the blocks in this range, and how many times it changed between blocks."""
    values = gains[blocks[0]:blocks[1]]
    check(all(g is not None for g in values), "blocks that are not the loop at one gain")
    return values, sum(1 for a, b in zip(values, values[1:]) if abs(a - b) > GAIN_NOISE)


def main():
    dovimar, counter_library = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="dovimar-window-hidden-") as tmp, XServer() as x:
        recording = os.path.join(tmp, "played.wav")
        counter = os.path.join(tmp, "swaps")
        env = dict(os.environ, DOVIMAR_SWAP_COUNT=counter, LD_PRELOAD=counter_library)
        with index_app(x, dovimar, tmp, env, recording="played.wav") as app:
            window = select_loop0(x, app)
            x.key("1", "Return", settle=1.0)     # the loop plays; the all view, where its gain moves
            with Phase("shown", counter, recording) as shown:
                pass
            x.xdotool("windowunmap", window)
            with Phase("unmapped", counter, recording) as unmapped:
                pass
            x.xdotool("windowmap", window)
            with Phase("mapped again", counter, recording) as again:
                pass
            picture = x.screenshot(window)
            x.key("t")
            with Phase("drawn at 30 a second", counter, recording) as slower:
                pass
        _, _, gains, _ = analyse(recording)

    rates, changes_in = {}, {}
    for phase in (shown, unmapped, again, slower):
        values, changes = gain_changes(gains, phase.blocks)
        rates[phase.name] = changes / phase.seconds
        changes_in[phase.name] = changes
        print("%s: %d frames drawn in %.1f s; %d blocks, gain %.5f to %.5f, changed %d times (%.1f a second)"
              % (phase.name, phase.frames, phase.seconds, len(values), min(values), max(values), changes,
                 rates[phase.name]))
    check(shown.frames > 0, "the shown window drew nothing")
    check(shown.frames <= 75 * shown.seconds, "the shown window drew %d frames in %.1f s, faster than the display"
          % (shown.frames, shown.seconds))
    check(unmapped.frames == 0, "the unmapped window drew %d frames" % unmapped.frames)
    check(again.frames > 0, "the window mapped again drew nothing")

    # The gain moves once per refresh's step, drawn or not: unmapped at the
    # display's pace at most, and no slower than while drawn.
    check(rates["unmapped"] > 0, "the gain froze while the window was unmapped")
    check(rates["unmapped"] <= 75, "the gain raced while the window was unmapped: %.1f changes a second"
          % rates["unmapped"])
    check(rates["unmapped"] >= 0.7 * rates["shown"],
          "the gain changed %.1f times a second unmapped, %.1f shown" % (rates["unmapped"], rates["shown"]))
    # At 30 frames a second every other refresh is stepped without drawing.
    check(0 < slower.frames <= 40 * slower.seconds, "at 30 frames a second %d frames were drawn in %.1f s"
          % (slower.frames, slower.seconds))
    check(changes_in["drawn at 30 a second"] >= 1.3 * slower.frames,
          "at 30 frames a second the gain changed %d times for %d frames drawn"
          % (changes_in["drawn at 30 a second"], slower.frames))
    check(rates["drawn at 30 a second"] <= 75, "the gain raced at 30 frames a second")
    # No jump: from the first shown block to the last, steps between blocks as
    # small as those of a drawn stretch.
    span = gains[shown.blocks[0]:again.blocks[1]]
    check(all(g is not None for g in span), "the loop was not heard throughout")
    steps = [abs(b - a) for a, b in zip(span, span[1:])]
    shown_steps = [abs(b - a) for a, b in zip(gains[shown.blocks[0]:shown.blocks[1]],
                                              gains[shown.blocks[0] + 1:shown.blocks[1]])]
    # A device cycle that comes late on a loaded machine carries a few steps.
    check(max(steps) <= 8 * max(shown_steps) + 1e-7,
          "the gain jumped by %.6f between blocks (at most %.6f while shown)" % (max(steps), max(shown_steps)))
    check(all(MIX <= g <= MIX * 1.2 for g in span), "a gain outside 0.16 (1 + spacing)")
    lit = len(picture.where((0, 0, 0), (0, 0, 0), inside=False))
    check(lit > 20, "the window mapped again shows nothing")
    print("PASS")


if __name__ == "__main__":
    main()
