# SPDX-License-Identifier: GPL-3.0-or-later
"""Dovimar's own JACK client (DOVIMAR_AUDIO=jack) against a real jackd2 with
its dummy driver, started and stopped here under a server name of its own.

audio_probe plays a loop of a fixture whose samples carry their own frame
index (left = i, right = i + 0.5), and jack_capture records what reaches the
server's playback ports. In one run of the probe:
- the client is "dovimar" with ports out_L and out_R, connected to the first
  two physical playback ports, out_L to the first;
- the recording holds the loop's frames one after another at the server's
  rate (one file frame per server frame), back to the loop start at its end;
- the same after the server's period changed from 512 to 1024 frames;
- connections a person moved to other ports are left alone;
- the server killed and started again at 44.1 kHz: the "lost" and "back"
  lines, the client back with the person's connections, and the loop heard
  again at the new rate (48000 / 44100 file frames per server frame).
Then a 1 kHz tone in a 44.1 kHz file on a 48 kHz server is heard at 1 kHz.

usage: jack_test.py AUDIO_PROBE
"""
import math
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import processes, wavfile  # noqa: E402
from support.checks import check, summary, wait_for  # noqa: E402
from support.jack import JackServer  # noqa: E402

BAR = 25000                 # frames
LOOP = (1, 3)               # bars: frames 25000 to 75000
GAIN = 0.16                 # solo, spacing 0
CAPTURE_SECONDS = 2.5       # more than two passes of the loop at 48 kHz
TONE = 1000.0               # Hz
AMPLITUDE = 0.5
PORTS = ("dovimar:out_L", "dovimar:out_R")


def heard(frames):
    """The recording from the first frame where both channels sound to the
    last: jack_capture connects its two inputs one after the other, so one
    channel can begin a period later than the other."""
    firsts, lasts = [], []
    for channel in (0, 1):
        loud = [number for number, frame in enumerate(frames) if abs(frame[channel]) > 0.01]
        if not loud:
            return []
        firsts.append(loud[0])
        lasts.append(loud[-1])
    return frames[max(firsts): min(lasts) + 1]


def fitted_slope(points):
    """The least-squares slope of position against frame number."""
    count = len(points)
    mean_x = sum(p[0] for p in points) / count
    mean_y = sum(p[1] for p in points) / count
    covariance = sum((p[0] - mean_x) * (p[1] - mean_y) for p in points)
    variance = sum((p[0] - mean_x) ** 2 for p in points)
    return covariance / variance


