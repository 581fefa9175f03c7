# SPDX-License-Identifier: GPL-3.0-or-later
"""Whole-recording checks that run at C speed: a recording of several minutes
holds tens of millions of samples, too many for a loop per sample in Python.
The reading of a frame-index fixture is the exception, for the few seconds
of a played loop.
"""
import array
import math
import sys

from support import wavfile

# Device cycles a loop may play past its end before it is put back to its
# start. The supervising loop wraps a position once it has reached the loop
# end; on a loaded machine it gets a core some cycles late, and the callback
# plays on meanwhile, block after block. That is the wrap the program
# promises (seamless mode alone wraps in the callback, at the exact frame).
LATE_WRAP_BLOCKS = 8


def samples_of(path):
    """(info, array of float samples, interleaved) of a 32-bit float WAV."""
    info = wavfile.read_info(path)
    if (info.format, info.bits) != (wavfile.IEEE_FLOAT, 32):
        raise ValueError("%s: not a 32-bit float recording" % path)
    with open(path, "rb") as f:
        f.seek(info.data_offset)
        raw = f.read(min(info.data_size, info.file_size - info.data_offset))
    samples = array.array("f")
    samples.frombytes(raw[: len(raw) // 4 * 4])
    if sys.byteorder != "little":
        samples.byteswap()
    return info, samples


def first_not_finite(samples):
    """Index of the first NaN or infinite sample, or None."""
    if math.isfinite(math.fsum(map(abs, samples))):
        return None
    for index, value in enumerate(samples):
        if not math.isfinite(value):
            return index
    return None


def peak(samples):
    return max(map(abs, samples), default=0.0)


def frame_index_run(lefts, scale, gain, first, last):
    """Reads the left samples of a frame-index fixture (left i / scale) played
    at gain: (the frame each loud sample carries, how many of those lie in
    first..last, how many steps between neighbours are one frame)."""
    positions = [left * scale / gain for left in lefts if abs(left) > 1e-4]
    inside = sum(1 for p in positions if first - 1 <= p <= last)
    steps = sum(1 for a, b in zip(positions, positions[1:]) if abs(b - a - 1) < 0.05)
    return positions, inside, steps
