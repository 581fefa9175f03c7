# SPDX-License-Identifier: GPL-3.0-or-later
"""The overlay, its timeline, the help card, the wheel and the shaped stack in a
real window under a private Xvfb, driven by real X events, with the recording
device (DOVIMAR_AUDIO=wav:PATH).

The fixture is a stereo float WAV of 40 bars (1,000,000 frames) whose first
half is silent and second half a constant 0.5, so the shaped stack has no
visible bar in its first half and the spindle's widest radius in its second.

usage: overlay_window_test.py DOVIMAR
"""
import math
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import scene_geometry as geometry  # noqa: E402
from support import wavfile  # noqa: E402
from support.checks import check, nothing_on_stderr, summary  # noqa: E402
from support.fixtures import BAR, RATE, f32  # noqa: E402
from support.xwindow import App, XServer  # noqa: E402

BARS = 40
FRAMES = BARS * BAR
WIDTH, HEIGHT = 1200, 700
# The timeline at 1200 x 700: 10 pixels from the edges, a tenth of the height.
TIMELINE = dict(left=10, width=1180, top=620, height=70)
TIMELINE_Y = 655
SCENE_ROWS = range(100, 590)          # between the overlay's text and its timeline
BACKGROUND = (1000, 300)              # a window position over no bar
# X reports the wheel as buttons 4 (up) to 7; xdotool clicks them.
WHEEL_UP, WHEEL_DOWN = 4, 5


def bar_start(bar, bars=BARS, frames=FRAMES):
    """Where a bar starts, in single precision as the playback threads compute it."""
    fraction = f32(f32(bar) / f32(bars))
    return int(f32(fraction * f32(frames)))


def timeline_bar(x, first=0.0, span=1.0):
    fraction = first + (x - TIMELINE["left"] + 0.5) / TIMELINE["width"] * span
    frame = min(max(math.floor(fraction * FRAMES), 0), FRAMES - 1)
    bar = 0
    while bar + 1 < BARS and bar_start(bar + 1) <= frame:
        bar += 1
    return bar


