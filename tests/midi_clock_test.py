# SPDX-License-Identifier: GPL-3.0-or-later
"""MIDI clock through the program's JACK client (sync_probe, DOVIMAR_AUDIO=jack)
against a private jackd2 with its dummy driver, read and played by a test
client (midi_clock_peer) on JACK MIDI.

Out (sync_probe internal --midi-clock-out, the tempo set to 120 BPM): the
client reads 24 pulses a beat, none doubled and none missing (but where the
client itself was not called, on a busy machine), each within 0.5 ms of its ideal
time (the frame where the program's beat, as it reports it, crosses a 24th);
a stop goes out as stop and the pulses end; a start again brings the pulses
back at once, and a song position and continue just before the pulse on a
sixteenth that it names.

In (sync_probe midi): the client sends start and 128 BPM with 1 ms of random
jitter; after 2 s the program's tempo is within 0.2 BPM and its beat within
3 ms of the client's (beat 0 at its first pulse) a playback latency before
(the program's beat is the one heard then).

In, heard (the program itself, in a real window under Xvfb, `--sync midi`,
a session of one voice, a 128 BPM drum loop locked to the shared tempo: the
tests of Link and the JACK transport stretch theirs, and a kick sped up by
the stretcher is smeared up to 25 ms ahead of itself, which no onset finder
places within a few ms): the same clock; after 2 s the tempo asked over OSC
is within 0.2 BPM, and from the second bar after that every beat of the clock
has a hit within 5 ms on dovimar:out_L, as tests/jack_ear.cpp records it on
the server's frames (the sender's beat 0 is a frame of the same server).

usage: midi_clock_test.py SYNC_PROBE MIDI_CLOCK_PEER DOVIMAR BEAT_FIXTURE JACK_EAR
"""
import math
import os
import shutil
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import processes  # noqa: E402
from support.checks import check, summary  # noqa: E402
from link_play_test import errors_ms, judge, make_session, shared_tempo  # noqa: E402
from support.jack import Ear, JackServer  # noqa: E402
from support.onsets import hits  # noqa: E402
from support.osc import Client  # noqa: E402
from support.sync_talk import Talker  # noqa: E402
from support.xwindow import App, XServer  # noqa: E402

SKIPPED = 77
OUT_BPM = 120.0
IN_BPM = 128.0
PULSES_PER_BEAT = 24
OUT_TOLERANCE_US = 500.0
IN_TEMPO_TOLERANCE = 0.2       # BPM
IN_GRID_TOLERANCE_MS = 3.0
IN_JITTER_MS = "1"
IN_SECONDS = 5.0
FOLLOWED_AFTER_SECONDS = 2.0
HEARD_SECONDS = 10.0           # the clock sent to the program itself
HEARD_TOLERANCE_MS = 5.0


def opened(talker):
    """Skips the start-up's lines up to the probe's "open"."""
    while True:
        line = talker.line(timeout=20)
        if line == "open":
            return
        check(not line.startswith("cannot open"), "the probe %s" % line)


