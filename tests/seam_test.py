# SPDX-License-Identifier: GPL-3.0-or-later
"""The seam of a loop, heard: a 468 Hz sine, whose period (94.2 frames) does
not divide the loop's 50000 frames, looped by audio_probe with seamless
looping off and on, recorded by the wav: device or through PortAudio into a
PulseAudio null sink.

Off, the wrap joins two unrelated points of the sine: the largest step from
one sample to the next is many times the sine's own largest step. On, it is
at most 1.5 times that, and through the wav: device each pass is exactly the
loop's 50000 frames: every pass begins with the loop's first frames.

usage: seam_test.py AUDIO_PROBE wav|pulse
"""
import contextlib
import math
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import wavfile  # noqa: E402
from support.pulse import PulseServer  # noqa: E402

RATE = 44100
TONE = 468.0                # Hz
AMPLITUDE = 0.5
BAR = 25000                 # frames
BARS = 4
LOOP = (1, 3)               # bars: frames 25000 to 75000
GAIN = 0.16                 # solo, spacing 0
# Three passes and more, also when a loaded machine delays the probe's start.
PLAY_SECONDS = 4.0
OFF_AT_LEAST = 5.0          # seam step over the sine's own, seamless off
ON_AT_MOST = 1.5            # and on


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def sine(frame):
    return AMPLITUDE * math.sin(2 * math.pi * TONE * frame / RATE)


def play(probe, tmp, pulse, seamless, mono):
    """Returns the recorded left channel, through the recording device, or
    through the PulseAudio server pulse when there is one."""
    fixture = os.path.join(tmp, "mono.wav" if mono else "stereo.wav")
    if not os.path.exists(fixture):
        if mono:
            wavfile.write_float(fixture, RATE, [(sine(i),) for i in range(BARS * BAR)])
        else:
            wavfile.write_float(fixture, RATE, [(sine(i), sine(i)) for i in range(BARS * BAR)])
    command = [probe, fixture, str(LOOP[0]), str(LOOP[1]), str(PLAY_SECONDS)] + (["seamless"] if seamless else [])
    if pulse is None:
        recording = os.path.join(tmp, "recording.wav")
        run = subprocess.run(command, env=dict(os.environ, DOVIMAR_AUDIO="wav:" + recording),
                             capture_output=True, text=True, timeout=60)
        frames = wavfile.read(recording)[1] if run.returncode == 0 else []
    else:
        env = pulse.client_env()
        env.pop("DOVIMAR_AUDIO", None)
        recorder = pulse.start_recording()
        run = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
        frames = recorder.stop()
    if run.returncode != 0:
        fail("audio_probe ended with %d:\n%s%s" % (run.returncode, run.stdout, run.stderr))
    return [left for left, _ in frames]


def largest_step(samples):
    """The largest step between neighbours that both sound; silence (two exact
    zeros in a row: before and after the loop plays, or a dropout of the
    sound server) and the steps into and out of it are left out."""
    silent = [False] * len(samples)
    for n in range(len(samples) - 1):
        if samples[n] == 0.0 and samples[n + 1] == 0.0:
            silent[n] = silent[n + 1] = True
    steps = [abs(b - a) for n, (a, b) in enumerate(zip(samples, samples[1:]))
             if not silent[n] and not silent[n + 1]]
    sounding = sum(1 for s in silent if not s)
    return max(steps, default=0.0), sounding


def check_passes(samples, name):
    """Each pass of the seamless loop starts with the loop's first frames,
    exactly one loop length after the one before."""
    first = next(n for n, value in enumerate(samples) if value != 0.0)
    length = (LOOP[1] - LOOP[0]) * BAR
    passes = 0
    for begin in range(first, len(samples) - 64, length):
        for j in range(64):
            want = GAIN * sine(LOOP[0] * BAR + j)
            if abs(samples[begin + j] - want) > 1e-6:
                fail("%s: pass %d frame %d holds %.6f, the loop's frame %d is %.6f"
                     % (name, passes, j, samples[begin + j], LOOP[0] * BAR + j, want))
        passes += 1
    if passes < 3:
        fail("%s: only %d passes recorded" % (name, passes))
    return passes


def main():
    probe, backend = sys.argv[1], sys.argv[2]
    own = GAIN * AMPLITUDE * 2 * math.sin(math.pi * TONE / RATE)   # the sine's largest step
    cases = [(False, False), (True, False)] + ([(True, True)] if backend == "wav" else [])
    with contextlib.ExitStack() as stack:
        tmp = stack.enter_context(tempfile.TemporaryDirectory(prefix="dovimar-seam-"))
        pulse = stack.enter_context(PulseServer(rate=RATE)) if backend == "pulse" else None
        for seamless, mono in cases:
            name = "%s, %s, seamless %s" % (backend, "mono" if mono else "stereo", "on" if seamless else "off")
            samples = play(probe, tmp, pulse, seamless, mono)
            step, sounding = largest_step(samples)
            passes = check_passes(samples, name) if seamless and backend == "wav" else None
            print("%s: %.2f s sounding, largest step %.5f, %.2f times the sine's own %.5f%s"
                  % (name, sounding / RATE, step, step / own, own,
                     ", %d exact passes" % passes if passes else ""))
            if sounding < RATE * PLAY_SECONDS / 2:
                fail("%s: only %d frames of sound" % (name, sounding))
            if seamless and step > ON_AT_MOST * own:
                fail("%s: a step of %.2f times the sine's own" % (name, step / own))
            if not seamless and step < OFF_AT_LEAST * own:
                fail("%s: the seam stepped only %.2f times the sine's own" % (name, step / own))
    print("PASS")


if __name__ == "__main__":
    main()
