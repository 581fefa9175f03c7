# SPDX-License-Identifier: GPL-3.0-or-later
"""Sessions and the offline render, end to end with the built program.

The fixture is a stereo float WAV of 40 bars whose samples carry their own
frame index (left i / 2^20, right (i + 0.5) / 2^20), so a render tells which
frames it played; a second one holds a constant, so a render tells its gain.

- A session written by hand (the documented format) renders with its loop
  holding exactly the loop's frames, a nudged start included.
- The all view's gains change only where an animation step falls, 60 per
  second of sound, and two renders are the same bit for bit; progress is a
  bar on a terminal and one plain line otherwise.
- In a real window driven by xdotool: a loop picked, nudged, switched on and
  made seamless is saved to $XDG_DATA_HOME, and the file's beat analysis is
  kept beside it once made; killed with SIGKILL right after a
  change, the saved file is whole; --export-session writes it with its
  Audacity labels, and a render of it plays the window's loop.
- --session with an opuloid without a loop after one that plays: the loop is
  heard from the start.
- Started again, the program prints what a plain start prints; "o" restores
  the loop, nudge included. An unreadable saved session gives one line, is
  kept aside untouched, and the program starts as if there were none.

usage: session_test.py DOVIMAR
"""
import glob
import hashlib
import json
import os
import pty
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import fixtures, soundcheck, wavfile  # noqa: E402
from support import scene_geometry as geometry  # noqa: E402
from support.checks import check, summary  # noqa: E402
from support.fixtures import BAR, MIX, RATE, SCALE, f32  # noqa: E402
from support.xwindow import App, XServer  # noqa: E402

BARS = 40
FRAMES = BARS * BAR
CYCLE = 512                 # frames per device cycle
STEPS_PER_SECOND = 60
FADE = int(RATE * 0.010)    # the seamless fade, frames
NUDGE = 0.0001
DC = 0.5


def sound_key(path):
    """The documented key: frames, rate, channels and the SHA-256 of the first and last 64 KiB."""
    data = open(path, "rb").read()
    info = wavfile.read_info(path)
    return {"frames": info.frames, "rate": info.rate, "channels": info.channels,
            "hash": hashlib.sha256(data[:65536] + data[-65536:]).hexdigest()}


def session_for(sound, voices, **fields):
    session = {"format": "dovimar-session", "version": 1, "savedAt": "2026-12-17T09:00:00Z",
               "sound": dict(sound_key(sound), path=os.path.abspath(sound)), "voices": voices,
               "selected": 0, "solo": True, "seamless": False, "bufInc": 512,
               "view": {"single": True, "zoomGoal": 1.16, "shiftGoal": 0.039, "tiltGoal": 0,
                        "bounceHeight": 15, "timelineFirst": 0, "timelineSpan": 1}}
    session.update(fields)
    return session


def voice(start_bar, stop_bar, start, end, playing=True):
    return {"startBar": start_bar, "stopBar": stop_bar, "startFrame": start, "endFrame": end, "playing": playing,
            "spacingGoal": 0.04, "speed": 1, "tempo": 1, "pitch": 0}


def render(dovimar, seconds, out, session_path, env=None):
    return subprocess.run([dovimar, "--render", str(seconds), out, "--session", session_path], env=env,
                          capture_output=True, text=True, timeout=120)


def left_channel(path):
    info, samples = soundcheck.samples_of(path)
    return info, samples[0::2]


def loop_held_exactly(path, start, end):
    """A seamless solo voice at gain 0.16: every frame outside the fades is
    start + (k mod length); the fades are where each pass meets the next."""
    _, lefts = left_channel(path)
    length = end - start
    wrong = []
    for k, value in enumerate(lefts):
        if k % length >= length - FADE:
            continue
        frame = round(value * SCALE / MIX)
        if frame != start + k % length:
            wrong.append((k, frame))
    print("render of loop %d-%d: %d frames, %d off the loop's own frames %s"
          % (start, end, len(lefts), len(wrong), wrong[:3]))
    return len(lefts) > 2 * length and not wrong


