# SPDX-License-Identifier: GPL-3.0-or-later
"""A loop reaches the system's default output through PortAudio.

A private PulseAudio server with a null sink stands in for the sound card;
audio_probe plays a 1 kHz sine loop through the default backend, and the
sink's monitor must carry it at the mixer's level and at its own pitch. The
fixture is at 48 kHz while the sink runs at 44.1 kHz, so a stream that did
not open at the rate the file set would be heard off pitch.

usage: real_output_test.py AUDIO_PROBE
"""
import math
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import wavfile  # noqa: E402
from support.pulse import PulseServer  # noqa: E402

FILE_RATE = 48000
SINK_RATE = 44100
TONE = 1000.0              # Hz
AMPLITUDE = 0.5
BARS = 6                   # of 25000 frames
MIX_LEVEL = 0.16           # solo, spacing 0: gain 0.16 * (1 + 0)
PLAY_SECONDS = 3.0


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def main():
    probe = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="dovimar-real-") as tmp:
        tone = os.path.join(tmp, "tone.wav")
        frames = [(AMPLITUDE * math.sin(2 * math.pi * TONE * i / FILE_RATE),) * 2 for i in range(BARS * 25000)]
        wavfile.write_pcm16(tone, FILE_RATE, frames)

        with PulseServer(rate=SINK_RATE) as pulse:
            recorder = pulse.start_recording()
            run = subprocess.run([probe, tone, "1", "4", str(PLAY_SECONDS)], env=pulse.client_env(),
                                 capture_output=True, text=True, timeout=60)
            recorded = recorder.stop()

    if run.returncode != 0:
        fail("audio_probe ended with %d:\n%s%s" % (run.returncode, run.stdout, run.stderr))
    if run.stderr:
        fail("the audio libraries spoke on stderr:\n" + run.stderr)

    loud = [i for i, (left, _) in enumerate(recorded) if abs(left) > 0.01]
    if not loud:
        fail("nothing reached the sink (%d frames recorded)" % len(recorded))
    # The middle of what was heard, clear of the stream's start and end.
    margin = SINK_RATE // 4
    section = recorded[loud[0] + margin: loud[-1] - margin]
    seconds = len(section) / SINK_RATE
    print("heard %.2f s of %.2f s played" % ((loud[-1] - loud[0]) / SINK_RATE, PLAY_SECONDS))
    if seconds < 1.5:
        fail("only %.2f s of steady sound" % seconds)

    expected_rms = AMPLITUDE * MIX_LEVEL / math.sqrt(2)
    for channel, name in ((0, "left"), (1, "right")):
        values = [frame[channel] for frame in section]
        rms = math.sqrt(sum(v * v for v in values) / len(values))
        rising = sum(1 for a, b in zip(values, values[1:]) if a < 0 <= b)
        pitch = rising / seconds
        print("%s: rms %.4f (expected %.4f), pitch %.1f Hz" % (name, rms, expected_rms, pitch))
        if abs(rms - expected_rms) > 0.1 * expected_rms:
            fail("%s level %.4f, expected %.4f" % (name, rms, expected_rms))
        if abs(pitch - TONE) > 0.02 * TONE:
            fail("%s pitch %.1f Hz, expected %.0f Hz" % (name, pitch, TONE))
    print("PASS")


if __name__ == "__main__":
    main()