def column_in_middle_of(bar, first=0.0, span=1.0):
    """A timeline column well inside the bar, away from both of its edges."""
    columns = [x for x in range(TIMELINE["left"], TIMELINE["left"] + TIMELINE["width"])
               if all(timeline_bar(x + d, first, span) == bar for d in (-2, 0, 2))]
    return columns[len(columns) // 2]


# Colour ranges (lowest, highest, whether a pixel lies inside or outside them).
NOT_BLACK = ((0, 0, 0), (0, 0, 0), False)
LIT = ((0, 0, 0), (24, 24, 24), False)      # a channel above 24
WHITE = ((201, 201, 201), (255, 255, 255), True)


def where(image, colour, columns=range(WIDTH), rows=SCENE_ROWS, step=2):
    low, high, inside = colour
    return image.where(low, high, columns[::step], rows[::step], inside)


def count(image, colour, columns=range(WIDTH), rows=SCENE_ROWS, step=2):
    return len(where(image, colour, columns, rows, step))


def extents(image, columns):
    """For each column, the span of its lit rows in the scene."""
    rows = {}
    for x, y in where(image, LIT, columns, step=1):
        rows.setdefault(x, []).append(y)
    return {column: max(rows[column]) - min(rows[column]) if column in rows else 0 for column in columns}


def extent(image, column):
    return extents(image, range(column, column + 1))[column]


def inside(x, y, boxes):
    return any(left <= x < right and top <= y < bottom for left, top, right, bottom in boxes)


# ---- The checks, in the order one run goes through them.

def overlay_key_hides_only_the_overlay(x, app, window):
    shown = x.screenshot(window)
    x.key("i", settle=0.4)
    hidden = x.screenshot(window)
    x.key("i", settle=0.4)
    # Where the overlay draws: its text block and hint along the top, its timeline along the bottom.
    overlay = [(0, 0, WIDTH, 90), (0, TIMELINE["top"] - 30, WIDTH, HEIGHT)]
    scene = where(hidden, NOT_BLACK, rows=range(HEIGHT))
    left = min(px for px, _ in scene) - 6
    right = max(px for px, _ in scene) + 6
    top = min(py for _, py in scene) - 6
    bottom = max(py for _, py in scene) + 6
    spinning = [(left, top, right, bottom)]   # the stack turns between the two pictures
    changed = shown.differs(hidden)
    elsewhere = [(px, py) for px, py in changed if not inside(px, py, overlay + spinning)]
    in_overlay = sum(1 for px, py in changed if px % 2 == 0 and py % 2 == 0 and inside(px, py, overlay))
    timeline_hidden = count(hidden, NOT_BLACK, rows=range(TIMELINE["top"], TIMELINE["top"] + 70))
    print("overlay key: %d sampled pixels changed where the overlay draws, %d elsewhere; stack at %s"
          % (in_overlay, len(elsewhere), spinning[0]))
    # The overlay's colours stay its own: the stack keeps opuloid 0's palette
    # colour (red and blue, no green) with the overlay drawn over the picture.
    stack = [shown.at(px, py) for px, py in where(shown, LIT, range(left + 6, right - 6, 3),
                                                       range(top + 6, bottom - 6, 3), step=1)]
    greenish = sum(1 for pixel in stack if pixel[1] > 100)
    print("stack under the overlay: %d of %d lit pixels have green" % (greenish, len(stack)))
    check(stack and greenish < 0.1 * len(stack), "the stack lost its colour under the overlay")
    check(in_overlay > 3000, "the overlay shows (almost) nothing: %d pixels" % in_overlay)
    check(not elsewhere, "hiding the overlay changed pixels outside it: %s" % elsewhere[:5])
    check(timeline_hidden == 0, "the timeline's band is not black with the overlay hidden")


def help_card_shows_and_hides(x, app, window):
    card = dict(columns=range(250, 950), rows=range(60, 640))
    before = count(x.screenshot(window), WHITE, **card)
    results = {}
    for show, hide in (("question", "Escape"), ("question", "question"), ("F1", "F1"), ("F1", "Escape")):
        mark = app.mark()
        x.key(show, settle=0.4)
        results[show + " shows"] = count(x.screenshot(window), WHITE, **card)
        x.key(hide, settle=0.4)
        results[hide + " hides"] = count(x.screenshot(window), WHITE, **card)
        keys = app.since(mark)
        check(("key: 63\n" in keys) == (show == "question"), "%s then %s printed %r" % (show, hide, keys))
        check(results[show + " shows"] > before + 2000, "%s shows no help card: %s" % (show, results))
        check(results[hide + " hides"] <= before + 50, "%s does not hide the help card: %s" % (hide, results))
    print("help card: white pixels %d before, %s" % (before, results))


def shaped_stack_follows_the_sound(x, app, window):
    x.hover(window, *BACKGROUND)
    spindle = x.screenshot(window)
    x.key("l", settle=0.8)
    shaped = x.screenshot(window)
    x.key("l", settle=0.8)
    # The column where the ray along the stack's axis meets a bar of the
    # silent half, and the silhouette's area over the loud half.
    quiet = geometry.click_column(10, BARS, 350)
    middle = geometry.click_column(20, BARS, 350)
    area = [sum(extents(image, range(middle, WIDTH // 2)).values()) for image in (spindle, shaped)]
    print("shaped stack: height at the column of bar 10 %d (spindle %d); area of the loud half %d (spindle %d)"
          % (extent(shaped, quiet), extent(spindle, quiet), area[1], area[0]))
    check(extent(spindle, quiet) > 40, "the spindle shows no bar 10")
    check(extent(shaped, quiet) == 0, "the silent half still shows in the shaped stack")
    check(area[1] > 1.15 * area[0], "the loud half is no wider in the shaped stack")


def hover_names_the_bar_and_prints_nothing(x, app, window):
    hover_rows = dict(columns=range(10, 400), rows=range(TIMELINE["top"] - 30, TIMELINE["top"]), step=1)
    mark = app.mark()
    x.hover(window, *BACKGROUND, settle=0.5)
    nothing = count(x.screenshot(window), WHITE, **hover_rows)
    x.hover(window, geometry.click_column(30, BARS, 350), 350, settle=0.5)
    on_bar = count(x.screenshot(window), WHITE, **hover_rows)
    x.hover(window, column_in_middle_of(12), TIMELINE_Y, settle=0.5)
    on_timeline = count(x.screenshot(window), WHITE, **hover_rows)
    print("hover line: %d white pixels over nothing, %d over bar 30, %d over the timeline" % (nothing, on_bar,
                                                                                           on_timeline))
    check(nothing == 0 and on_bar > 100 and on_timeline > 100, "the hover line does not follow the pointer")
    check(app.since(mark) == "", "hovering printed %r" % app.since(mark))


def timeline_clicks_pick_bars(x, app, window):
    start, stop = 30, 35
    mark = app.mark()
    column = column_in_middle_of(start)
    x.hover(window, column, TIMELINE_Y)
    x.click(1)
    app.wait_for("start: ", mark)
    check(app.since(mark) == "\n\nPIXELREAD: %d 0 0\n\nstBar: %d\nstart: %d\n" % (start + 1, start, column),
          "timeline start click printed %r" % app.since(mark))
    mark = app.mark()
    x.hover(window, column_in_middle_of(stop), TIMELINE_Y)
    x.click(1)
    app.wait_for("end at pct", mark)
    expected = "\n\nPIXELREAD: %d 0 0\n\nstpBar: %d\nstart: %d end: %d    Playing " % (stop + 1, stop, start, stop)
    check(app.since(mark).startswith(expected), "timeline stop click printed %r" % app.since(mark))
    check("playing: start at pct 0.750000... end at pct 0.875000\n" in app.since(mark),
          "loop points: %r" % app.since(mark))


def wheel_zooms_the_timeline_about_the_pointer(x, app, window):
    notches, pointer = 10, 600
    mark = app.mark()
    x.hover(window, pointer, TIMELINE_Y)
    for _ in range(notches):
        x.click(WHEEL_UP, settle=0.05)
    time.sleep(0.4)
    at = (pointer - TIMELINE["left"] + 0.5) / TIMELINE["width"]
    span = 0.8 ** notches
    first = min(max(at - at * span, 0.0), 1.0 - span)
    bar = timeline_bar(pointer, 0, 1) + 2         # two bars right of the one under the pointer
    column = column_in_middle_of(bar, first, span)
    x.hover(window, column, TIMELINE_Y)
    x.click(1)
    app.wait_for("start: ", mark)
    check(app.since(mark) == "\n\nPIXELREAD: %d 0 0\n\nstBar: %d\nstart: %d\n" % (bar + 1, bar, column),
          "a click on the zoomed timeline printed %r" % app.since(mark))
    print("timeline zoomed %d notches about column %d: bar %d is %d columns wide, clicked at %d"
          % (notches, pointer, bar, TIMELINE["width"] / (span * BARS), column))
    for _ in range(notches):
        x.click(WHEEL_DOWN, settle=0.05)


def wheel_zooms_the_view_and_never_picks(x, app, window):
    x.hover(window, *BACKGROUND)
    mark = app.mark()
    before = x.screenshot(window)
    for _ in range(3):
        x.click(WHEEL_DOWN, settle=0.05)           # as "+": zoom out
    time.sleep(2.5)
    after = x.screenshot(window)
    for _ in range(3):
        x.click(WHEEL_UP, settle=0.05)
    time.sleep(2.5)
    back = x.screenshot(window)
    sizes = [count(image, LIT) for image in (before, after, back)]
    print("wheel over the stack: %d lit pixels, %d after three notches down, %d after three up" % tuple(sizes))
    check(sizes[1] < 0.8 * sizes[0], "the wheel did not zoom out: %s" % sizes)
    check(abs(sizes[2] - sizes[0]) < 0.1 * sizes[0], "the wheel back up did not zoom back in: %s" % sizes)
    check(app.since(mark) == "", "the wheel printed %r" % app.since(mark))


def main():
    dovimar = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="dovimar-overlay-") as tmp, XServer() as x:
        sound = os.path.join(tmp, "half loud.wav")
        wavfile.write_float(sound, RATE, [(0.0, 0.0)] * (FRAMES // 2) + [(0.5, 0.5)] * (FRAMES // 2))
        with App(x, [dovimar, sound], dict(os.environ, DOVIMAR_AUDIO="wav:" + os.path.join(tmp, "out.wav"))) as app:
            app.wait_for("frames: %d\n" % FRAMES)
            window = app.find_window()
            x.hover(window, *BACKGROUND, settle=1.0)
            for step in (overlay_key_hides_only_the_overlay, help_card_shows_and_hides,
                         shaped_stack_follows_the_sound, hover_names_the_bar_and_prints_nothing,
                         wheel_zooms_the_view_and_never_picks, timeline_clicks_pick_bars,
                         wheel_zooms_the_timeline_about_the_pointer):
                step(x, app, window)
        nothing_on_stderr(app)
    sys.exit(summary("PASS"))


if __name__ == "__main__":
    main()
