#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The help card in a real window under a private Xvfb, driven by real X
events: at 1200 x 700 and at 800 x 600 its frame lies whole inside the window
with all its text inside the frame; in a window too small for it, Down and the
wheel scroll it and Up brings it back.

The frame is found by its outline colour; text is every nearly white pixel
(the overlay is hidden first, and the stack has no white).

usage: help_card_window_test.py DOVIMAR
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import wavfile  # noqa: E402
from support.checks import check, nothing_on_stderr, summary  # noqa: E402
from support.xwindow import App, XServer  # noqa: E402

FRAME = (13, 201, 191)       # the card's outline, glColor3f(0.05, 0.79, 0.75)
FRAME_RANGE = (tuple(c - 3 for c in FRAME), tuple(c + 3 for c in FRAME))
TEXT_RANGE = ((201, 201, 201), (255, 255, 255))
WHEEL_UP, WHEEL_DOWN = 4, 5


def is_frame(pixel):
    return all(abs(a - b) <= 3 for a, b in zip(pixel, FRAME))


def frame_box(image):
    """The outline's bounding box (left, top, right, bottom inclusive) and how
    much of each of its four edges is drawn, or None."""
    points = image.where(*FRAME_RANGE)
    if not points:
        return None, None
    left, right = min(x for x, _ in points), max(x for x, _ in points)
    top, bottom = min(y for _, y in points), max(y for _, y in points)
    edges = {
        "top": sum(is_frame(image.at(x, top)) for x in range(left, right + 1)) / (right - left + 1),
        "bottom": sum(is_frame(image.at(x, bottom)) for x in range(left, right + 1)) / (right - left + 1),
        "left": sum(is_frame(image.at(left, y)) for y in range(top, bottom + 1)) / (bottom - top + 1),
        "right": sum(is_frame(image.at(right, y)) for y in range(top, bottom + 1)) / (bottom - top + 1),
    }
    return (left, top, right, bottom), edges


def text_inside(image, box):
    left, top, right, bottom = box
    return frozenset(image.where(*TEXT_RANGE, range(left + 1, right), range(top + 1, bottom)))


def resize(x, window, width, height):
    x.xdotool("windowsize", window, width, height)
    x.hover(window, width // 2, height // 2, settle=1.0)


def card_lies_inside(x, window, width, height):
    resize(x, window, width, height)
    x.key("question", settle=0.8)
    image = x.screenshot(window)
    x.key("question", settle=0.4)
    size = "%dx%d" % (width, height)
    check((image.width, image.height) == (width, height),
          "%s: the window is %dx%d" % (size, image.width, image.height))
    box, edges = frame_box(image)
    if not check(box is not None, "%s: no help card frame" % size):
        return
    left, top, right, bottom = box
    print("%s: frame %s, edges drawn %s" % (size, box, {k: round(v, 3) for k, v in edges.items()}))
    check(left >= 0 and top >= 0 and right < width and bottom < height, "%s: frame %s outside" % (size, box))
    for edge, drawn in edges.items():
        check(drawn > 0.98, "%s: the frame's %s edge is cut (%.2f drawn)" % (size, edge, drawn))
    outside = [(px, py) for px, py in image.where(*TEXT_RANGE)
               if not (left <= px <= right and top <= py <= bottom)]
    inside = text_inside(image, box)
    print("%s: %d text pixels inside the frame, %d outside" % (size, len(inside), len(outside)))
    check(len(inside) > 3000, "%s: the card shows (almost) no text" % size)
    check(not outside, "%s: text outside the card: %s" % (size, outside[:5]))


def small_card_scrolls(x, window):
    resize(x, window, 640, 400)
    x.key("question", settle=0.8)
    top_image = x.screenshot(window)
    box, edges = frame_box(top_image)
    if not check(box is not None, "640x400: no help card frame"):
        return
    check(min(edges.values()) > 0.98, "640x400: the frame is cut: %s" % edges)
    at_top = text_inside(top_image, box)
    x.key("Down", "Down", "Down", settle=0.8)
    down = text_inside(x.screenshot(window), box)
    x.key("Up", "Up", "Up", settle=0.8)
    back = text_inside(x.screenshot(window), box)
    x.click(WHEEL_DOWN, settle=0.8)
    wheeled = text_inside(x.screenshot(window), box)
    x.click(WHEEL_UP, settle=0.8)
    wheeled_back = text_inside(x.screenshot(window), box)
    x.key("Escape", settle=0.4)
    print("640x400: text pixels %d at the top; %d differ after three Down, %d after Up; %d differ after a wheel "
          "notch down, %d after one up" % (len(at_top), len(at_top ^ down), len(at_top ^ back),
                                           len(at_top ^ wheeled), len(at_top ^ wheeled_back)))
    check(len(at_top ^ down) > 500, "Down did not scroll the card")
    check(at_top == back, "Up did not bring the card back to its top")
    check(len(at_top ^ wheeled) > 500, "the wheel did not scroll the card")
    check(at_top == wheeled_back, "the wheel up did not bring the card back to its top")
    check(down == wheeled, "three Down and one wheel notch should show the same lines")


def main():
    dovimar = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="dovimar-help-") as tmp, XServer() as x:
        sound = os.path.join(tmp, "ten bars.wav")
        wavfile.write_float(sound, 44100, [(0.25, 0.25)] * 250000)
        with App(x, [dovimar, sound], dict(os.environ, DOVIMAR_AUDIO="none")) as app:
            app.wait_for("frames: 250000\n")
            window = app.find_window()
            x.hover(window, 600, 350, settle=1.0)
            x.key("i", settle=0.4)          # the overlay's text would count as text outside the card
            card_lies_inside(x, window, 1200, 700)
            card_lies_inside(x, window, 800, 600)
            small_card_scrolls(x, window)
        nothing_on_stderr(app)
    sys.exit(summary("PASS"))


if __name__ == "__main__":
    main()