def rendered_frame_index_loop(dovimar, tmp, sound):
    start, end = 10 * BAR + 7, 20 * BAR          # the start nudged by 7 frames
    path = os.path.join(tmp, "by-hand.json")
    json.dump(session_for(sound, [voice(10, 20, start, end)], seamless=True), open(path, "w"))
    out = os.path.join(tmp, "by-hand.wav")
    result = render(dovimar, 13, out, path)
    check(result.returncode == 0, "render failed: %s %s" % (result.stdout, result.stderr))
    info = wavfile.read_info(out)
    check((info.rate, info.channels, info.frames) == (RATE, 2, 13 * RATE), "render is %s" % (info,))
    check(loop_held_exactly(out, start, end), "the render's loop does not hold exactly the loop's frames")


def rendered_at_its_own_speed(dovimar, tmp, sound):
    """A voice at speed 2 is rendered through the same renderer as in the
    window: its frames advance by two for every frame of sound, and two
    renders a second apart are the same file, byte for byte."""
    path = os.path.join(tmp, "speed-2.json")
    fast = dict(voice(10, 20, 10 * BAR, 20 * BAR), speed=2)
    json.dump(session_for(sound, [fast]), open(path, "w"))
    outs = [os.path.join(tmp, "speed-2-%d.wav" % n) for n in (1, 2)]
    results = []
    for out in outs:
        results.append(render(dovimar, 4, out, path))
        time.sleep(1.1)
    check(all(r.returncode == 0 for r in results), "render at speed 2 failed: %s" % results[0].stdout)
    check(open(outs[0], "rb").read() == open(outs[1], "rb").read(), "two renders a second apart differ")
    _, lefts = left_channel(outs[0])
    frames = [round(value * SCALE / MIX) for value in lefts[RATE:3 * RATE]]
    steps = [b - a for a, b in zip(frames, frames[1:])]
    twos = sum(1 for step in steps if step == 2)
    print("render at speed 2: %d of %d steps are two frames" % (twos, len(steps)))
    check(twos >= 0.95 * len(steps), "a voice at speed 2 does not advance two frames a frame in the render")


