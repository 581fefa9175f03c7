# SPDX-License-Identifier: GPL-3.0-or-later
"""Sound fixtures the process tests share, made once per run.

The frame-index fixture is a stereo float WAV whose samples carry their own
frame index: left i / 2^20, right (i + 0.5) / 2^20, so a recording tells
which frames were played and at what gain.

    fixtures.frame_index(path, bars)          # a copy at path
    fixtures.by_ffmpeg(path, ["-i", source, "-c:a", "alac"])

A fixture is made into the run's cache folder (DOVIMAR_TEST_FIXTURES, a
folder of the build tree that ctest empties at the start of every run),
under a name taken from its recipe, and copied from there to where the test
wants it: a test may change or cut its copy. Run by hand, without the
variable, a test makes its fixtures itself.
"""
import hashlib
import os
import shutil
import struct
import subprocess
import tempfile

from . import wavfile

RATE = 44100
BAR = 25000                 # frames per bar
SCALE = 2.0 ** 20           # frame-index fixture: sample value = frame index / SCALE
MIX = 0.16                  # a solo voice's gain at spacing 0


def f32(value):
    """value rounded to single precision, as the program holds it."""
    return struct.unpack("f", struct.pack("f", value))[0]


def _cached(path, recipe, make):
    """Copies the fixture that recipe (a list of strings) names to path,
    made by make(path) into the cache first if it is not there yet."""
    folder = os.environ.get("DOVIMAR_TEST_FIXTURES")
    if not folder:
        make(path)
        return path
    os.makedirs(folder, exist_ok=True)
    key = hashlib.sha256("\0".join(recipe).encode()).hexdigest()[:24]
    kept = os.path.join(folder, key + os.path.splitext(path)[1])
    if not os.path.exists(kept):
        # Made under a name of its own and renamed: a test run beside this
        # one (ctest -j) making the same fixture finds it whole or not at all.
        handle, partial = tempfile.mkstemp(dir=folder, suffix=os.path.splitext(path)[1])
        os.close(handle)
        try:
            make(partial)
            os.replace(partial, kept)
        finally:
            if os.path.exists(partial):
                os.unlink(partial)
    shutil.copyfile(kept, path)
    return path


def frame_index(path, bars):
    """The frame-index fixture of bars bars at path."""
    def make(target):
        wavfile.write_float(target, RATE, [(i / SCALE, (i + 0.5) / SCALE) for i in range(bars * BAR)])
    return _cached(path, ["frame index", str(bars), str(BAR), str(RATE)], make)


def _digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def by_ffmpeg(path, arguments):
    """What the ffmpeg command makes of arguments (its inputs and options) at
    path; an input file is known in the recipe by its contents."""
    recipe = ["ffmpeg"] + [_digest(a) if os.path.isfile(a) else a for a in arguments]

    def make(target):
        # The target keeps path's extension, which tells ffmpeg the container.
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + arguments + [target], check=True)
    return _cached(path, recipe + [os.path.splitext(path)[1]], make)