def read_loop(frames, step):
    """Walks the recorded frames of the frame-index loop. The sound is cut
    into stretches whose neighbours lie step positions apart; silence (a
    period the client could not fill in time) is passed over, so what follows
    it must go on where the sound left off. One stretch must follow the one
    before it, or start again at the loop start after the one before had
    reached the loop end: without conversion exactly at a block of 512 frames
    past the loop end, with it within the frames the converter's filter rings
    for around the jump. Inside a stretch the right channel holds the left
    one's position + 0.5, and every position lies in the loop. Returns (loud
    frames, wraps, what went wrong)."""
    start, end = LOOP[0] * BAR, LOOP[1] * BAR
    exact = step == 1
    # A conversion adds about a frame of noise to positions near 75000 (its
    # own, some 100 dB below the signal) and rings for some frames around the
    # jump at the wrap; its slope still tells the rate within 0.01 %.
    settle = 0 if exact else 64
    tolerance = 0.05 if exact else 4
    stretches, loud = [], 0
    for number, (left, right) in enumerate(frames):
        if abs(left) < 1e-4:
            continue
        loud += 1
        position = left / GAIN
        if stretches and abs(position - stretches[-1][-1][1] - step) <= tolerance:
            stretches[-1].append((number, position, right / GAIN))
        else:
            stretches.append([(number, position, right / GAIN)])
    # Shorter ones are the ringing at a jump.
    stretches = [s for s in stretches if len(s) > 4 * settle]
    wraps, faults = 0, []
    covered = sum(len(s) for s in stretches)
    if covered < 0.95 * loud:
        faults.append("only %d of %d loud frames lie in stretches that step by %.4f" % (covered, loud, step))
    for before, stretch in zip([None] + stretches, stretches):
        first, last = stretch[0], stretch[-1]
        if before is not None:
            reached = before[-1][1]
            if exact:
                wrapped = abs(first[1] - start) <= tolerance and (reached + 1 - start) % 512 < tolerance and \
                    end <= reached + 1 < end + 512
            else:
                wrapped = start - tolerance <= first[1] <= start + 3 * settle * step and \
                    end - 3 * settle * step <= reached <= end + 512 * step
            if wrapped:
                wraps += 1
            else:
                faults.append("frame %d plays position %.2f after %.2f" % (first[0], first[1], reached))
        if len(stretch) > 1000:
            # A least-squares slope past the ringing at either end: a stretch
            # cut short by the capture's end is barely longer than 1000 frames,
            # and a frame of noise at its first one would move a slope taken
            # from its two ends by 0.1 %.
            slope = fitted_slope(stretch[settle:len(stretch) - settle])
            if abs(slope - step) > 0.001 * step:
                faults.append("frames %d to %d step by %.5f positions, expected %.5f"
                              % (first[0], last[0], slope, step))
        for number, position, right in stretch:
            if not start - tolerance <= position < end + 512 * step + tolerance:
                faults.append("frame %d plays position %.2f, outside the loop" % (number, position))
                break
            if abs(right - position - 0.5) > (0.02 if exact else tolerance):
                faults.append("frame %d: right %.2f against left %.2f" % (number, right, position))
                break
    return loud, wraps, faults


def check_loop(label, capture, step):
    """capture: the recorded frames and the server's xruns meanwhile. A cycle
    the server did not finish in time can hand the recorder a buffer of
    another cycle, so each xrun may put up to two faults into the recording
    that are none of the client's; with no xrun, no fault may be there."""
    recorded, xruns = capture
    frames = heard(recorded)
    loud, wraps, faults = read_loop(frames, step)
    print("%s: %d frames recorded, %d loud, %d wraps, %d faults during %d server xruns%s"
          % (label, len(frames), loud, wraps, len(faults), xruns, (": " + "; ".join(faults[:3])) if faults else ""))
    check(loud > 0.9 * len(recorded), "%s: only %d of %d recorded frames sound" % (label, loud, len(recorded)))
    check(wraps >= 1, "%s: the loop never went back to its start" % label)
    check(len(faults) <= 2 * xruns, "%s: %s" % (label, "; ".join(faults[:5])))


def check_connected(label, jack, wanted):
    """wanted: the playback ports out_L and out_R are connected to, in order."""
    ports = jack.connections()
    for port, to in zip(PORTS, wanted):
        check(ports.get(port) == [to], "%s: %s connected to %s, expected [%s] (ports: %s)"
              % (label, port, ports.get(port), to, sorted(ports)))


def probe_lines(path):
    with open(path) as f:
        return f.read()


