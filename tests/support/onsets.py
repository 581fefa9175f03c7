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


def hits(samples, rate, rise=RISE, attack=ATTACK, share=0.3):
    """The frames where a drum hit starts: a block far louder than the quiet
    before it, the onset where the hit first reaches share of its loudest
    within attack blocks. A voice sped up by the stretcher may smear a hit
    up to 25 ms ahead of itself: rise leaves more of that out of the quiet,
    and a longer attack with a larger share sets the onset on the hit, not
    on the smear."""
    peak = max(abs(s) for s in samples) or 1.0
    blocks = [max(abs(s) for s in samples[i:i + BLOCK]) for i in range(0, len(samples) - BLOCK, BLOCK)]
    found = []
    quiet = QUIET_BEFORE + rise - RISE
    for i in range(quiet, len(blocks) - attack):
        before = max(blocks[i - quiet:i - rise])
        if blocks[i] > 0.02 * peak and blocks[i] > 6 * before and blocks[i - 1] <= 6 * before:
            level = max(blocks[i:i + attack])
            first = (i - 1) * BLOCK
            frame = next(f for f in range(first, first + (attack + 1) * BLOCK) if abs(samples[f]) > share * level)
            if not found or frame - found[-1] > rate // 20:
                found.append(frame)
    return found
