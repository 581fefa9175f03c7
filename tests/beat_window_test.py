# SPDX-License-Identifier: GPL-3.0-or-later
"""Beats in a real window under a private Xvfb, driven by real X events: a
generated drum pattern at 120 BPM (its first beat at 0.3137 s, 30 s long, so
52 bars of 25000 frames that fall anywhere in the beat).

Once the background analysis has gone through the file, the timeline shows a
tick at every true beat, every 4th from the first one reaching further down.
With m on, a loop clicked on the timeline from bar 10 to bar 20 and saved with
w lasts a whole number of beats and starts on a true beat. An arrow nudge then
moves the loop start, and u, which halves the snapping tempo, leaves it where
the person put it. Every key prints its lines.

usage: beat_window_test.py DOVIMAR BEAT_FIXTURE
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import wavfile  # noqa: E402
from support.checks import check, nothing_on_stderr, summary  # noqa: E402
from support.xwindow import App, XServer  # noqa: E402

RATE = 44100
BEAT = 22050                # frames at 120 BPM
SECONDS = 30
FRAMES = RATE * SECONDS
BARS = FRAMES // 25000
TWO_MS, TEN_MS = RATE // 500, RATE // 100
TIMELINE = dict(left=10, width=1180, top=620, height=70)   # at 1200 x 700
WEAK_ROW, STRONG_ROW = TIMELINE["top"] + 2, TIMELINE["top"] + 10
NUDGE = int(FRAMES * 0.0001)        # frames one arrow press moves a bound, about


def column_of(frame):
    return TIMELINE["left"] + frame / FRAMES * TIMELINE["width"]


def orange(pixel):
    red, green, blue = pixel
    return red > 120 and green > 60 and red > blue + 50


def ticked(image, frame, row):
    centre = round(column_of(frame))
    return any(orange(image.at(x, row)) for x in (centre - 1, centre, centre + 1))


def bar_column(bar):
    """A timeline column in the middle of a bar."""
    return round(column_of((bar + 0.5) * FRAMES / BARS))


def saved_loop(app, x, mark):
    x.key("w")
    app.wait_for("Loop saved to ", after=mark)
    path = app.since(mark).split("Loop saved to ", 1)[1].splitlines()[0]
    return [left for left, _ in wavfile.read(path)[1]]


def where_in(fixture, loop):
    """The frame of the fixture where the saved loop begins."""
    head = loop[:64]
    return next((f for f in range(len(fixture) - 64) if fixture[f] == head[0] and fixture[f:f + 64] == head), None)


def main():
    dovimar, maker = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="dovimar-beats-") as tmp, XServer() as x:
        sound = os.path.join(tmp, "drums.wav")
        printed = subprocess.run([maker, sound, "120", str(SECONDS)], capture_output=True, text=True,
                                 check=True).stdout
        beats = [int(f) for f in printed.split(":")[1].split()]
        fixture = [left for left, _ in wavfile.read(sound)[1]]
        app = App(x, [dovimar, sound], dict(os.environ, DOVIMAR_AUDIO="none"))
        try:
            app.wait_for("frames: %d\n" % FRAMES)
            window = app.find_window()
            x.hover(window, 1000, 300)

            # Ticks on the timeline, once the analysis is through.
            deadline = time.monotonic() + 60
            while True:
                image = x.screenshot(window)
                shown = sum(ticked(image, b, WEAK_ROW) for b in beats)
                if shown >= 0.95 * len(beats) or time.monotonic() > deadline:
                    break
                time.sleep(0.5)
            strong = [ticked(image, b, STRONG_ROW) for b in beats]
            print("beat ticks: %d of %d true beats; %d reach further down" % (shown, len(beats), sum(strong)))
            check(shown >= 0.95 * len(beats), "ticks at %d of %d true beats" % (shown, len(beats)))
            check(strong == [k % 4 == 0 for k in range(len(beats))],
                  "not every 4th tick reaches further down: %s" % strong[:12])

            mark = app.mark()
            x.key("m")
            app.wait_for("key: 109\nSnapping loops to the beat on\n", after=mark)
            for bar in (10, 20):
                x.hover(window, bar_column(bar), TIMELINE["top"] + 35)
                x.click(1)
            app.wait_for("playing: start at pct", after=mark)
            x.hover(window, 1000, 300)
            loop = saved_loop(app, x, app.mark())
            start = where_in(fixture, loop)
            whole = round(len(loop) / BEAT)
            print("snapped loop: %d frames from frame %s" % (len(loop), start))
            check(abs(len(loop) - whole * BEAT) <= TWO_MS and whole >= 1,
                  "the snapped loop lasts %d frames, no whole number of beats" % len(loop))
            check(start is not None and min(abs(start - b) for b in beats) <= TEN_MS,
                  "the snapped loop starts at frame %s, off the beat" % start)

            # The person's nudge is kept when the snapping tempo changes.
            mark = app.mark()
            x.key("Right")
            x.key("u")
            app.wait_for("key: 117\nSnapping tempo: x0.5 of the tempo found, 60.0 BPM\n", after=mark)
            check("stPct: " in app.since(mark), "the arrow printed no stPct line: %r" % app.since(mark))
            nudged = saved_loop(app, x, app.mark())
            check(abs(len(loop) - len(nudged) - NUDGE) <= 2,
                  "after a nudge and u the loop lasts %d frames, not %d less %d" % (len(nudged), len(loop), NUDGE))
            mark = app.mark()
            x.key("j")
            app.wait_for("key: 106\nSnapping tempo: x1 of the tempo found, 120.0 BPM\n", after=mark)
        finally:
            app.stop()
        nothing_on_stderr(app)
    return summary("PASS")


if __name__ == "__main__":
    sys.exit(main())