def loop_through_changes(probe, tmp):
    fixture = os.path.join(tmp, "index48.wav")
    wavfile.write_float(fixture, 48000, [(float(i), i + 0.5) for i in range(4 * BAR)])
    out_path = os.path.join(tmp, "probe.out")
    with JackServer(rate=48000, period=512) as jack, open(out_path, "w") as out:
        run = subprocess.Popen([probe, fixture, str(LOOP[0]), str(LOOP[1]), "120"], env=jack.client_env(
            dict(os.environ, DOVIMAR_AUDIO="jack")), stdout=out, stderr=subprocess.PIPE, text=True)
        try:
            if not check(wait_for(lambda: all(jack.connections().get(p) for p in PORTS), 15),
                         "the client's ports never appeared connected: %s" % jack.connections()):
                return
            check_connected("at start", jack, ["system:playback_1", "system:playback_2"])
            capture = jack.capture(["system:playback_1", "system:playback_2"], CAPTURE_SECONDS,
                                   os.path.join(tmp, "first.wav"))
            check_loop("48 kHz file, 48 kHz server, period 512", capture, 1)

            check(jack.set_period(1024), "jack_bufsize 1024 failed")
            time.sleep(0.5)
            capture = jack.capture(["system:playback_1", "system:playback_2"], CAPTURE_SECONDS,
                                   os.path.join(tmp, "period.wav"))
            check_loop("after the period became 1024", capture, 1)

            for port, old, new in zip(PORTS, ("system:playback_1", "system:playback_2"),
                                      ("system:playback_3", "system:playback_4")):
                check(jack.disconnect(port, old) and jack.connect(port, new), "cannot move %s to %s" % (port, new))
            time.sleep(1.5)
            check_connected("a person's connections", jack, ["system:playback_3", "system:playback_4"])

            jack.kill()
            check(wait_for(lambda: "Dovimar: sound output lost (" in probe_lines(out_path), 10),
                  "no line said the sound output was lost")
            jack.start(rate=44100)
            check(wait_for(lambda: "Dovimar: sound output is back: " in probe_lines(out_path), 15),
                  "no line said the sound output was back")
            wait_for(lambda: all(jack.connections().get(p) for p in PORTS), 5)
            check_connected("after the server came back", jack, ["system:playback_3", "system:playback_4"])
            capture = jack.capture(["system:playback_3", "system:playback_4"], CAPTURE_SECONDS,
                                   os.path.join(tmp, "back.wav"))
            check_loop("back, 48 kHz file on a 44.1 kHz server", capture, 48000 / 44100)
        finally:
            processes.stop(run)
            err = run.stderr.read()
    lines = probe_lines(out_path)
    print("probe said:\n  " + "\n  ".join(line for line in lines.splitlines() if line.startswith("Dovimar")))
    check(lines.count("sound output lost") == 1, "the output was lost %d times, expected once (at the kill)"
          % lines.count("sound output lost"))
    check(not err, "the probe spoke on stderr:\n" + err)


def tone_at_its_pitch(probe, tmp):
    fixture = os.path.join(tmp, "tone44.wav")
    wavfile.write_float(fixture, 44100, [(AMPLITUDE * math.sin(2 * math.pi * TONE * i / 44100),) * 2
                                         for i in range(6 * BAR)])
    with JackServer(rate=48000, period=512) as jack:
        run = subprocess.Popen([probe, fixture, "1", "5", "120"], env=jack.client_env(
            dict(os.environ, DOVIMAR_AUDIO="jack")), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: all(jack.connections().get(p) for p in PORTS), 15)
            time.sleep(0.5)
            recorded, xruns = jack.capture(["system:playback_1", "system:playback_2"], CAPTURE_SECONDS,
                                           os.path.join(tmp, "tone.wav"))
        finally:
            processes.stop(run)
    frames = heard(recorded)
    check(len(frames) > 0.9 * len(recorded), "the tone sounds in %d of %d recorded frames" % (len(frames), len(recorded)))
    for channel, name in ((0, "left"), (1, "right")):
        values = [frame[channel] for frame in frames]
        rising = sum(1 for a, b in zip(values, values[1:]) if a < 0 <= b)
        seconds = len(values) / 48000
        pitch = rising / seconds if seconds else 0
        rms = math.sqrt(sum(v * v for v in values) / len(values)) if values else 0
        expected_rms = AMPLITUDE * GAIN / math.sqrt(2)
        print("44.1 kHz tone on a 48 kHz server, %s: pitch %.1f Hz, rms %.4f (expected %.4f), %d server xruns"
              % (name, pitch, rms, expected_rms, xruns))
        check(abs(pitch - TONE) < 0.005 * TONE, "%s pitch %.1f Hz, expected %.0f Hz" % (name, pitch, TONE))
        check(abs(rms - expected_rms) < 0.1 * expected_rms, "%s level %.4f, expected %.4f" % (name, rms, expected_rms))


def main():
    probe = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="dovimar-jacktest-") as tmp:
        loop_through_changes(probe, tmp)
        tone_at_its_pitch(probe, tmp)
    sys.exit(summary("PASS"))


if __name__ == "__main__":
    main()
