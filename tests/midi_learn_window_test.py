# SPDX-License-Identifier: GPL-3.0-or-later
"""MIDI learn's key in a real window under a private Xvfb, driven by real X
events: c prints its "key: 99" line as every key does, and the learn line;
the overlay shows one more line of text while learn waits; c again cancels
it, and the overlay is as it was.

usage: midi_learn_window_test.py DOVIMAR
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import wavfile  # noqa: E402
from support.checks import check, nothing_on_stderr, summary  # noqa: E402
from support.fixtures import BAR, RATE  # noqa: E402
from support.xwindow import App, XServer  # noqa: E402

FRAMES = 40 * BAR
LEARN = "MIDI learn: move a control, then press the key or click what it should do (c cancels)\n"
OVERLAY_TEXT_ROWS = 100       # the overlay's text block along the top; the scene starts below it
BACKGROUND = (1000, 300)      # a window position over no bar


def text_block(image):
    return image.pixels[:OVERLAY_TEXT_ROWS * 3 * image.width]


def main():
    dovimar = sys.argv[1]
    all_held = True
    with tempfile.TemporaryDirectory(prefix="dovimar-learn-") as tmp, XServer() as x:
        sound = os.path.join(tmp, "quiet.wav")
        wavfile.write_float(sound, RATE, [(0.0, 0.0)] * FRAMES)
        env = dict(os.environ, DOVIMAR_AUDIO="none", XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                   XDG_DATA_HOME=os.path.join(tmp, "data"))
        with App(x, [dovimar, sound], env) as app:
            app.wait_for("frames: %d\n" % FRAMES)
            window = app.find_window()
            x.hover(window, *BACKGROUND, settle=1.0)
            before = x.screenshot(window)
            mark = app.mark()
            x.key("c", settle=1.0)
            all_held &= check(app.since(mark) == "key: 99\n" + LEARN, "c printed %r" % app.since(mark))
            learning = x.screenshot(window)
            changed = [p for p in before.differs(learning) if p[1] < OVERLAY_TEXT_ROWS]
            print("learn line: %d pixels of the overlay's text changed" % len(changed))
            all_held &= check(len(changed) > 200, "the overlay shows no learn line: %d pixels" % len(changed))
            rows = sorted({y for _, y in changed})
            all_held &= check(rows and rows[0] > 30, "the learn line is not below the lines before it: rows %s"
                              % rows[:3])
            mark = app.mark()
            x.key("c", settle=1.0)
            all_held &= check(app.since(mark) == "key: 99\nMIDI learn cancelled\n",
                              "c again printed %r" % app.since(mark))
            after = x.screenshot(window)
            all_held &= check(text_block(after) == text_block(before), "the overlay did not come back as it was")
            all_held &= check(not os.path.exists(os.path.join(tmp, "config", "dovimar", "midi-map.json")),
                              "a cancelled learn wrote a map")
        all_held &= nothing_on_stderr(app)
    sys.exit(summary("MIDI learn in a real window: all checks held" if all_held else ""))


if __name__ == "__main__":
    main()
