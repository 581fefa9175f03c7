# SPDX-License-Identifier: GPL-3.0-or-later
"""Stress run: stress_driver opens the real window under a private Xvfb,
takes every action of the key table once and then sends seeded random events
through the real handlers for a set time, while playback threads start and
the recording device (DOVIMAR_AUDIO=wav:PATH) calls the mixer. The program's
OSC port is open (--osc-port 0, on 127.0.0.1), and the random events include
OSC messages, good and bad, sent to it over loopback. The driver checks the
state invariants after every event, and that the port still answers at the
end of the random phase and at the very end; this script checks that it
passed and said so, that the recording never holds a NaN or an infinity, and that the
keys that write files and restore a session did their work: a session
restored, a loop saved, a recording started and stopped. Those files, and the
sessions, stay in a temporary folder.

usage: stress_test.py STRESS_DRIVER
environment: DOVIMAR_STRESS_SECONDS (120), the random events' time;
DOVIMAR_STRESS_SEED (1)
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import netns, soundcheck, wavfile  # noqa: E402
from support.xwindow import XServer  # noqa: E402

RATE = 44100
BAR = 25000
BARS = 8
SCALE = 2.0 ** 20           # sample value = frame index / SCALE
# Lines the program prints when the keys o, w and r did their work.
DONE = ["Session restored: 3 loops", "Loop saved to ", "Recording to ", "Recording stopped: ",
        "OSC: listening on 127.0.0.1:"]
# The driver's line once the OSC port answered its last ping.
OSC_ANSWERED = "the port answered at the end"


def main():
    # Every key is pressed, v among them, whose cycle joins Link (multicast).
    netns.enter_or_skip()
    driver = sys.argv[1]
    seconds = float(os.environ.get("DOVIMAR_STRESS_SECONDS", "120"))
    seed = int(os.environ.get("DOVIMAR_STRESS_SEED", "1"))
    with tempfile.TemporaryDirectory(prefix="dovimar-stress-") as tmp, XServer() as x:
        sound = os.path.join(tmp, "loop.wav")
        wavfile.write_float(sound, RATE, [(i / SCALE, -(i + 0.5) / SCALE) for i in range(BARS * BAR)])
        recording = os.path.join(tmp, "recording.wav")
        env = x.env(dict(os.environ, DOVIMAR_AUDIO="wav:" + recording, XDG_DATA_HOME=tmp))
        with open(os.path.join(tmp, "stdout"), "wb") as out:
            result = subprocess.run([driver, sound, str(seconds), str(seed), "--osc-port", "0"], env=env,
                                    stdout=out, stderr=subprocess.PIPE, timeout=seconds + 900)
        errors = result.stderr.decode(errors="replace")
        print(errors)
        if result.returncode != 0 or "stress: passed" not in errors or OSC_ANSWERED not in errors:
            print("FAIL: stress driver ended with status %d" % result.returncode)
            return 1
        with open(os.path.join(tmp, "stdout"), errors="replace") as out:
            printed = out.read()
        missing = [line for line in DONE if line not in printed]
        if missing or "Recording stopped: cannot write" in printed:
            print("FAIL: the program never printed %s, or a recording could not be written" % missing)
            return 1
        info, samples = soundcheck.samples_of(recording)
        bad = soundcheck.first_not_finite(samples)
        if bad is not None:
            print("FAIL: recording sample %d (frame %d) is %r" % (bad, bad // 2, samples[bad]))
            return 1
        print("recording: %d frames at %d Hz, all finite, peak %.4f"
              % (len(samples) // 2, info.rate, soundcheck.peak(samples)))
    print("stress: all checks held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
