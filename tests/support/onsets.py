# SPDX-License-Identifier: GPL-3.0-or-later
"""Where the drum hits of a recording start, for the tests that set a locked
voice's hits against a beat grid."""

BLOCK = 32                          # frames per block of the hit finder
QUIET_BEFORE = 40                   # blocks of quiet a hit follows (29 ms at 44.1 kHz)


def hits(samples, rate):
    """The frames where a drum hit starts: a block far louder than the quiet before it."""
    peak = max(abs(s) for s in samples) or 1.0
    blocks = [max(abs(s) for s in samples[i:i + BLOCK]) for i in range(0, len(samples) - BLOCK, BLOCK)]
    found = []
    for i in range(QUIET_BEFORE, len(blocks)):
        before = max(blocks[i - QUIET_BEFORE:i - 1])
        if blocks[i] > 0.02 * peak and blocks[i] > 6 * before and blocks[i - 1] <= 6 * before:
            first = (i - 1) * BLOCK
            frame = next(f for f in range(first, first + 2 * BLOCK) if abs(samples[f]) > 0.3 * blocks[i])
            if not found or frame - found[-1] > rate // 20:
                found.append(frame)
    return found
