# SPDX-License-Identifier: GPL-3.0-or-later
"""The built program on JACK's transport, in a real window (Xvfb) beside a
private jackd2 with its dummy driver. It plays a session of one voice, a
120 BPM drum loop locked to the shared tempo (the shared timeline is asked
about while sound is made). The program is asked over OSC
(`/dovimar/sync_tempo`, `/dovimar/transport`).

- `--sync jack` follows `jack_transport` as the timebase master, its sound
  played through JACK (DOVIMAR_AUDIO=jack): its 100 BPM within 0.1 BPM, a
  change to 90 BPM within one beat, its stop and start within one beat; and
  the hits, recorded from dovimar:out_L by tests/jack_ear.cpp with the
  transport's beat at each period, all on the server's frames, land on the
  transport's beats: median within 3 ms, worst within 6 ms, from the voice's
  second bar: in the recording's first stretch, after the start again and
  after the tempo change (jack_transport then counts its beats again from
  frame 0, a new position: the voice starts again at the next bar);
- `--sync jack-master`, its sound to the `wav:` device (the transport client
  is its own whichever output plays): a tempo of 140 BPM and a start asked
  over OSC are what `jack_showtime` reads: rolling, bars of four beats
  advancing at 140 BPM, and a stop asked over OSC stops the transport.

usage: jack_play_test.py DOVIMAR BEAT_FIXTURE JACK_EAR
"""
import math
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jack_transport_test import SETTLE_SECONDS, SKIPPED, TEMPO_TOLERANCE, rolls_at, showtime  # noqa: E402
from link_play_test import errors_ms, judge, make_session  # noqa: E402
from support.checks import check, summary  # noqa: E402
from support.jack import Ear, JackServer, transport_master  # noqa: E402
from support.onsets import hits  # noqa: E402
from support.osc import Client  # noqa: E402
from support.xwindow import App, XServer  # noqa: E402

POLL_SECONDS = 0.02
STEADY_SECONDS = 8           # at 100 BPM, heard
CHANGED_SECONDS = 8          # at 90 BPM
RESTARTED_SECONDS = 8
EAR_SECONDS = STEADY_SECONDS + CHANGED_SECONDS + RESTARTED_SECONDS + 2
# A period's beat advance may differ from its tempo by jack_transport's whole
# ticks (34 of 34.13 a period at 100 BPM, 30 of 30.72 at 90), or by a period
# where it was late under load; more than this is a new position, beats.
SAME_COURSE_BEATS = 1 / 16


def asked(client, path):
    reply = client.ask(path)
    return reply[1][0] if reply is not None else None


def within(client, path, condition, seconds):
    """Seconds until the reply to a query of path meets condition, None past seconds."""
    began = time.monotonic()
    while time.monotonic() - began <= seconds:
        value = asked(client, path)
        if value is not None and condition(value):
            return time.monotonic() - began
        time.sleep(POLL_SECONDS)
    return None


def near(bpm):
    return lambda value: abs(value - bpm) <= TEMPO_TOLERANCE


def dovimar_in(x, dovimar, tmp, env, mode, audio):
    session = make_session(tmp, dovimar[1], mode)
    app = App(x, [dovimar[0], "--session", session, "--sync", mode, "--osc-port", "0", "--frame-rate", "5"],
              dict(env, DOVIMAR_AUDIO=audio))
    app.wait_for("OSC: listening on 127.0.0.1:", timeout=60)
    app.wait_for("Sync: %s\n" % mode, timeout=10)
    return app, Client(int(re.search(r"OSC: listening on 127.0.0.1:(\d+)", app.text()).group(1)))


def stretches(periods, rate):
    """The runs of periods where the transport rolls on one course (no stop, no
    new position, no tempo change): [(what began it, [(frame, beats, bpm)])]."""
    runs = []
    for before, now in zip([(None, None, None)] + periods, periods):
        if now[1] is None:
            continue
        if before[1] is not None and before[2] == now[2]:
            advance = (now[0] - before[0]) / rate * now[2] / 60
            if abs((now[1] - before[1]) - advance) <= SAME_COURSE_BEATS:
                runs[-1][1].append(now)
                continue
        why = "start" if before[1] is None else "tempo" if before[2] != now[2] else "jump"
        runs.append(("heard" if not runs and before[0] is None else why, [now]))
    return runs


