# SPDX-License-Identifier: GPL-3.0-or-later
"""The built program in a Link session, heard: inside a network namespace made
here (loopback only), Dovimar runs in a real window (Xvfb) with `--sync link`
and a session whose one voice, a loop of a generated 120 BPM drum pattern (a
hit on every eighth note), is locked to the shared tempo; a Link peer built
from the same Debian headers (tests/link_peer.cpp) leads at 100 BPM. The
sound goes to the `wav:` device, which runs at the real-time pace and tells
the mixer when each cycle is heard.

- Dovimar counts the peer's tempo, 100 BPM within 0.1 BPM (asked over OSC);
- from the second bar after the peer starts, every beat of the peer has a
  hit: median error within 3 ms, worst within 6 ms;
- the peer's change to 90 BPM is Dovimar's within one beat, and from the
  second beat after it the hits are on the new beats, within the same bounds;
- the peer's stop silences the voice (no hit starts later than a beat after
  it), and its start brings the hits back on the peer's beats.

The recording's frames are set on CLOCK_MONOTONIC, the clock of Link and of
the peer's reports, by watching the file grow (inotify): the device writes
each cycle just after the moment it is heard, so the earliest write, less
the frames before it, is when the first frame was heard.

usage: link_play_test.py DOVIMAR BEAT_FIXTURE LINK_PEER
"""
import ctypes
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import netns, sessions, wavfile  # noqa: E402
from support.checks import check, summary  # noqa: E402
from support.onsets import hits  # noqa: E402
from support.osc import Client  # noqa: E402
from support.sync_talk import Talker  # noqa: E402
from support.xwindow import App, XServer  # noqa: E402

RATE = 44100
CYCLE = 512                         # frames the wav: device writes at a time
HEADER = 58                         # bytes before the float frames (output/device_wav.cpp)
FRAME_BYTES = 8                     # two float channels
OWN_BPM = 120
PEER_BPM, CHANGED_BPM = 100, 90
TEMPO_TOLERANCE = 0.1               # BPM
MEDIAN_MS, WORST_MS = 3.0, 6.0
STEADY_SECONDS = 10                 # at 100 BPM
CHANGED_SECONDS = 6                 # at 90 BPM
STOPPED_SECONDS = 3
RESTARTED_SECONDS = 6
JOIN_SECONDS = 10
IN_MODIFY = 0x2


class CycleClock:
    """When the recording's frame 0 was heard, CLOCK_MONOTONIC microseconds:
    the earliest (write time - frames written before that cycle) seen."""

    def __init__(self, path):
        self.path = path
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, path.encode(), IN_MODIFY) < 0:
            raise OSError(ctypes.get_errno(), "inotify on %s" % path)
        self.first_heard = None
        self.writes = 0
        self.running = True
        threading.Thread(target=self._watch, daemon=True).start()

    def _watch(self):
        while self.running:
            os.read(self.fd, 4096)
            seen = time.monotonic_ns() / 1000
            try:
                cycles = (os.stat(self.path).st_size - HEADER) // (CYCLE * FRAME_BYTES)
            except FileNotFoundError:
                return
            if cycles <= 0:
                continue
            heard = seen - (cycles - 1) * CYCLE * 1e6 / RATE
            self.writes += 1
            if self.first_heard is None or heard < self.first_heard:
                self.first_heard = heard

    def stop(self):
        self.running = False


def grid(report):
    """The peer's beat grid from one report: (beat, micros, bpm)."""
    return report["beat"], report["at"], report["tempo"]


def beat_times(line, first_micros, last_micros):
    """Moments of the whole beats of a grid between two moments, microseconds."""
    beat, at, bpm = line
    per_beat = 60e6 / bpm
    k = int((first_micros - at) / per_beat + beat) + 1
    times = []
    while at + (k - beat) * per_beat < last_micros:
        times.append(at + (k - beat) * per_beat)
        k += 1
    return times


def errors_ms(onsets, beats, bpm):
    """For each beat, the nearest onset's distance, ms; None past a quarter beat."""
    quarter = 60e6 / bpm / 4
    errors = []
    for at in beats:
        nearest = min(onsets, key=lambda t: abs(t - at), default=None)
        errors.append(None if nearest is None or abs(nearest - at) > quarter else (nearest - at) / 1000)
    return errors


def judge(name, errors, median_ms=MEDIAN_MS, worst_ms=WORST_MS):
    missing = sum(e is None for e in errors)
    heard = [abs(e) for e in errors if e is not None]
    held = check(len(errors) >= 4 and missing == 0, "%s: %d of %d beats have no hit near them (%s)"
                 % (name, missing, len(errors), ", ".join(str(k) for k, e in enumerate(errors) if e is None)))
    if heard:
        print("%s: onset error median %.2f ms, worst %.2f ms over %d beats (signed: %s)"
              % (name, statistics.median(heard), max(heard), len(heard),
                 " ".join("%+.1f" % e for e in errors if e is not None)))
        held &= check(statistics.median(heard) <= median_ms and max(heard) <= worst_ms,
                      "%s: onsets off the peer's beats: median %.2f ms, worst %.2f ms"
                      % (name, statistics.median(heard), max(heard)))
    return held


def shared_tempo(client):
    reply = client.ask("/dovimar/sync_tempo")
    return reply[1][0] if reply is not None else None


