# SPDX-License-Identifier: GPL-3.0-or-later
"""Where Dovimar's bars stand on screen, from its camera arithmetic.

The single view with the start values (zoom 1.16, tilt 0, bar spacing 0.039)
puts bar i of a stack of `bars` on the x axis as an open tube of radius
0.5 ln(i + 1) (or 0.5 ln(bars - i) past the middle) from x_i - 0.03 to x_i,
x_i = 5.6 - 11 + 0.039 i, seen from (0, 0, 10). A ray cast through a pixel
tells which bar the pick pass draws there (the nearest tube it meets).
"""
import bisect
import functools
import math

WIDTH, HEIGHT = 1200, 700
FOV = 45.0 * 1.16            # degrees, single view
EYE_Z = 10.0
SHIFT = 0.039
BAR_HEIGHT = 0.03
BACKGROUND = None


def radius(i, bars):
    return 0.5 * math.log(bars - i) if i > bars // 2 else 0.5 * math.log(i + 1)


def _ray(x_ndc, y_ndc):
    half = math.tan(math.radians(FOV) / 2)
    return x_ndc * half * (WIDTH / HEIGHT), y_ndc * half, -1.0


def _tubes_met(a, dz, bars, hidden):
    """Each bar whose tube a ray of this a = dy^2 + dz^2 and dz meets: (bar,
    the x of its right end, the ray's two distances to the tube, nearer first)."""
    for i in range(bars):
        if i in hidden:
            continue
        r = radius(i, bars)
        if r <= 0:
            continue
        b = 2 * EYE_Z * dz
        c = EYE_Z * EYE_Z - r * r
        disc = b * b - 4 * a * c
        if disc < 0:
            continue
        yield i, -5.4 + SHIFT * i, sorted(((-b - math.sqrt(disc)) / (2 * a), (-b + math.sqrt(disc)) / (2 * a)))


def bar_hit(x_ndc, y_ndc, bars, hidden=()):
    """The bar that the ray through this point of the view meets first, or None."""
    dx, dy, dz = _ray(x_ndc, y_ndc)
    best_t, best_bar = None, None
    for i, right, distances in _tubes_met(dy * dy + dz * dz, dz, bars, hidden):
        for t in distances:
            if t > 0 and right - BAR_HEIGHT <= t * dx <= right:
                if best_t is None or t < best_t:
                    best_t, best_bar = t, i
                break
    return best_bar


def picked_bar(mouse_x, mouse_y, bars, hidden=(), jitter=0.0):
    """The bar that a pick at this hover position reads (row height - y from the bottom)."""
    row = HEIGHT - mouse_y
    x_ndc = (mouse_x + 0.5 + jitter) / WIDTH * 2 - 1
    y_ndc = (row + 0.5) / HEIGHT * 2 - 1
    return bar_hit(x_ndc, y_ndc, bars, hidden)


def pixel_bar(column, row_from_top, bars, hidden=()):
    """The bar drawn at this pixel of a window screenshot."""
    if 0 <= column < WIDTH:
        return row_bars(row_from_top, bars, frozenset(hidden))[column]
    x_ndc = (column + 0.5) / WIDTH * 2 - 1
    y_ndc = (HEIGHT - 1 - row_from_top + 0.5) / HEIGHT * 2 - 1
    return bar_hit(x_ndc, y_ndc, bars, hidden)


_COLUMN_DX = [_ray((column + 0.5) / WIDTH * 2 - 1, 0.0)[0] for column in range(WIDTH)]


@functools.lru_cache(maxsize=4096)
def row_bars(row_from_top, bars, hidden):
    """pixel_bar for every column of a row: bar_hit's arithmetic, to the
    last bit, swept along the row. A tube's two distances depend on the row
    alone, and the columns whose ray meets it at one of them form one run,
    found by bisection, so a row costs a few steps a bar, not a bar's
    arithmetic a pixel."""
    y_ndc = (HEIGHT - 1 - row_from_top + 0.5) / HEIGHT * 2 - 1
    _, dy, dz = _ray(0.0, y_ndc)
    nearest = [None] * WIDTH            # (distance, bar) met first at each column
    for i, right, distances in _tubes_met(dy * dy + dz * dz, dz, bars, hidden):
        taken = set()                   # columns where the nearer distance already met this bar
        for t in distances:
            if t <= 0:
                continue
            first = bisect.bisect_left(_COLUMN_DX, True, key=lambda dx: right - BAR_HEIGHT <= t * dx)
            last = bisect.bisect_left(_COLUMN_DX, True, key=lambda dx: t * dx > right)
            for column in range(first, last):
                if column in taken:
                    continue
                taken.add(column)
                if nearest[column] is None or t < nearest[column][0]:
                    nearest[column] = (t, i)
    return [hit[1] if hit is not None else None for hit in nearest]


def click_column(bar, bars, mouse_y=350, hidden=()):
    """A column where a pick at mouse_y reads `bar` with a margin of a pixel's width."""
    columns = [x for x in range(WIDTH // 2)
               if all(picked_bar(x, mouse_y, bars, hidden, jitter) == bar for jitter in (-0.45, 0.0, 0.45))]
    if not columns:
        raise AssertionError("bar %d cannot be clicked reliably" % bar)
    return columns[len(columns) // 2]


def click_bar(x, window, bar, bars, mouse_y=350, hidden=()):
    """Hovers over `bar` of the single view and left-clicks it."""
    x.hover(window, click_column(bar, bars, mouse_y, hidden), mouse_y)
    x.click(1)


def click_loop(x, window, loop, bars, mouse_y=350):
    """A start click on loop[0], then a stop click on loop[1]; the start bar, highlighted by then, is left out of
    the second pick."""
    click_bar(x, window, loop[0], bars, mouse_y)
    click_bar(x, window, loop[1], bars, mouse_y, hidden={loop[0]})
