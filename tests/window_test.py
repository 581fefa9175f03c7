# SPDX-License-Identifier: GPL-3.0-or-later
"""Dovimar in a real window, driven by real X events, heard through the
recording device (DOVIMAR_AUDIO=wav:PATH).

The fixture is a stereo float WAV of 40 bars (1,000,000 frames) whose samples
carry their own frame index: left i / 2^20, right (i + 0.5) / 2^20, so the
recording tells which frames were played and at what gain.

One run goes through: a drag that must not pick; a start and a stop click on
bars found from the camera arithmetic; the highlight on the selected range;
"1" (the loop is heard at gain 0.16 exactly); the all view with one stack per
opuloid; right-click picks of the background and of a stack; a loop on the
second opuloid, heard alone under solo, then "s" and both are heard.

usage: window_test.py DOVIMAR
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import fixtures  # noqa: E402
from support import scene_geometry as geometry  # noqa: E402
from support.fixtures import BAR, MIX, SCALE, f32  # noqa: E402
from support.soundcheck import LATE_WRAP_BLOCKS  # noqa: E402
from support import wavfile  # noqa: E402
from support.checks import unexpected_errors  # noqa: E402
from support.xwindow import App, XServer  # noqa: E402

BARS = 40
BLOCK = 512                 # frames per device cycle and bufInc
LOOP0 = (10, 20)            # bars of opuloid 0
LOOP1 = (30, 35)            # bars of opuloid 1
CLICK_Y = 350


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def index_app(x, dovimar, tmp, env=None, recording="recording.wav", options=()):
    """The program on the frame-index fixture, made in tmp, with options
    before the sound file; its sound goes to the recording device's file of
    that name in tmp, or where env says when recording is None."""
    sound = fixtures.frame_index(os.path.join(tmp, "index.wav"), BARS)
    env = dict(env if env is not None else os.environ)
    if recording is not None:
        env["DOVIMAR_AUDIO"] = "wav:" + os.path.join(tmp, recording)
    return App(x, [dovimar, *options, sound], env)


def select_loop0(x, app):
    """Once the fixture is read and the window is up, a start and a stop click
    select LOOP0; returns the window."""
    app.wait_for("frames: %d\n" % (BARS * BAR))
    window = app.find_window()
    time.sleep(1.0)
    geometry.click_loop(x, window, LOOP0, BARS, CLICK_Y)
    app.wait_for("end at pct 0.500000")
    return window


# ---- Pictures.

def is_highlight(pixel):
    red, green, blue = pixel
    return green > 100 and blue > 100 and red * 2 < min(green, blue)


def check_highlight(image, loop):
    """Highlight-coloured pixels lie on the bars of the loop, and those bars show it.

    Pixels whose ray passes through the sub-pixel gaps between bars are left
    out: what the rasteriser shows there is a matter of sampling."""
    inside = outside = 0
    range_pixels = range_lit = 0
    rows, columns = range(200, 500, 2), range(120, 360)
    candidates = set(image.where((0, 101, 101), (255, 255, 255), columns, rows))   # green and blue above 100
    for row in rows:
        bars = geometry.row_bars(row, BARS, frozenset())
        for column in columns:
            bar = bars[column]
            lit = (column, row) in candidates and is_highlight(image.at(column, row))
            in_range = bar is not None and loop[0] <= bar <= loop[1]
            if lit and bar is not None:
                if in_range or (bar is not None and loop[0] - 1 <= bar <= loop[1] + 1):
                    inside += 1
                else:
                    outside += 1
            if in_range and bars[column - 1] == bar == bars[column + 1]:
                range_pixels += 1
                range_lit += lit
    print("highlight: %d pixels on bars %d-%d, %d elsewhere; %d of %d pixels of those bars lit"
          % (inside, loop[0], loop[1], outside, range_lit, range_pixels))
    check(inside > 200, "the selected range shows no highlight")
    # Edge pixels of the neighbouring bars catch a little highlight as the stack
    # turns between frames; a range drawn on the wrong bars gives far more.
    check(outside <= inside // 20, "highlight colour outside the selected range")
    check(range_lit >= 0.8 * range_pixels, "bars of the range not drawn in the highlight colour")


def stacks(image):
    """Runs of columns holding anything but black: one per stack, left to right."""
    filled = {x for x, _ in image.where((0, 0, 0), (0, 0, 0), rows=range(0, image.height, 2), inside=False)}
    columns = [x in filled for x in range(image.width)]
    runs, start = [], None
    for x, filled in enumerate(columns + [False]):
        if filled and start is None:
            start = x
        elif not filled and start is not None:
            runs.append((start, x - 1))
            start = None
    return runs


def stack_centre(image, run):
    """A pixel well inside a stack: the middle of its tallest column."""
    middle = (run[0] + run[1]) // 2
    rows = [y for y in range(image.height) if image.at(middle, y) != (0, 0, 0)]
    return middle, rows[len(rows) // 2]


# ---- Sound.

def blocks_of(path):
    _, frames = wavfile.read(path)
    return [frames[k:k + BLOCK] for k in range(0, len(frames) - BLOCK + 1, BLOCK)]


# A loop's blocks start at its start, a block apart, up to the last block
# begun below its end and the blocks a late wrap plays past it.
def on_grid(first, loop):
    start, end = loop[0] * BAR, loop[1] * BAR
    return start <= first < end + BLOCK * (1 + LATE_WRAP_BLOCKS) and (first - start) % BLOCK == 0


def solo_block_at_exact_gain(block, loop):
    """Opuloid 0 alone with spacing 0: every sample is f32(f32(i / 2^20) * 0.16)."""
    first = round(block[0][0] * SCALE / MIX)
    if not on_grid(first, loop):
        return False
    return all(left == f32(f32((first + k) / SCALE) * MIX) and right == f32(f32((first + k + 0.5) / SCALE) * MIX)
               for k, (left, right) in enumerate(block))


def grid(loop):
    return range(loop[0] * BAR, loop[1] * BAR + BLOCK * (1 + LATE_WRAP_BLOCKS), BLOCK)


def fit_one(block, loop):
    """(gain, first frame) if the block is one voice of this loop at one of its block starts, else None."""
    for first in grid(loop):
        gain = block[0][0] * SCALE / first
        if gain <= 0:
            return None
        if all(abs(block[k][0] - gain * (first + k) / SCALE) <= 2e-7 * block[k][0] for k in (1, 255, len(block) - 1)):
            return gain, first
    return None


def slope(block):
    return (block[-1][0] - block[0][0]) / (len(block) - 1) * SCALE


def analyse(path):
    blocks = blocks_of(path)
    classes, gains, firsts = [], [], []
    for block in blocks:
        gain = first = None
        if all(left == 0 and right == 0 for left, right in block):
            kind = "silence"
        elif solo_block_at_exact_gain(block, LOOP0):
            kind, gain, first = "loop0", MIX, round(block[0][0] * SCALE / MIX)
        elif fit_one(block, LOOP0) is not None:
            kind = "loop0 (eased gain)"
            gain, first = fit_one(block, LOOP0)
        elif fit_one(block, LOOP1) is not None:
            kind = "loop1"
            gain, first = fit_one(block, LOOP1)
        elif slope(block) >= 2 * MIX * 0.99:
            kind = "both"
        else:
            kind = "other"
        classes.append(kind)
        gains.append(gain)
        firsts.append(first)
    return blocks, classes, gains, firsts


def both_at(block, gain1):
    """Loop 0's gain in a block that sums loop 0 at one block start and loop 1
    at gain1 at another, or None: the first pair of block starts (loop 0's
    first) whose two gains, solved from the block's first and last sample,
    give loop 1 its gain and the middle sample its value."""
    b = (block[0][0] * SCALE, block[-1][0] * SCALE)
    starts1 = grid(LOOP1)
    for first0 in grid(LOOP0):
        # Loop 1's gain falls as its start moves away from loop 0's, so only
        # the starts about where it equals gain1 can give it within 0.1 %.
        numerator = first0 * b[1] - (first0 + BLOCK - 1) * b[0]
        near = first0 - numerator / ((BLOCK - 1) * gain1)
        reach = 2 + int(2e-3 * abs(near - first0) / BLOCK)
        index = int((near - starts1.start) // BLOCK)
        for first1 in starts1[max(index - reach, 0):max(index + reach + 2, 0)]:
            # Two unknown gains from the first and last sample, checked on the middle one.
            a = ((first0, first1), (first0 + BLOCK - 1, first1 + BLOCK - 1))
            det = a[0][0] * a[1][1] - a[0][1] * a[1][0]
            g0 = (b[0] * a[1][1] - a[0][1] * b[1]) / det
            g1 = (a[0][0] * b[1] - a[1][0] * b[0]) / det
            if abs(g1 - gain1) > 1e-3 * gain1:
                continue
            middle = (g0 * (first0 + 255) + g1 * (first1 + 255)) / SCALE
            if abs(block[255][0] - middle) <= 2e-7 * middle:
                return g0
    return None


def check_both(blocks, classes, solo_gain1):
    """Blocks with both voices: the sum of loop 0 at one position and loop 1 at another."""
    both = [block for block, kind in zip(blocks, classes) if kind == "both"]
    check(len(both) > 20, "both voices heard in only %d blocks" % len(both))
    total = sorted(slope(block) for block in both)[len(both) // 2]
    # Under solo opuloid 1 had 0.16 (1 + s1); without solo each voice has 0.16 (1 + 8 s).
    spacing1 = solo_gain1 / MIX - 1
    gain1 = MIX * (1 + 8 * spacing1)
    explained, gain0s = 0, []
    for block in both:
        found = both_at(block, gain1)
        if found is not None:
            explained += 1
            gain0s.append(found)
    gain0 = sorted(gain0s)[len(gain0s) // 2] if gain0s else 0.0
    print("both voices: %d blocks, total gain %.4f; loop 1 at %.4f and loop 0 at %.4f in %d blocks"
          % (len(both), total, gain1, gain0, explained))
    check(explained >= 0.9 * len(both), "only %d of %d blocks are the two loops' sum" % (explained, len(both)))
    check(MIX <= gain0 <= MIX * 1.5, "loop 0's gain without solo is %.4f" % gain0)


def main():
    dovimar = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="dovimar-window-") as tmp, XServer() as x:
        with index_app(x, dovimar, tmp) as app:
            run(x, app, os.path.join(tmp, "recording.wav"))
        check(not unexpected_errors(app.error_text()), "stderr: %s" % app.error_text())
    print("PASS")


def run(x, app, recording):
    app.wait_for("frames: %d\n" % (BARS * BAR))
    window = app.find_window()
    time.sleep(1.0)
    # The pictures this test reads are the scene's alone: the overlay (its
    # timeline spans every column) is hidden. Its key line comes before any mark.
    x.key("i")

    # A press, a vertical drag and a release: no pick (a vertical drag only spins).
    mark = app.mark()
    x.drag(window, (400, 300), (400, 320))
    check("PIXELREAD" not in app.since(mark), "a drag picked: %r" % app.since(mark))

    # Start and stop click on bars placed by the camera arithmetic.
    start_x = geometry.click_column(LOOP0[0], BARS, CLICK_Y)
    mark = app.mark()
    x.hover(window, start_x, CLICK_Y)
    x.click(1)
    app.wait_for("start: %d\n" % start_x, mark)
    check(app.since(mark) == "\n\nPIXELREAD: %d 0 0\n\nstBar: %d\nstart: %d\n" % (LOOP0[0] + 1, LOOP0[0], start_x),
          "start click printed %r" % app.since(mark))

    stop_x = geometry.click_column(LOOP0[1], BARS, CLICK_Y, hidden={LOOP0[0]})
    mark = app.mark()
    x.hover(window, stop_x, CLICK_Y)
    x.click(1)
    expected = ("\n\nPIXELREAD: %d 0 0\n\nstpBar: %d\nstart: %d end: %d    Playing "
                % (LOOP0[1] + 1, LOOP0[1], LOOP0[0], LOOP0[1]))
    app.wait_for("end at pct", mark)
    check(app.since(mark).startswith(expected), "stop click printed %r" % app.since(mark))
    check("\nplaying: start at pct 0.250000... end at pct 0.500000\n" in app.since(mark),
          "loop points: %r" % app.since(mark))

    time.sleep(0.5)
    check_highlight(x.screenshot(window), LOOP0)

    # Keys print their codes; "e" then "d" nets 1.0.
    mark = app.mark()
    x.key("e", "d")
    check(app.since(mark) == "key: 101\nkey: 100\nfftdiv: 1.000000\n", "keys printed %r" % app.since(mark))

    x.key("1", settle=2.0)              # loop 0 plays, solo, spacing still 0

    # All view: one stack; a space adds a second one.
    x.key("Return", settle=1.5)
    runs = stacks(x.screenshot(window))
    check(len(runs) == 1, "all view with one opuloid shows %d stacks: %s" % (len(runs), runs))
    x.key("space", settle=2.0)
    image = x.screenshot(window)
    runs = stacks(image)
    check(len(runs) == 2, "all view with two opuloids shows %d stacks: %s" % (len(runs), runs))

    # Right-click picks: the background selects opuloid 0, a stack selects itself.
    # Opuloid 0 stands furthest right.
    mark = app.mark()
    x.hover(window, 600, 80)
    x.click(3)
    column, row = stack_centre(image, runs[0])
    x.hover(window, column, row + 1)     # the pick reads one row above the pointer
    x.click(3)
    app.wait_for("PIXELREAD: 1 100 100", mark)
    check(app.since(mark) == "\n\nPIXELREAD: 0 0 0\n\n\n\nPIXELREAD: 1 100 100\n\n", "picks printed %r" % app.since(mark))

    # The second opuloid's loop, in the single view.
    x.key("Return", settle=1.0)
    mark = app.mark()
    geometry.click_loop(x, window, LOOP1, BARS, CLICK_Y)
    app.wait_for("end at pct 0.875000", mark)
    check("start: %d end: %d    " % LOOP1 in app.since(mark), "second loop printed %r" % app.since(mark))

    x.key("1", settle=2.0)              # opuloid 1 plays; solo: only it is heard
    x.key("s", settle=2.5)              # both
    time.sleep(0.2)

    blocks, classes, gains, starts = analyse(recording)
    runs_of = []
    for kind in classes:
        if not runs_of or runs_of[-1][0] != kind:
            runs_of.append([kind, 0])
        runs_of[-1][1] += 1
    print("recording: %d blocks: %s" % (len(blocks), ", ".join("%s x%d" % tuple(r) for r in runs_of)))
    order = [kind for kind, _ in runs_of if kind != "other"]
    check(order[:2] == ["silence", "loop0"], "the recording does not start with silence and then loop 0")
    check(classes.count("loop0") > 100, "loop 0 heard in %d blocks" % classes.count("loop0"))
    check(classes.count("loop1") > 50, "loop 1 alone heard in %d blocks" % classes.count("loop1"))
    check(classes.index("loop1") > classes.index("loop0") and classes.index("both") > classes.index("loop1"),
          "voices heard in the wrong order")
    check(classes.count("other") <= 8, "%d blocks match no loop" % classes.count("other"))
    for loop, kinds in ((LOOP0, ("loop0", "loop0 (eased gain)")), (LOOP1, ("loop1",))):
        firsts = [first for first, kind in zip(starts, classes) if kind in kinds]
        steps = [b - a for a, b in zip(firsts, firsts[1:])]
        jumps = [(a, b) for a, b in zip(firsts, firsts[1:]) if b - a != BLOCK and b != loop[0] * BAR]
        check(not jumps, "the blocks of loop %s do not follow each other: %s" % (loop, jumps[:5]))
        check(firsts[0] == loop[0] * BAR, "loop %s starts at frame %d" % (loop, firsts[0]))
    wraps = sum(1 for first, kind in zip(starts, classes) if kind.startswith("loop0") and first == LOOP0[0] * BAR)
    check(wraps >= 2, "loop 0 never wrapped")
    solo_gains = [gain for gain, kind in zip(gains, classes) if kind == "loop1"]
    check_both(blocks, classes, sorted(solo_gains)[len(solo_gains) // 2])

    # "w" saves the selected loop (opuloid 1's) beside the sound file; after
    # "x" it is saved again, under the next free name, with the seamless fade.
    for keys, line, name in ((("w",), "", "index-loop-17.007s-19.841s.wav"),
                             (("x", "w"), "Seamless looping on\n", "index-loop-17.007s-19.841s-2.wav")):
        mark = app.mark()
        x.key(*keys)
        app.wait_for("Loop saved to ", mark)
        path = os.path.join(os.path.dirname(recording), name)
        app.wait_for(path + "\n", mark)
        check(app.since(mark) == "".join("key: %d\n" % ord(k) + (line if k == "x" else "") for k in keys) +
              "Loop saved to %s\n" % path, "saving printed %r" % app.since(mark))
        frames = wavfile.read(path)[1]
        start, end = LOOP1[0] * BAR, LOOP1[1] * BAR
        check(len(frames) == end - start, "%s holds %d frames" % (name, len(frames)))
        exact = frames if "x" not in keys else frames[:-441]
        wrong = [n for n, (left, _) in enumerate(exact) if left != f32((start + n) / SCALE)]
        check(not wrong, "%s: frame %s is not the loop's" % (name, wrong[:1]))
        if "x" in keys:
            check(frames[-1][0] == f32((start - 1) / SCALE), "the fade does not end in the frame before the start")


if __name__ == "__main__":
    main()
