"""Whole-recording checks that run at C speed: a recording of several minutes
holds tens of millions of samples, too many for a loop per sample in Python.
"""
import array
import math
import sys

from support import wavfile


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
