# SPDX-License-Identifier: GPL-3.0-or-later
"""Soak: sixteen voices play for minutes through the recording device
(DOVIMAR_AUDIO=wav:PATH) while the real window draws the all view under a
private Xvfb. The fixture holds a constant 0.25 in both channels, so every
device cycle from the first one on must be sound, the same value in every
sample of the block (a short or missing read would show as a step or as
silence), and finite. The device's late cycles are printed; only a gross
number of them fails the run, as does a device that fell behind real time.

usage: soak_test.py SOAK_DRIVER
environment: DOVIMAR_SOAK_SECONDS (130)
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import soundcheck, wavfile  # noqa: E402
from support.xwindow import XServer  # noqa: E402

RATE = 44100
BAR = 25000
BARS = 8
BLOCK_SAMPLES = 1024        # one device cycle: 512 stereo frames
GROSS_LATE_SHARE = 0.02     # more late cycles than this share fails the soak
RECORDED_SHARE = 0.92       # of the soak's seconds, the recording holds at least this share


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def main():
    driver = sys.argv[1]
    seconds = float(os.environ.get("DOVIMAR_SOAK_SECONDS", "130"))
    with tempfile.TemporaryDirectory(prefix="dovimar-soak-") as tmp, XServer() as x:
        sound = os.path.join(tmp, "level.wav")
        wavfile.write_float(sound, RATE, [(0.25, 0.25)] * (BARS * BAR))
        recording = os.path.join(tmp, "recording.wav")
        env = x.env(dict(os.environ, DOVIMAR_AUDIO="wav:" + recording))
        result = subprocess.run([driver, sound, str(seconds)], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, timeout=seconds + 120)
        report = result.stderr.decode(errors="replace")
        print(report.strip())
        if result.returncode != 0 or "soak: 16 voices" not in report:
            fail("soak driver ended with status %d" % result.returncode)
        figures = report.split("soak: 16 voices, ")[1].split()
        cycles, late = int(figures[0]), int(figures[3])

        info, samples = soundcheck.samples_of(recording)
        bad = soundcheck.first_not_finite(samples)
        if bad is not None:
            fail("sample %d is %r" % (bad, samples[bad]))
        blocks = len(samples) // BLOCK_SAMPLES
        silent, ragged = [], []
        for k in range(blocks):
            block = samples[k * BLOCK_SAMPLES:(k + 1) * BLOCK_SAMPLES]
            first = block[0]
            if first == 0:
                silent.append(k)
            elif block.count(first) != BLOCK_SAMPLES:
                ragged.append(k)
        seconds_recorded = blocks * 512 / RATE
        print("recording: %d blocks (%.1f s), %d silent, %d uneven; %d cycles, %d late (%.3f%%)"
              % (blocks, seconds_recorded, len(silent), len(ragged), cycles, late, 100.0 * late / max(cycles, 1)))
        if seconds_recorded < RECORDED_SHARE * seconds:
            fail("only %.1f s recorded in a soak of %.0f s" % (seconds_recorded, seconds))
        if silent:
            fail("silent blocks where sixteen voices play: %s" % silent[:10])
        if ragged:
            fail("blocks that change level inside a cycle: %s" % ragged[:10])
        if cycles < 0.95 * seconds * RATE / 512:
            fail("the device ran %d cycles in %.0f s: it fell behind real time" % (cycles, seconds))
        if late > GROSS_LATE_SHARE * cycles:
            fail("%d of %d cycles late" % (late, cycles))
    print("soak: all checks held")


if __name__ == "__main__":
    main()