def wait_ports(jack, ports, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if all(p in jack.connections() for p in ports):
            return True
        time.sleep(0.1)
    return False


def parse_got(text):
    """(micros, [bytes]) of every message the peer got."""
    got = []
    for line in text.splitlines():
        words = line.split()
        if words[:1] == ["got"]:
            got.append((int(words[2]), [int(b, 16) for b in words[3:]]))
    return got


def clock_out(probe, peer, jack, env):
    with Talker([probe, "internal", "--midi-clock-out"], env=env) as dovimar:
        opened(dovimar)
        check(wait_ports(jack, ["dovimar:midi_out"]), "dovimar:midi_out never appeared")
        check(dovimar.ask("tempo %g" % OUT_BPM) == "ok", "the probe refused the tempo")
        listener = subprocess.Popen([peer, "dovimar", "listen", "6"], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
        out = {}
        reader = threading.Thread(target=lambda: out.update(zip(("stdout", "stderr"), listener.communicate())))
        reader.start()
        time.sleep(2.5)
        check(dovimar.ask("stop") == "ok", "the probe refused stop")
        time.sleep(1.0)
        check(dovimar.ask("play") == "ok", "the probe refused play")
        time.sleep(0.5)
        grid = dovimar.report()
        reader.join(timeout=30)
        processes.stop(listener)
    check(listener.returncode == 0, "midi_clock_peer listen failed: %s" % out.get("stderr", "").strip())
    got = parse_got(out.get("stdout", ""))
    lost = [(int(w[1]), int(w[2])) for w in (line.split() for line in out.get("stdout", "").splitlines())
            if w[:1] == ["lost"]]
    if lost:
        print("the client was not called for %d stretches of periods" % len(lost))
    # Runs of pulses apart from the stop; the pulse a song position names
    # comes right after its continue.
    runs, run, others, named_pulse, continued = [], [], [], None, False
    for micros, message in got:
        if message == [0xF8]:
            run.append(micros)
            if continued:
                named_pulse, continued = micros, False
            continue
        others.append((micros, message))
        continued = message == [0xFB]
        if message == [0xFC] and run:
            runs.append(run)
            run = []
    if run:
        runs.append(run)
    check(len(runs) == 2 and min(len(r) for r in runs) > 2 * PULSES_PER_BEAT,
          "pulses in %d runs of %s, expected two, before the stop and after the start"
          % (len(runs), [len(r) for r in runs]))
    # The first start may come before the client connected, or after.
    kinds = [m for _, m in others]
    after_stop = kinds[kinds.index([0xFC]):] if [0xFC] in kinds else []
    check(len(after_stop) == 3 and after_stop[1][0] == 0xF2 and after_stop[2] == [0xFB],
          "transport messages %s: expected a stop, then a song position and continue" % kinds)
    interval = 60e6 / (OUT_BPM * PULSES_PER_BEAT)
    errors = []
    for pulses in runs:
        # The ideal time of each pulse: where the program's beat crosses its 24th.
        # A pulse may be missing only where the client itself was not called
        # (a busy machine), never doubled.
        steps = [round((b - a) / interval) for a, b in zip(pulses, pulses[1:])]
        unexplained = [(a, b) for (a, b), s in zip(zip(pulses, pulses[1:]), steps)
                       if s != 1 and not (s > 1 and any(a < start and end <= b + interval for start, end in lost))]
        check(not unexplained, "pulses missing or doubled: steps of %s intervals, %d where the client lost no period"
              % (sorted(set(steps)), len(unexplained)))
        first = pulses[0]
        counts = [0]
        for s in steps:
            counts.append(counts[-1] + s)
        offsets = [t - first - k * interval for k, t in zip(counts, pulses)]
        centre = statistics.median(offsets)
        errors += [abs(o - centre) for o in offsets]
    # After the start, the grid itself: each pulse on the beat the program reports.
    beat_at = lambda t: grid["beat"] + (t - grid["at"]) / 60e6 * grid["tempo"]  # noqa: E731
    check(abs(grid["tempo"] - OUT_BPM) < 1e-6, "the program reports %.3f BPM" % grid["tempo"])
    on_grid = [abs(beat_at(t) * PULSES_PER_BEAT - round(beat_at(t) * PULSES_PER_BEAT)) * interval
               for t in runs[-1]]
    errors_after = max(on_grid) if on_grid else float("inf")
    position = after_stop[1] if len(after_stop) == 3 else None
    if position is not None and named_pulse is not None:
        sixteenth = position[1] | position[2] << 7
        named = round(beat_at(named_pulse) * PULSES_PER_BEAT)
        check(named == sixteenth * 6, "the song position names pulse %d, the first pulse after it is %d"
              % (sixteenth * 6, named))
    worst = max(errors + [errors_after])
    print("sync.midi_clock_out.jitter.ms median %.3f worst %.3f (%d pulses; on the program's beat within %.3f)"
          % (statistics.median(errors) / 1000, worst / 1000, len(errors), errors_after / 1000))
    check(worst <= OUT_TOLERANCE_US, "a pulse %.0f us from its ideal time" % worst)


def clock_in(probe, peer, jack, env):
    with Talker([probe, "midi"], env=env) as dovimar:
        opened(dovimar)
        check(wait_ports(jack, ["dovimar:midi_in"]), "dovimar:midi_in never appeared")
        sender = subprocess.Popen([peer, "dovimar", "send", "%g" % IN_BPM, IN_JITTER_MS, "%g" % IN_SECONDS],
                                  env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            line = sender.stdout.readline().split()
            check(line[:1] == ["first"], "midi_clock_peer send began with %s: %s" % (line, sender.stderr.read()))
            if line[:1] != ["first"]:
                return
            first = int(line[1])
            time.sleep(max(0.0, first / 1e6 + FOLLOWED_AFTER_SECONDS - time.clock_gettime(time.CLOCK_MONOTONIC)))
            seen = dovimar.report()
            late = dovimar.wait_for(lambda r: False, 1.0)
        finally:
            sender.wait(timeout=IN_SECONDS + 20)
    for label, report in (("after 2 s", seen), ("a second later", late)):
        # The program's beat is the one heard at "at": the sender's a playback latency before.
        wanted = (report["at"] - report["heard_after"] - first) / 60e6 * IN_BPM
        gap_ms = (report["beat"] - wanted) * 60000.0 / IN_BPM
        print("clock in %s: %.3f BPM, beat %.4f against %.4f (%.2f ms)"
              % (label, report["tempo"], report["beat"], wanted, gap_ms))
        check(report["playing"], "%s: the program does not play" % label)
        check(abs(report["tempo"] - IN_BPM) <= IN_TEMPO_TOLERANCE, "%s: %.3f BPM, not %g" %
              (label, report["tempo"], IN_BPM))
        check(abs(gap_ms) <= IN_GRID_TOLERANCE_MS, "%s: the beat is %.2f ms off the sender's" % (label, gap_ms))


def clock_in_heard(dovimar, maker, peer, ear_program, jack, env):
    with tempfile.TemporaryDirectory(prefix="dovimar-midi-clock-") as tmp, XServer() as x:
        app_env = dict(env, XDG_DATA_HOME=os.path.join(tmp, "data"))
        session = make_session(tmp, maker, "midi", own_bpm=IN_BPM)
        with App(x, [dovimar, "--sync", "midi", "--session", session, "--osc-port", "0", "--frame-rate", "5"],
                 app_env) as app:
            app.wait_for("OSC: listening on 127.0.0.1:", timeout=60)
            client = Client(int(re.search(r"OSC: listening on 127.0.0.1:(\d+)", app.text()).group(1)))
            if not check(wait_ports(jack, ["dovimar:midi_in", "dovimar:out_L"]), "dovimar's JACK ports never appeared"):
                return
            ear = Ear(ear_program, "dovimar:out_L", HEARD_SECONDS + 1, os.path.join(tmp, "heard.raw"), env)
            time.sleep(0.5)
            sender = subprocess.Popen([peer, "dovimar", "send", "%g" % IN_BPM, IN_JITTER_MS, "%g" % HEARD_SECONDS],
                                      env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                line = sender.stdout.readline().split()
                if not check(line[:1] == ["first"], "midi_clock_peer send began with %s: %s"
                             % (line, sender.stderr.read())):
                    return
                first_micros, first_frame = int(line[1]), int(line[2])
                time.sleep(max(0.0, first_micros / 1e6 + FOLLOWED_AFTER_SECONDS
                               - time.clock_gettime(time.CLOCK_MONOTONIC)))
                seen = shared_tempo(client)
            finally:
                sender.wait(timeout=HEARD_SECONDS + 20)
            rate, recorded_from, samples, _ = ear.result()
    print("clock in, the program itself, after 2 s: %s BPM" % seen)
    check(seen is not None and abs(seen - IN_BPM) <= IN_TEMPO_TOLERANCE, "after 2 s: %s BPM, not %g" % (seen, IN_BPM))
    # On the server's frames, as microseconds for the onset helpers.
    micros = lambda frame: frame * 1e6 / rate  # noqa: E731
    onsets = [micros(recorded_from + f) for f in hits(samples, rate)]
    per_beat = 60 * rate / IN_BPM
    # The voice starts at the first bar after the clock is followed: from the bar after.
    first_beat = math.ceil(FOLLOWED_AFTER_SECONDS * IN_BPM / 60 / 4) * 4 + 4
    beats = [micros(first_frame + k * per_beat) for k in range(first_beat, int(HEARD_SECONDS * IN_BPM / 60))]
    judge("clock in at %g BPM, heard" % IN_BPM, errors_ms(onsets, beats[:-1], IN_BPM),
          HEARD_TOLERANCE_MS, HEARD_TOLERANCE_MS)


def main():
    probe, peer, dovimar, maker, ear = sys.argv[1:6]
    if shutil.which("jackd") is None:
        print("skipped: jackd2 is not installed")
        return SKIPPED
    with JackServer(rate=48000, period=512) as jack:
        env = jack.client_env(dict(os.environ, DOVIMAR_AUDIO="jack"))
        clock_out(probe, peer, jack, env)
        clock_in(probe, peer, jack, env)
        clock_in_heard(dovimar, maker, peer, ear, jack, env)
    return summary("MIDI clock: sent on its frames, and followed")


if __name__ == "__main__":
    sys.exit(main())
