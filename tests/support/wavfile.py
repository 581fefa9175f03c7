# SPDX-License-Identifier: GPL-3.0-or-later
"""Reading and writing WAV files with the standard library alone.

Reads 16-bit PCM and 32-bit float files (the formats Dovimar's tests make and
record) and writes both. Frames are tuples of floats, one value per channel;
16-bit samples are scaled to -1..1.
"""
import array
import struct
import sys

PCM = 1
IEEE_FLOAT = 3
EXTENSIBLE = 0xFFFE         # the format is the first two bytes of the sub-format GUID


class WavInfo:
    """What the header says, and whether the file bears it out."""

    def __init__(self, fmt, channels, rate, bits, riff_size, data_size, data_offset, file_size):
        self.format = fmt
        self.channels = channels
        self.rate = rate
        self.bits = bits
        self.riff_size = riff_size        # bytes, as the RIFF header states them
        self.data_size = data_size        # bytes, as the data chunk states them
        self.data_offset = data_offset    # bytes from the start of the file
        self.file_size = file_size

    @property
    def frames(self):
        return self.data_size // (self.channels * self.bits // 8)


def read_info(path):
    """Parses the chunks up to the data chunk; raises ValueError on a bad file."""
    with open(path, "rb") as f:
        blob = f.read()
    if len(blob) < 12 or blob[0:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise ValueError("%s: not a RIFF WAVE file" % path)
    riff_size = struct.unpack_from("<I", blob, 4)[0]
    offset = 12
    fmt = None
    while offset + 8 <= len(blob):
        chunk, size = struct.unpack_from("<4sI", blob, offset)
        body = offset + 8
        if chunk == b"fmt ":
            if size < 16 or body + size > len(blob):
                raise ValueError("%s: short fmt chunk" % path)
            fmt = struct.unpack_from("<HHIIHH", blob, body)
            if fmt[0] == EXTENSIBLE and size >= 40:
                fmt = (struct.unpack_from("<H", blob, body + 24)[0],) + fmt[1:]
        elif chunk == b"data":
            if fmt is None:
                raise ValueError("%s: data before fmt" % path)
            tag, channels, rate, _, _, bits = fmt
            return WavInfo(tag, channels, rate, bits, riff_size, size, body, len(blob))
        offset = body + size + (size & 1)
    raise ValueError("%s: no data chunk" % path)


def read(path):
    """Returns (info, frames); the data is taken as the header states it."""
    info = read_info(path)
    if info.data_offset + info.data_size > info.file_size:
        raise ValueError("%s: data chunk runs past the end of the file" % path)
    with open(path, "rb") as f:
        f.seek(info.data_offset)
        raw = f.read(info.data_size)
    if info.format == IEEE_FLOAT and info.bits == 32:
        samples = array.array("f")
        samples.frombytes(raw)
        scale = 1.0
    elif info.format == PCM and info.bits == 16:
        samples = array.array("h")
        samples.frombytes(raw)
        scale = 1.0 / 32768.0
    else:
        raise ValueError("%s: format %d with %d bits is not read here" % (path, info.format, info.bits))
    if sys.byteorder != "little":
        samples.byteswap()
    if scale != 1.0:
        samples = [value * scale for value in samples]
    # One slice a channel, zipped: a trailing part of a frame is left out.
    frames = list(zip(*(samples[k::info.channels] for k in range(info.channels))))
    return info, frames


def _write(path, rate, channels, tag, bits, payload):
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(payload))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body) + len(payload)) + body)
        f.write(payload)


def write_float(path, rate, frames):
    """Writes frames (tuples of equal length) as 32-bit float samples."""
    channels = len(frames[0])
    samples = array.array("f", [v for frame in frames for v in frame])
    if sys.byteorder != "little":
        samples.byteswap()
    _write(path, rate, channels, IEEE_FLOAT, 32, samples.tobytes())


def write_pcm16(path, rate, frames):
    """Writes frames (tuples of floats in -1..1) as 16-bit PCM."""
    channels = len(frames[0])
    samples = array.array("h", [max(-32768, min(32767, int(round(v * 32767)))) for frame in frames for v in frame])
    if sys.byteorder != "little":
        samples.byteswap()
    _write(path, rate, channels, PCM, 16, samples.tobytes())
