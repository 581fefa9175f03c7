# SPDX-License-Identifier: GPL-3.0-or-later
"""A voice at its own pitch and at its own tempo, heard through the system's
default output.

A private PulseAudio server with a null sink stands in for the sound card;
audio_probe plays a 440 Hz sine loop through the default backend, once an
octave down (pitch -12 semitones, the tempo kept) and once at half tempo (the
pitch kept), and the sink's monitor must carry 220 Hz and 440 Hz.

usage: altered_output_test.py AUDIO_PROBE
"""
import math
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import wavfile  # noqa: E402
from support.checks import check, summary  # noqa: E402
from support.pulse import PulseServer  # noqa: E402

RATE = 44100
TONE = 440.0               # Hz
AMPLITUDE = 0.5
BARS = 6                   # of 25000 frames
PLAY_SECONDS = 3.0
CASES = (("pitch=-12", 220.0), ("tempo=0.5", 440.0))


WINDOW = RATE // 5          # frames: the pitch is measured in fifths of a second


def frequency(values, rate):
    """From the upward zero crossings, each placed between two samples by a line."""
    crossings = [i + a / (a - b) for i, (a, b) in enumerate(zip(values, values[1:])) if a < 0 <= b]
    if len(crossings) < 2:
        return 0.0
    return (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


def pitch(values, rate):
    """The median over windows of a fifth of a second: a block the sink lost on
    a busy machine spoils its own window, not the pitch."""
    heard = sorted(frequency(values[k:k + WINDOW], rate) for k in range(0, len(values) - WINDOW + 1, WINDOW))
    return heard[len(heard) // 2] if heard else 0.0


def main():
    probe = sys.argv[1]
    all_held = True
    # One server for every case: each records only while its own probe plays.
    with tempfile.TemporaryDirectory(prefix="dovimar-altered-") as tmp, PulseServer(rate=RATE) as pulse:
        tone = os.path.join(tmp, "tone.wav")
        frames = [(AMPLITUDE * math.sin(2 * math.pi * TONE * i / RATE),) * 2 for i in range(BARS * 25000)]
        wavfile.write_pcm16(tone, RATE, frames)
        for setting, expected in CASES:
            recorder = pulse.start_recording()
            run = subprocess.run([probe, tone, "1", "4", str(PLAY_SECONDS), setting], env=pulse.client_env(),
                                 capture_output=True, text=True, timeout=60)
            recorded = recorder.stop()
            all_held &= check(run.returncode == 0, "%s: audio_probe ended with %d:\n%s%s"
                              % (setting, run.returncode, run.stdout, run.stderr))
            loud = [i for i, (left, _) in enumerate(recorded) if abs(left) > 0.01]
            all_held &= check(len(loud) > RATE, "%s: %d loud frames reached the sink" % (setting, len(loud)))
            if len(loud) <= RATE:
                continue
            margin = RATE // 4
            section = [left for left, _ in recorded[loud[0] + margin: loud[-1] - margin]]
            heard = pitch(section, RATE)
            print("%s: %.2f s heard, %.2f Hz; %s" % (setting, len(section) / RATE, heard,
                                                     run.stdout.strip().splitlines()[-1]))
            all_held &= check(abs(heard - expected) <= 1.0, "%s: heard %.2f Hz, expected %.0f Hz"
                              % (setting, heard, expected))
    sys.exit(summary("altered voices through the sink: all checks held" if all_held else ""))


if __name__ == "__main__":
    main()
