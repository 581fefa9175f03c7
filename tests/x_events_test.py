# SPDX-License-Identifier: GPL-3.0-or-later
"""Real X events against the real program: a few thousand seeded random
clicks, drags, hovers (inside and outside the window) and key presses sent
through one `xdotool -` process, with the recording device
(DOVIMAR_AUDIO=wav:PATH) playing whatever loops the clicks make. Afterwards
the program must still run, its window must still be there, and a key must
still print its "key: %u" line; the recording must hold no NaN or infinity.

usage: x_events_test.py DOVIMAR
environment: DOVIMAR_X_EVENTS (3000), DOVIMAR_STRESS_SEED (1)
"""
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import soundcheck, wavfile  # noqa: E402
from support.fixtures import BAR, RATE  # noqa: E402
from support.xwindow import App, XServer  # noqa: E402

BARS = 20
CLICK_DELAY_MS = 12         # xdotool's own pause after a key press
WIDTH, HEIGHT = 1200, 700
KEYS = ["Return", "1", "s", "plus", "equal", "minus", "underscore", "f", "g", "h", "b", "n", "d", "e", "a",
        "Left", "Right", "Up", "Down", "Home", "F1", "Escape", "Tab", "BackSpace"]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def position(rng):
    """Window-relative: mostly over the single view's stack, sometimes anywhere, sometimes outside."""
    kind = rng.random()
    if kind < 0.5:
        return rng.randint(150, 420), rng.randint(250, 450)
    if kind < 0.85:
        return rng.randint(0, WIDTH), rng.randint(0, HEIGHT)
    return rng.randint(-90, WIDTH + 300), rng.randint(-90, HEIGHT + 200)


def script(window, events, rng):
    lines, spaces = [], 0
    for _ in range(events):
        kind = rng.random()
        x, y = position(rng)
        move = "mousemove --window %s %d %d" % (window, x, y)
        if kind < 0.02 and spaces < 60:
            lines.append("key space")
            spaces += 1
        elif kind < 0.40:
            lines.append("key %s" % rng.choice(KEYS))
        elif kind < 0.60:
            lines.append(move)
        elif kind < 0.80:
            # xdotool waits 100 ms after a click unless told otherwise; a
            # click waits as long as a key press does (12 ms).
            lines += [move, "click --delay %d %d" % (CLICK_DELAY_MS, rng.choice((1, 1, 1, 3, 2)))]
        else:
            x2, y2 = position(rng)
            lines += [move, "mousedown 1", "mousemove --window %s %d %d" % (window, x2, y2), "mouseup 1"]
        if rng.random() < 0.05:
            lines.append("sleep 0.02")
    return "\n".join(lines) + "\n"


def main():
    program = sys.argv[1]
    events = int(os.environ.get("DOVIMAR_X_EVENTS", "3000"))
    rng = random.Random(int(os.environ.get("DOVIMAR_STRESS_SEED", "1")))
    with tempfile.TemporaryDirectory(prefix="dovimar-x-events-") as tmp, XServer() as x:
        sound = os.path.join(tmp, "loop.wav")
        wavfile.write_float(sound, RATE, [((i % 100) / 100.0, -(i % 100) / 100.0) for i in range(BARS * BAR)])
        recording = os.path.join(tmp, "recording.wav")
        app = App(x, [program, sound], dict(os.environ, DOVIMAR_AUDIO="wav:" + recording))
        try:
            app.wait_for("frames: %d\n" % (BARS * BAR))
            window = app.find_window()
            time.sleep(0.5)
            commands = script(window, events, rng)
            started = time.monotonic()
            sent = subprocess.run(["xdotool", "-"], input=commands, text=True, env=x.env(),
                                  capture_output=True, timeout=400)
            if sent.returncode != 0:
                fail("xdotool ended with status %d: %s" % (sent.returncode, sent.stderr[-500:]))
            mark = app.mark()
            x.key("a", settle=0.1)
            app.wait_for("key: 97\n", mark, timeout=120)
            answered = time.monotonic() - started
            if app.process.poll() is not None:
                fail("the program ended with status %d" % app.process.returncode)
            if window not in x.windows():
                fail("the window is gone")
            text = app.text()
            print("x events: %d events (%d commands) in %.1f s; %d keys, %d picks, %d stop clicks, %d loop-point lines;"
                  " still answering"
                  % (events, commands.count("\n"), answered, text.count("key: "), text.count("PIXELREAD"),
                     text.count("    Playing "), text.count("\nplaying: start")))
        finally:
            app.stop()
        errors = app.errors.decode(errors="replace")
        if "Sanitizer" in errors or "runtime error" in errors:
            fail("sanitizer report:\n" + errors[-3000:])
        if os.path.exists(recording):
            info, samples = soundcheck.samples_of(recording)
            bad = soundcheck.first_not_finite(samples)
            if bad is not None:
                fail("recording sample %d is %r" % (bad, samples[bad]))
            print("recording: %d frames, all finite, peak %.3f" % (len(samples) // 2, soundcheck.peak(samples)))
    print("x events: all checks held")


if __name__ == "__main__":
    main()