def make_session(tmp, maker, mode, own_bpm=OWN_BPM):
    """A session of the drum pattern at own_bpm, its one voice locked, in that sync mode."""
    fixture = os.path.join(tmp, "drums.wav")
    done = subprocess.run([maker, fixture, str(own_bpm), "24"], capture_output=True, text=True, check=True)
    beats = [int(f) for f in done.stdout.split(":")[1].split()]
    path = os.path.join(tmp, "locked.json")
    start, end = beats[4], beats[12]          # eight beats from a kick
    sessions.write(path, fixture, wavfile.read_info(fixture).frames, RATE,
                   [(start // sessions.BAR, end // sessions.BAR)], single=True, solo=True)
    with open(path) as f:
        session = json.load(f)
    session["voices"][0].update(startFrame=start, endFrame=end, lockBpm=own_bpm)
    session["sync"] = {"mode": mode, "tempo": own_bpm, "tempoChosen": False}
    with open(path, "w") as f:
        json.dump(session, f)
    return path


def play_with_peer(dovimar, maker, peer):
    """Runs the session with the peer and checks what is asked along the way;
    (all held, the onset errors of each stretch: steady, changed, started
    again)."""
    all_held = True
    with tempfile.TemporaryDirectory(prefix="dovimar-link-") as tmp, XServer() as x, \
            Talker([peer, str(PEER_BPM)]) as other:
        os.environ["XDG_DATA_HOME"] = os.path.join(tmp, "data")
        session = make_session(tmp, maker, "link")
        recording = os.path.join(tmp, "heard.wav")
        env = dict(os.environ, DOVIMAR_AUDIO="wav:" + recording)
        with App(x, [dovimar, "--sync", "link", "--session", session, "--osc-port", "0", "--frame-rate", "5"],
                 env) as app:
            app.wait_for("OSC: listening on 127.0.0.1:", timeout=60)
            client = Client(int(re.search(r"OSC: listening on 127.0.0.1:(\d+)", app.text()).group(1)))
            deadline = time.monotonic() + 30
            while not os.path.exists(recording) and time.monotonic() < deadline:
                time.sleep(0.01)
            clock = CycleClock(recording)

            joined = other.wait_for(lambda s: s["peers"] == 1, JOIN_SECONDS)
            all_held &= check(joined["peers"] == 1, "the peer sees Dovimar: %d peers" % joined["peers"])
            other.ask("tempo %d" % PEER_BPM)
            time.sleep(1)
            seen = shared_tempo(client)
            all_held &= check(seen is not None and abs(seen - PEER_BPM) <= TEMPO_TOLERANCE,
                              "Dovimar's shared tempo %s, the peer's %d BPM" % (seen, PEER_BPM))

            other.ask("play")
            steady = grid(other.report())
            time.sleep(STEADY_SECONDS)

            other.ask("tempo %d" % CHANGED_BPM)
            changed = grid(other.report())
            beat_seconds = 60 / CHANGED_BPM
            followed = None
            began = time.monotonic()
            while time.monotonic() - began < 3 * beat_seconds:
                seen = shared_tempo(client)
                if seen is not None and abs(seen - CHANGED_BPM) <= TEMPO_TOLERANCE:
                    followed = time.monotonic() - began
                    break
                time.sleep(0.02)
            all_held &= check(followed is not None and followed <= beat_seconds,
                              "90 BPM followed within one beat (%s s)" % followed)
            time.sleep(CHANGED_SECONDS)

            other.ask("stop")
            stopped_at = other.report()["at"]
            time.sleep(STOPPED_SECONDS)
            other.ask("play")
            restarted = grid(other.report())
            time.sleep(RESTARTED_SECONDS)
            ended_at = time.monotonic_ns() / 1000
            clock.stop()

        all_held &= check(clock.first_heard is not None and clock.writes > 100,
                          "the recording's growth was seen (%d writes)" % clock.writes)
        info, frames = wavfile.read(recording)
        onsets = [clock.first_heard + f * 1e6 / RATE for f in hits([left for left, _ in frames], RATE)]

        bar = lambda bpm: 4 * 60e6 / bpm  # noqa: E731
        stretches = [
            # Up to half a beat before the change: a beat at the change belongs to neither tempo.
            errors_ms(onsets, beat_times(steady, steady[1] + bar(PEER_BPM), changed[1] - 30e6 / PEER_BPM), PEER_BPM),
            errors_ms(onsets, beat_times(changed, changed[1] + 60e6 / CHANGED_BPM, stopped_at), CHANGED_BPM),
            errors_ms(onsets, beat_times(restarted, restarted[1] + bar(CHANGED_BPM), ended_at - 5e5), CHANGED_BPM)]
        late = [t for t in onsets if stopped_at + 60e6 / CHANGED_BPM < t < restarted[1]]
        all_held &= check(not late, "%d hits more than a beat after the stop" % len(late))
    return all_held, stretches


def main():
    netns.enter_or_skip()
    all_held, stretches = play_with_peer(*sys.argv[1:4])
    for name, errors in zip(["at %d BPM" % PEER_BPM, "at %d BPM" % CHANGED_BPM, "started again"], stretches):
        all_held &= judge(name, errors)
    return summary(all_held)


if __name__ == "__main__":
    sys.exit(main())
