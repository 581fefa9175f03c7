# SPDX-License-Identifier: GPL-3.0-or-later
"""The built program on JACK's transport, in a real window (Xvfb) beside a
private jackd2 with its dummy driver; its sound goes to the `wav:` device,
as the transport client is its own whichever output plays. It plays a
session of one voice, a drum loop locked to the shared tempo (the shared
timeline is asked about while sound is made). The program is asked over OSC (`/dovimar/sync_tempo`, `/dovimar/transport`).

- `--sync jack` follows `jack_transport` as the timebase master: its 100 BPM
  within 0.1 BPM, a change to 90 BPM within one beat, its stop and start
  within one beat;
- `--sync jack-master`: a tempo of 140 BPM and a start asked over OSC are
  what `jack_showtime` reads: rolling, bars of four beats advancing at
  140 BPM, and a stop asked over OSC stops the transport.

usage: jack_play_test.py DOVIMAR BEAT_FIXTURE
"""
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jack_transport_test import SETTLE_SECONDS, SKIPPED, TEMPO_TOLERANCE, rolls_at, showtime  # noqa: E402
from link_play_test import make_session  # noqa: E402
from support.checks import check, summary  # noqa: E402
from support.jack import JackServer, transport_master  # noqa: E402
from support.osc import Client  # noqa: E402
from support.xwindow import App, XServer  # noqa: E402

POLL_SECONDS = 0.02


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


def dovimar_in(x, dovimar, tmp, env, mode):
    session = make_session(tmp, dovimar[1], mode)
    app = App(x, [dovimar[0], "--session", session, "--sync", mode, "--osc-port", "0", "--frame-rate", "5"],
              dict(env, DOVIMAR_AUDIO="wav:" + os.path.join(tmp, mode + ".wav")))
    app.wait_for("OSC: listening on 127.0.0.1:", timeout=60)
    app.wait_for("Sync: %s\n" % mode, timeout=10)
    return app, Client(int(re.search(r"OSC: listening on 127.0.0.1:(\d+)", app.text()).group(1)))


def follower(x, dovimar, tmp, env):
    print("Dovimar follows jack_transport")
    with transport_master(env, 100) as tell:
        app, client = dovimar_in(x, dovimar, tmp, env, "jack")
        with app:
            took = within(client, "/dovimar/sync_tempo", near(100), 5)
            check(took is not None, "Dovimar at jack_transport's 100 BPM: %s" % asked(client, "/dovimar/sync_tempo"))
            check(asked(client, "/dovimar/transport") == 1, "Dovimar sees the transport rolling")
            beat = 60 / 90
            tell("tempo 90")
            took = within(client, "/dovimar/sync_tempo", near(90), beat)
            check(took is not None, "90 BPM followed within one beat (%s s)" % took)
            tell("stop")
            took = within(client, "/dovimar/transport", lambda playing: playing == 0, beat)
            check(took is not None, "the stop followed within one beat (%s s)" % took)
            tell("play")
            took = within(client, "/dovimar/transport", lambda playing: playing == 1, beat)
            check(took is not None, "the start followed within one beat (%s s)" % took)


def leader(x, dovimar, tmp, env):
    print("Dovimar as the timebase master, read by jack_showtime")
    app, client = dovimar_in(x, dovimar, tmp, env, "jack-master")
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
    dovimar = sys.argv[1:3]
    if shutil.which("jackd") is None or shutil.which("jack_transport") is None:
        print("skipped: jackd2 and its tools are not installed")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="dovimar-jack-") as tmp, XServer() as x, JackServer() as jack:
        os.environ["XDG_DATA_HOME"] = os.path.join(tmp, "data")
        env = jack.client_env(os.environ)
        follower(x, dovimar, tmp, env)
        leader(x, dovimar, tmp, env)
    return summary("JACK transport: Dovimar follows and leads")


if __name__ == "__main__":
    sys.exit(main())
