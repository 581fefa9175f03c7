# SPDX-License-Identifier: GPL-3.0-or-later
"""The program's JACK transport sources against a private jackd2 with its
dummy driver (a server name from the tests' pool, tests/support/jack.py).

Follower (sync_probe jack), with jack_transport as the timebase master:
- the master's 100 BPM within 0.1 BPM, its beat grid and bar count (read by
  jack_showtime) within 3 ms, once carried by the playback latency of the
  first physical port, as the program's beat is the one heard;
- a change to 90 BPM followed within one beat, the grid still together;
- stop and start followed within one beat.
Master (sync_probe jack-master): jack_showtime reads the program's bars and
beats advancing at the 140 BPM asked for, the same bar and beat as the
program's own, and the transport stopped and started by it; a tempo asked
for while stopped is the master's at once.

usage: jack_transport_test.py SYNC_PROBE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.checks import check, summary  # noqa: E402
from support.jack import JackServer, transport_master  # noqa: E402
from support.sync_talk import Talker  # noqa: E402

SKIPPED = 77
TEMPO_TOLERANCE = 0.1     # BPM
GRID_TOLERANCE_MS = 3.0
SETTLE_SECONDS = 1.0      # JACK's estimate of the cycle times settles on a new client
SHOWTIME = re.compile(r"usecs = (\d+)\s+state: (\w+)\s+BBT:\s+(\d+)\|(\d+)\|(\d+)")
TICKS_PER_BEAT = 1920     # jack_transport's and the program's


def showtime(env, seconds, during=None):
    """(usecs, state, beats since bar 1 beat 1) of each cycle jack_showtime
    saw, usecs carried from JACK's clock (CLOCK_MONOTONIC_RAW on Linux) to
    CLOCK_MONOTONIC, the program's; with during, also what during() gave
    halfway."""
    to_monotonic = int((time.clock_gettime(time.CLOCK_MONOTONIC) -
                        time.clock_gettime(time.CLOCK_MONOTONIC_RAW)) * 1e6)
    # A file, not a pipe: jack_showtime prints many lines a cycle and would
    # block on a full pipe.
    with tempfile.TemporaryFile("w+") as lines:
        reader = subprocess.Popen(["jack_showtime"], env=env, stdout=lines, stderr=subprocess.DEVNULL)
        time.sleep(seconds / 2)
        answer = during() if during else None
        time.sleep(seconds / 2)
        reader.terminate()
        reader.wait()
        lines.seek(0)
        out = lines.read()
    seen = {}
    for match in SHOWTIME.finditer(out):
        usecs, state, bar, beat, tick = match.groups()
        seen[int(usecs) + to_monotonic] = (state, (int(bar) - 1) * 4 + int(beat) - 1 + int(tick) / TICKS_PER_BEAT)
    cycles = [(usecs,) + seen[usecs] for usecs in sorted(seen)]
    return (cycles, answer) if during else cycles


def rolls_at(env, bpm, what):
    """Checks that jack_showtime sees the transport rolling for most of a
    second, what (JACK's bars and beats) advancing at bpm."""
    rolling = [cycle for cycle in showtime(env, 1.0) if cycle[1] == "Rolling"]
    span = rolling[-1][0] - rolling[0][0] if rolling else 0
    check(span > 500000, "jack_showtime saw the transport rolling for %d us" % span)
    if span > 500000:
        first, last = rolling[0], rolling[-1]
        tempo = (last[2] - first[2]) / (last[0] - first[0]) * 60e6
        check(abs(tempo - bpm) <= TEMPO_TOLERANCE, "%s advance at %.3f BPM" % (what, tempo))


def grid_gap_ms(env, dovimar, latency_us):
    """How far, ms, the program's beat is from the master's: a report of the
    program's beside the cycle jack_showtime saw nearest to it (its beats
    heard latency_us after its usecs), carried the few milliseconds between
    at the program's tempo. Only a near cycle is taken, as jack_transport
    counts whole ticks a cycle and runs a little slower than its tempo."""
    cycles, report = showtime(env, 0.4, dovimar.report)
    heard = report["at"] - latency_us
    nearest = min(cycles, key=lambda cycle: abs(cycle[0] - heard), default=None)
    if nearest is None or abs(nearest[0] - heard) > 50000:
        return float("inf")
    expected = nearest[2] + (heard - nearest[0]) / 60e6 * report["tempo"]
    gap = (report["beat"] - expected) * 60000 / report["tempo"]
    print("    beat grid %.3f ms from the master's" % gap)
    return gap


def playback_latency_us(jack, env):
    listed = subprocess.run(["jack_lsp", "-l", "system:playback_1"], env=env, capture_output=True, text=True).stdout
    frames = int(re.search(r"playback latency = \[ (\d+) (\d+) \]", listed).group(2))
    return frames * 1e6 / jack.rate


def followed_within(talker, condition, seconds):
    began = time.monotonic()
    seen = talker.wait_for(condition, seconds)
    return time.monotonic() - began if condition(seen) else None


def near(bpm):
    return lambda seen: abs(seen["tempo"] - bpm) <= TEMPO_TOLERANCE


def follower(probe, jack, env, latency_us):
    print("the program follows jack_transport")
    with transport_master(env, 100) as tell:
        with Talker([probe, "jack"], env=env, first_line="open") as dovimar:
            time.sleep(SETTLE_SECONDS)
            seen = dovimar.wait_for(near(100), 5)
            check(near(100)(seen) and seen["playing"], "following 100 BPM, playing: %s" % seen)
            gap = grid_gap_ms(env, dovimar, latency_us)
            check(abs(gap) <= GRID_TOLERANCE_MS, "the beat grid at 100 BPM %.3f ms from the master's" % gap)

            tell("tempo 90")
            took = followed_within(dovimar, near(90), 60 / 90)
            check(took is not None, "90 BPM followed within one beat (%s)" % took)
            gap = grid_gap_ms(env, dovimar, latency_us)
            check(abs(gap) <= GRID_TOLERANCE_MS, "the beat grid at 90 BPM %.3f ms from the master's" % gap)

            tell("stop")
            took = followed_within(dovimar, lambda s: not s["playing"], 60 / 90)
            check(took is not None, "the stop followed within one beat (%s)" % took)
            held = [dovimar.report() for _ in range(2) if time.sleep(0.2) is None]
            check(held[0]["beat"] == held[1]["beat"], "the beat holds while stopped: %s" % held)
            tell("play")
            took = followed_within(dovimar, lambda s: s["playing"], 60 / 90)
            check(took is not None, "the start followed within one beat (%s)" % took)


def master(probe, env, latency_us):
    print("the program as the timebase master, read by jack_showtime")
    with Talker([probe, "jack-master"], env=env, first_line="open") as dovimar:
        dovimar.ask("tempo 140")
        check(near(140)(dovimar.wait_for(near(140), 2)), "the tempo asked for while stopped is the master's")
        dovimar.ask("play")
        time.sleep(SETTLE_SECONDS)
        rolls_at(env, 140, "bars and beats")
        gap = grid_gap_ms(env, dovimar, latency_us)
        check(abs(gap) <= GRID_TOLERANCE_MS, "the program's bar and beat %.3f ms from what JACK shows" % gap)

        dovimar.ask("stop")
        time.sleep(0.3)
        states = {cycle[1] for cycle in showtime(env, 0.3)}
        check(states == {"Stopped"}, "the program's stop stops the transport: %s" % states)
        dovimar.ask("play")
        time.sleep(0.3)
        states = {cycle[1] for cycle in showtime(env, 0.3)}
        check(states == {"Rolling"}, "the program's start rolls the transport: %s" % states)


def main():
    probe = sys.argv[1]
    if shutil.which("jackd") is None or shutil.which("jack_transport") is None:
        print("skipped: jackd2 and its tools are not installed")
        return SKIPPED
    with JackServer() as jack:
        env = jack.client_env(os.environ)
        latency_us = playback_latency_us(jack, env)
        follower(probe, jack, env, latency_us)
        master(probe, env, latency_us)
    return summary("JACK transport: followed, and led")


if __name__ == "__main__":
    sys.exit(main())