def whole_beats(run, first_beats):
    """The server frames of the whole beats of a run from beat first_beats on,
    from the straight line through its periods' beats (a period where the
    master was late and left its position moves it little)."""
    frames = [p[0] for p in run]
    beats = [p[1] for p in run]
    mean_frame, mean_beat = statistics.fmean(frames), statistics.fmean(beats)
    slope = (sum((f - mean_frame) * (b - mean_beat) for f, b in zip(frames, beats))
             / sum((f - mean_frame) ** 2 for f in frames))
    return [mean_frame + (k - mean_beat) / slope for k in range(math.ceil(first_beats), math.ceil(beats[-1]))]


def heard_on_beats(result):
    """Judges the hits of the ear's recording against the transport's beats."""
    rate, recorded_from, samples, periods = result
    micros = lambda frame: frame * 1e6 / rate  # noqa: E731
    onsets = [micros(recorded_from + f) for f in hits(samples, rate)]
    runs = stretches(periods, rate)
    print("transport runs heard: %s" % ", ".join("%s at %.1f BPM for %.1f s" % (why, run[0][2],
                                                  (run[-1][0] - run[0][0]) / rate) for why, run in runs))
    judged = 0
    for why, run in runs:
        # The voice starts at the next bar after the program's start (the ear
        # may listen before it), after a start of the transport and after a new
        # position (jack_transport counts its beats again from frame 0 at a new
        # tempo: a new position too): judged from the bar after.
        first = math.ceil(run[0][1] / 4) * 4 + 4
        beats = [micros(f) for f in whole_beats(run, first)]
        if len(beats) < 4:
            continue                      # too short to tell (the ear's last moments)
        judge("jack transport, %s, %.0f BPM" % (why, run[0][2]), errors_ms(onsets, beats, run[0][2]))
        judged += 1
    check(judged >= 3, "only %d stretches of the transport were long enough to judge" % judged)


def follower(x, dovimar, tmp, env, ear_program):
    print("Dovimar follows jack_transport")
    with transport_master(env, 100) as tell:
        app, client = dovimar_in(x, dovimar, tmp, env, "jack", "jack")
        with app:
            took = within(client, "/dovimar/sync_tempo", near(100), 5)
            check(took is not None, "Dovimar at jack_transport's 100 BPM: %s" % asked(client, "/dovimar/sync_tempo"))
            check(asked(client, "/dovimar/transport") == 1, "Dovimar sees the transport rolling")
            ear = Ear(ear_program, "dovimar:out_L", EAR_SECONDS, os.path.join(tmp, "heard.raw"), env)
            time.sleep(STEADY_SECONDS)
            beat = 60 / 90
            tell("tempo 90")
            took = within(client, "/dovimar/sync_tempo", near(90), beat)
            check(took is not None, "90 BPM followed within one beat (%s s)" % took)
            time.sleep(CHANGED_SECONDS)
            tell("stop")
            took = within(client, "/dovimar/transport", lambda playing: playing == 0, beat)
            check(took is not None, "the stop followed within one beat (%s s)" % took)
            tell("play")
            took = within(client, "/dovimar/transport", lambda playing: playing == 1, beat)
            check(took is not None, "the start followed within one beat (%s s)" % took)
            heard_on_beats(ear.result())


def leader(x, dovimar, tmp, env):
    print("Dovimar as the timebase master, read by jack_showtime")
    app, client = dovimar_in(x, dovimar, tmp, env, "jack-master", "wav:" + os.path.join(tmp, "jack-master.wav"))
    with app:
        client.ask("/dovimar/sync_tempo", ("f", 140.0))
        client.ask("/dovimar/transport", ("i", 1))
        time.sleep(SETTLE_SECONDS)
        rolls_at(env, 140, "JACK's bars and beats")
        client.ask("/dovimar/transport", ("i", 0))
        time.sleep(0.3)
        states = {cycle[1] for cycle in showtime(env, 0.3)}
        check(states == {"Stopped"}, "Dovimar's stop stops the transport: %s" % states)


def main():
    dovimar, ear = sys.argv[1:3], sys.argv[3]
    if shutil.which("jackd") is None or shutil.which("jack_transport") is None:
        print("skipped: jackd2 and its tools are not installed")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="dovimar-jack-") as tmp, XServer() as x, JackServer() as jack:
        os.environ["XDG_DATA_HOME"] = os.path.join(tmp, "data")
        env = jack.client_env(os.environ)
        follower(x, dovimar, tmp, env, ear)
        leader(x, dovimar, tmp, env)
    return summary("JACK transport: Dovimar follows and leads")


if __name__ == "__main__":
    sys.exit(main())
