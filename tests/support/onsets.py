# SPDX-License-Identifier: GPL-3.0-or-later
"""Where the drum hits of a recording start, for the tests that set a locked
voice's hits against a beat grid.

A stretched hit does not start from silence: the stretcher smears it a few
milliseconds ahead of itself, a pre-echo that rises block by block to a
tenth or so of the hit. The quiet a hit follows is therefore measured
before the last RISE blocks, and the onset is set against the hit's own
loudest block (within ATTACK), not against whichever block the pre-echo
or the block grid made the first loud one: either way the grid's place
against the hit would decide whether a hit is found and where."""

BLOCK = 32                          # frames per block of the hit finder
QUIET_BEFORE = 40                   # blocks of quiet a hit follows (29 ms at 44.1 kHz)
RISE = 2                            # blocks just before a hit left out of its quiet (1.5 ms)
ATTACK = 8                          # blocks whose loudest is the hit's level (5.8 ms)
SILENCE = 0.001                     # of the loudest sample: the quiet before a hit is at least this (-60 dB)


def hits(samples, rate):
    """The frames where a drum hit starts: a block far louder than the quiet before it."""
    peak = max(abs(s) for s in samples) or 1.0
    blocks = [max(abs(s) for s in samples[i:i + BLOCK]) for i in range(0, len(samples) - BLOCK, BLOCK)]
    found = []
    for i in range(QUIET_BEFORE, len(blocks) - ATTACK):
        # Below the floor the quiet is silence: a hit after digital silence
        # rises from blocks of a millionth, whose ratios mean nothing.
        before = max(max(blocks[i - QUIET_BEFORE:i - RISE]), SILENCE * peak)
        if blocks[i] > 0.02 * peak and blocks[i] > 6 * before and blocks[i - 1] <= 6 * before:
            level = max(blocks[i:i + ATTACK])
            first = (i - 1) * BLOCK
            frame = next(f for f in range(first, first + (ATTACK + 1) * BLOCK) if abs(samples[f]) > 0.3 * level)
            if not found or frame - found[-1] > rate // 20:
                found.append(frame)
    return found
