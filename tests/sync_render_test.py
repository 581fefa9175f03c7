# SPDX-License-Identifier: GPL-3.0-or-later
"""A voice locked to the shared tempo, rendered: a generated drum pattern at
120 BPM (a hit on every eighth note) is looped over eight of its beats,
locked, in a session whose internal tempo is 100 BPM, and played by
`--render` (the offline path, whose clock is its frame count).

The loop's start is heard on the first bar of the internal timeline, the
render's first frame; from the second bar on, every beat of 100 BPM must
have a hit within 5 ms, the hits' median error within 2 ms, and there must
be no hit off the eighths of 100 BPM. Two renders are the same file. The
same session with the voice free plays at 120 BPM and misses the grid,
which shows the check can fail.

usage: sync_render_test.py DOVIMAR BEAT_FIXTURE
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import sessions, wavfile  # noqa: E402
from support.onsets import hits  # noqa: E402
from support.checks import check, summary  # noqa: E402

RATE = 44100
OWN_BPM = 120
SHARED_BPM = 100
BEAT = RATE * 60 / SHARED_BPM       # frames of a beat of the shared timeline
SECONDS = 12
FIRST_BAR_BEATS = 4
WORST_MS, MEDIAN_MS = 5.0, 2.0


def run(command, env=None):
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        print("FAIL: %s ended with %d:\n%s%s" % (command, done.returncode, done.stdout, done.stderr))
        sys.exit(1)
    return done.stdout


def beat_errors_ms(found):
    """For every beat of the shared timeline after the first bar: how far the
    nearest hit lies from it, ms; None where no hit lies within a quarter beat."""
    errors = []
    beat = FIRST_BAR_BEATS
    while (beat + 1) * BEAT < SECONDS * RATE - RATE // 2:
        at = beat * BEAT
        nearest = min(found, key=lambda f: abs(f - at), default=None)
        errors.append(None if nearest is None or abs(nearest - at) > BEAT / 4 else (nearest - at) * 1000 / RATE)
        beat += 1
    return errors


def render(dovimar, tmp, name, fixture, beats, locked):
    path = os.path.join(tmp, name + ".json")
    # Eight beats of the pattern, from a kick; the bars are where the frames lie.
    start, end = beats[4], beats[12]
    sessions.write(path, fixture, wavfile.read_info(fixture).frames, RATE,
                   [(start // sessions.BAR, end // sessions.BAR)], single=True, solo=True)
    with open(path) as f:
        session = json.load(f)
    voice = session["voices"][0]
    voice["startFrame"], voice["endFrame"] = start, end
    voice["lockBpm"] = OWN_BPM if locked else 0
    session["sync"] = {"mode": "internal", "tempo": SHARED_BPM, "tempoChosen": True}
    with open(path, "w") as f:
        json.dump(session, f)
    out = os.path.join(tmp, name + ".wav")
    run([dovimar, "--render", str(SECONDS), out, "--session", path])
    return out


def main():
    dovimar, maker = sys.argv[1], sys.argv[2]
    all_held = True
    with tempfile.TemporaryDirectory(prefix="dovimar-sync-") as tmp:
        os.environ["XDG_DATA_HOME"] = os.path.join(tmp, "data")
        fixture = os.path.join(tmp, "drums.wav")
        beats = [int(f) for f in run([maker, fixture, str(OWN_BPM), "24"]).split(":")[1].split()]

        locked = render(dovimar, tmp, "locked", fixture, beats, True)
        again = render(dovimar, tmp, "again", fixture, beats, True)
        all_held &= check(open(locked, "rb").read() == open(again, "rb").read(), "two renders of one session differ")

        found = hits([left for left, _ in wavfile.read(locked)[1]], RATE)
        errors = beat_errors_ms(found)
        missing = sum(e is None for e in errors)
        heard = [abs(e) for e in errors if e is not None]
        all_held &= check(len(errors) >= 12 and missing == 0,
                          "%d of %d beats of %d BPM have no hit near them" % (missing, len(errors), SHARED_BPM))
        if heard:
            print("locked at %d BPM: onset error median %.2f ms, worst %.2f ms over %d beats"
                  % (SHARED_BPM, statistics.median(heard), max(heard), len(heard)))
            all_held &= check(max(heard) <= WORST_MS and statistics.median(heard) <= MEDIAN_MS,
                              "onsets off the beats: median %.2f ms, worst %.2f ms"
                              % (statistics.median(heard), max(heard)))
        eighth = BEAT / 2
        off = [f for f in found if f > FIRST_BAR_BEATS * BEAT and abs(f / eighth - round(f / eighth)) * eighth > RATE / 200]
        all_held &= check(not off, "hits off the eighths of %d BPM at frames %s" % (SHARED_BPM, off[:8]))

        free = render(dovimar, tmp, "free", fixture, beats, False)
        free_errors = beat_errors_ms(hits([left for left, _ in wavfile.read(free)[1]], RATE))
        all_held &= check(any(e is None or abs(e) > WORST_MS for e in free_errors),
                          "a free voice at 120 BPM passed the check of 100 BPM: it cannot fail")
    return summary(all_held)


sys.exit(main())
