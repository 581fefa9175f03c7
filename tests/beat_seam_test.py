# SPDX-License-Identifier: GPL-3.0-or-later
"""A loop snapped to the beat, heard: a generated drum pattern at 120 BPM
(every hit on an eighth note, its first beat at 0.3137 s, so the bars of
25000 frames fall anywhere in the beat) is looped by audio_probe over bars 4
to 8 with snapping and seamless looping on, and recorded by the wav: device.

The probe prints the snapped loop: it must last a whole number of beats
within 2 ms, and start and end within 10 ms of true beats. In the recording,
every hit must follow the one before by a whole number of eighth notes within
2 ms, across every seam. The same loop unsnapped breaks that rhythm at its
seam, which shows the check can fail.

usage: beat_seam_test.py AUDIO_PROBE BEAT_FIXTURE
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import wavfile  # noqa: E402
from support.checks import check, summary  # noqa: E402

RATE = 44100
BPM = 120
BEAT = RATE * 60 // BPM     # 22050 frames
EIGHTH = BEAT // 2
TWO_MS = RATE // 500
TEN_MS = RATE // 100
LOOP = (4, 8)               # bars: frames 100000 to 200000, 4.5 beats
BLOCK = 32                  # frames per block of the hit finder
QUIET_BEFORE = 40           # blocks of quiet a hit follows (29 ms)


def run(command, env=None):
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=90)
    if done.returncode != 0:
        print("FAIL: %s ended with %d:\n%s%s" % (command[0], done.returncode, done.stdout, done.stderr))
        sys.exit(1)
    return done.stdout


def hits(samples):
    """The frames where a drum hit starts: a block far louder than the quiet before it."""
    peak = max(abs(s) for s in samples) or 1.0
    blocks = [max(abs(s) for s in samples[i:i + BLOCK]) for i in range(0, len(samples) - BLOCK, BLOCK)]
    found = []
    for i in range(QUIET_BEFORE, len(blocks)):
        before = max(blocks[i - QUIET_BEFORE:i - 1])
        if blocks[i] > 0.02 * peak and blocks[i] > 6 * before and blocks[i - 1] <= 6 * before:
            first = (i - 1) * BLOCK
            frame = next(f for f in range(first, first + 2 * BLOCK) if abs(samples[f]) > 0.3 * blocks[i])
            if not found or frame - found[-1] > RATE // 20:
                found.append(frame)
    return found


def off_the_eighths(frames):
    """The spacings between successive hits that are no whole number of eighths (within 2 ms)."""
    wrong = []
    for a, b in zip(frames, frames[1:]):
        eighths = round((b - a) / EIGHTH)
        if eighths < 1 or abs((b - a) - eighths * EIGHTH) > TWO_MS:
            wrong.append(b - a)
    return wrong


def record(probe, fixture, tmp, seconds, snap):
    recording = os.path.join(tmp, "recording.wav")
    options = ["seamless"] + (["snap"] if snap else [])
    printed = run([probe, fixture, str(LOOP[0]), str(LOOP[1]), str(seconds)] + options,
                  env=dict(os.environ, DOVIMAR_AUDIO="wav:" + recording))
    return printed, [left for left, _ in wavfile.read(recording)[1]]


def main():
    probe, maker = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="dovimar-beats-") as tmp:
        fixture = os.path.join(tmp, "drums.wav")
        beats = [int(f) for f in run([maker, fixture, str(BPM), "24"]).split(":")[1].split()]

        printed, samples = record(probe, fixture, tmp, 6.0, snap=True)
        line = next((l for l in printed.splitlines() if l.startswith("probe: snapped ")), None)
        if not check(line is not None, "the probe printed no snapped loop:\n" + printed):
            return summary("")
        start, end, count = (int(v) for v in line.split()[2:5])
        whole = round((end - start) / BEAT)
        check(whole >= 1 and abs((end - start) - whole * BEAT) <= TWO_MS,
              "snapped loop %d-%d lasts %d frames, no whole number of beats" % (start, end, end - start))
        check(count == whole, "the loop counts %d beats, not %d" % (count, whole))
        for bound in (start, end):
            check(min(abs(bound - b) for b in beats) <= TEN_MS, "loop bound %d lies off the beat" % bound)

        found = hits(samples)
        sounding = found[-1] - found[0] if found else 0
        check(sounding >= 2 * (end - start), "the recording holds %d frames of hits, under two passes" % sounding)
        wrong = off_the_eighths(found)
        check(not wrong, "snapped: hits off the eighth-note grid, spacings %s" % wrong[:5])

        _, unsnapped = record(probe, fixture, tmp, 3.0, snap=False)
        check(off_the_eighths(hits(unsnapped)), "unsnapped: every hit on the grid, so the check cannot tell")
    return summary("the snapped loop lasts whole beats and its seam lands on the beat")


if __name__ == "__main__":
    sys.exit(main())