def gains_follow_the_steps(dovimar, tmp):
    sound = os.path.join(tmp, "dc.wav")
    wavfile.write_float(sound, RATE, [(DC, DC)] * FRAMES)
    path = os.path.join(tmp, "all-view.json")
    view = {"single": False, "zoomGoal": 1.16, "shiftGoal": 0.039, "tiltGoal": 0, "bounceHeight": 15,
            "timelineFirst": 0, "timelineSpan": 1}
    json.dump(session_for(sound, [voice(10, 20, 10 * BAR, 20 * BAR), voice(2, 3, 2 * BAR, 3 * BAR, False)],
                          solo=False, view=view), open(path, "w"))
    outs = [os.path.join(tmp, "all-view-%d.wav" % n) for n in (1, 2)]
    results = [render(dovimar, 4, out, path) for out in outs]
    check(all(r.returncode == 0 for r in results), "render failed: %s" % results[0].stderr)
    check(open(outs[0], "rb").read() == open(outs[1], "rb").read(), "two renders of one session differ")
    lines = results[0].stderr.splitlines()
    check(len(lines) == 1 and lines[0].startswith("Rendered 4.000 s"), "progress was %r" % lines)
    # On a terminal, a bar redrawn in place up to 100 %.
    leader, follower = pty.openpty()
    on_terminal = subprocess.run([dovimar, "--render", "4", os.path.join(tmp, "tty.wav"), "--session", path],
                                 stdout=subprocess.DEVNULL, stderr=follower, timeout=120)
    os.close(follower)
    shown = b""
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(leader)
    text = shown.decode(errors="replace")
    redraws = text.count("\rRendering [")
    print("on a terminal: %d redraws of the bar" % redraws)
    check(on_terminal.returncode == 0 and redraws > 10 and "\rRendering [" + "#" * 40 + "] 100%" in text,
          "no progress bar on a terminal")

    _, lefts = left_channel(outs[0])
    cycles = [lefts[c * CYCLE:(c + 1) * CYCLE] for c in range(len(lefts) // CYCLE)]
    check(all(min(c) == max(c) for c in cycles), "the gain changes inside a device cycle")
    gains = [c[0] / (DC * MIX) for c in cycles]
    steps_before = [c * CYCLE * STEPS_PER_SECOND // RATE for c in range(len(cycles))]
    held = moved = stepped = 0
    for c in range(1, len(cycles)):
        if steps_before[c] == steps_before[c - 1]:
            held += 1
            check(gains[c] == gains[c - 1], "the gain moved at cycle %d with no animation step" % c)
        else:
            stepped += 1
            moved += gains[c] != gains[c - 1]
    print("gains: %.4f at first, %.4f at last; %d cycles without a step held, %d of %d with one moved"
          % (gains[0], gains[-1], held, moved, stepped))
    check(held > 50 and moved >= 0.95 * stepped, "the gains do not follow the animation's steps")
    check(gains[-1] > gains[0] + 0.1, "the all view's spacing did not ease the gain up")


def saved_sessions(data):
    return [path for path in glob.glob(os.path.join(data, "dovimar", "sessions", "*.json"))
            if not path.endswith(".previous.json") and not path.endswith(".beats.json")]


def wait_for_beats(data, timeout=90):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for path in glob.glob(os.path.join(data, "dovimar", "sessions", "*.beats.json")):
            try:
                return json.load(open(path))
            except ValueError:
                pass
        time.sleep(0.2)
    raise AssertionError("no beat analysis kept in %s" % data)


def wait_for_saved(data, holds, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for path in saved_sessions(data):
            try:
                session = json.load(open(path))
            except ValueError:
                continue
            if holds(session):
                return path, session
        time.sleep(0.1)
    raise AssertionError("no saved session as expected in %s: %s" % (data, saved_sessions(data)))


def nudged_start(bar, presses):
    """The loop start's frame after presses of the right arrow, and its fraction."""
    fraction = f32(bar / BARS)
    for _ in range(presses):
        fraction = f32(fraction + NUDGE)
    return int(f32(fraction * f32(FRAMES))), fraction


def started(x, argv, env, ready="opsize = 1\n"):
    """The program, its ready line printed and its window up: an App to use
    as a context, so that it is stopped after."""
    x.windows_gone()
    app = App(x, argv, env)
    try:
        app.wait_for(ready)
        app.find_window()
    except AssertionError:
        app.stop()
        raise
    return app


def window_session(x, dovimar, sound, data, env):
    with started(x, [dovimar, sound], env, "frames: %d\n" % FRAMES) as app:
        time.sleep(1.0)
        geometry.click_loop(x, app.window, (10, 20), BARS, 350)
        app.wait_for("end at pct 0.500000")
        x.key("Right", "Right", "Right", "1", "x")
        app.wait_for("Seamless looping on")
        start, _ = nudged_start(10, 3)
        path, session = wait_for_saved(data, lambda s: s["seamless"] and s["voices"][0]["playing"])
        saved = session["voices"][0]
        print("saved %s: bars %d-%d, frames %d-%d" % (os.path.basename(path), saved["startBar"],
                                                      saved["stopBar"], saved["startFrame"], saved["endFrame"]))
        check((saved["startBar"], saved["stopBar"], saved["startFrame"], saved["endFrame"])
              == (10, 20, start, 20 * BAR), "the saved loop is not the window's")
        beats = wait_for_beats(data)
        print("beat analysis kept: rate %d, frames %d, steady %s, %d onsets"
              % (beats["rate"], beats["frames"], beats["steady"], len(beats["onsets"])))
        check((beats["rate"], beats["frames"]) == (RATE, FRAMES), "the kept analysis is not this file's")
        # A change, and a kill at once: the file is the old session or the new one.
        x.key("s", settle=0.25)
        app.process.send_signal(signal.SIGKILL)
        app.process.wait()
        after = json.load(open(path))
        print("after SIGKILL: solo %s" % after["solo"])
        check(after["voices"] == session["voices"], "the session after the kill lost the loop")
    return start


def exported_and_rendered(dovimar, tmp, sound, env, start):
    out = os.path.join(tmp, "kept.json")
    result = subprocess.run([dovimar, "--export-session", out, sound], env=env, capture_output=True, text=True)
    check(result.returncode == 0, "export failed: %s" % result.stdout)
    labels = open(os.path.join(tmp, "kept.txt")).read()
    print("labels: %r" % labels)
    check(labels == "%.6f\t%.6f\topuloid 0\n" % (start / RATE, 20 * BAR / RATE), "labels are %r" % labels)
    wav = os.path.join(tmp, "kept.wav")
    result = render(dovimar, 13, wav, out, env)
    check(result.returncode == 0, "render of the exported session failed: %s" % result.stdout)
    check(loop_held_exactly(wav, start, 20 * BAR), "the render does not play the window's loop")


def heard_at_start(x, dovimar, tmp, sound):
    """--session with a voice that has no loop after one that plays: the loop
    is heard from the start (a playback thread ends at an opuloid without a
    loop, before it reaches the device, so the restore must not put it first)."""
    path = os.path.join(tmp, "with-a-fresh-voice.json")
    json.dump(session_for(sound, [voice(10, 20, 10 * BAR, 20 * BAR), voice(-1, -1, 0, 0, False)]), open(path, "w"))
    recording = os.path.join(tmp, "heard.wav")
    with started(x, [dovimar, "--session", path], dict(os.environ, DOVIMAR_AUDIO="wav:" + recording,
                                                        XDG_DATA_HOME=os.path.join(tmp, "start-data")),
                 "Session restored: 1 loops"):
        time.sleep(3.0)
    _, lefts = left_channel(recording)
    frames = [round(value * SCALE / MIX) for value in lefts if abs(value) > 1e-6]
    inside = sum(1 for frame in frames if 10 * BAR <= frame < 20 * BAR + CYCLE)
    print("--session with a fresh voice: %d of %d recorded frames sound, %d of them from the loop"
          % (len(frames), len(lefts), inside))
    check(len(frames) > RATE and inside == len(frames), "the restored loop is not heard from the start")


def plain_lines(text):
    return [line for line in text.splitlines() if line]


def plain_start(x, dovimar, sound, env):
    """What a plain start prints."""
    with started(x, [dovimar, sound], env) as app:
        time.sleep(1.0)
        return app.text()


def start_again(x, dovimar, sound, data, env, plain_text):
    with started(x, [dovimar, sound], env) as app:
        time.sleep(1.0)
        check(plain_lines(app.text()) == plain_lines(plain_text),
              "a start with a saved session printed %r, a plain start %r" % (app.text(), plain_text))
        mark = app.mark()
        x.key("o")
        app.wait_for("end at pct 0.500000", after=mark)
        start, _ = nudged_start(10, 3)
        restored = app.since(mark)
        print("o printed: %r" % restored)
        check(restored.startswith("key: 111\nSession restored: 1 loops"), "o printed %r" % restored)
        check("start at pct %.6f" % (start / FRAMES) in restored, "the nudged start did not come back")

    path = saved_sessions(data)[0]
    open(path, "w").write('{"format": "dovimar-session", "version": 1, "voices": [[[[')
    with started(x, [dovimar, sound], env) as app:
        app.wait_for("cannot be read")
        time.sleep(0.5)
        text = app.text()
        print("with a bad session: %r" % text)
        bad = [line for line in text.splitlines() if "cannot be read" in line]
        check(len(bad) == 1 and "kept aside as" in bad[0], "the bad session gave %r" % bad)
        kept = glob.glob(path + ".unreadable-*")
        check(not os.path.exists(path) and len(kept) == 1, "the bad session was not kept aside")
        check(open(kept[0]).read().endswith("[[[["), "the bad session was changed")
        check(plain_lines(text.replace(bad[0] + "\n", "")) == plain_lines(plain_text),
              "the start with a bad session is not a plain start")


def main():
    dovimar = sys.argv[1]
    # One X server for every window of the run, each program stopped before the next starts.
    with tempfile.TemporaryDirectory(prefix="dovimar-session-") as tmp, XServer() as x:
        sound = fixtures.frame_index(os.path.join(tmp, "song.wav"), BARS)
        rendered_frame_index_loop(dovimar, tmp, sound)
        rendered_at_its_own_speed(dovimar, tmp, sound)
        gains_follow_the_steps(dovimar, tmp)

        data = os.path.join(tmp, "data")
        env = dict(os.environ, XDG_DATA_HOME=data, DOVIMAR_AUDIO="none")
        # What a plain start prints, with no session anywhere.
        plain_env = dict(env, XDG_DATA_HOME=os.path.join(tmp, "empty"))
        plain_text = plain_start(x, dovimar, sound, plain_env)
        check(not saved_sessions(plain_env["XDG_DATA_HOME"]), "a plain start saved a session")
        start = window_session(x, dovimar, sound, data, env)
        exported_and_rendered(dovimar, tmp, sound, env, start)
        heard_at_start(x, dovimar, tmp, sound)
        start_again(x, dovimar, sound, data, env, plain_text)
    sys.exit(summary("all session checks held"))


if __name__ == "__main__":
    main()
