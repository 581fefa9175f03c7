# SPDX-License-Identifier: GPL-3.0-or-later
"""Faults met on a desktop, end to end: each row runs the real program in a
real window under a private Xvfb, driven by real X events, with the real
sound path where it applies (PortAudio into a private PulseAudio server's
null sink, recorded from its monitor) or the recording device.

The server's outages: killed by its PID (the stream fails) and started
again, frozen with SIGSTOP (the stream stalls) and thawed, killed for good,
not there at the start. For every row the window answers a key, the
expected lines appear in order and the program does not crash. While it
waits for a sound output, the threads besides the drawing (the main thread
and Mesa's llvmpipe workers) must use under 5 % of one core.

The fixture's samples carry their frame index (left i / 2^20), so a recording
tells which frames were played and how loud: the loop's frames in order, one
frame per sample (its pitch), at gain 0.16 (its level).

usage: fault_test.py DOVIMAR [WORD...]   (WORDs pick the rows whose names hold one)
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import cases, fixtures, processes  # noqa: E402
from support import scene_geometry as geometry  # noqa: E402
from support import soundcheck, wavfile  # noqa: E402
from support.checks import check, in_order, summary  # noqa: E402
from support.fixtures import BAR, MIX, RATE, SCALE  # noqa: E402
from support.pulse import PulseServer  # noqa: E402
from support.xwindow import App, XServer  # noqa: E402

BARS = 8
LOOP = (2, 5)
CLICK_Y = 350
LATE_WRAP_FRAMES = soundcheck.LATE_WRAP_BLOCKS * 512
WAIT_CPU_BOUND = 5.0        # percent of one core, besides the drawing
NO_OUTPUT = "AudioHardwareGetProperty (kAudioDevicePropertyDefaultOutputDevice) failed.\n"
LOOP_LINES = ["start: %d end: %d    " % LOOP, "objs: %d\n" % BARS,
              "playing: start at pct 0.250000... end at pct 0.625000\n"]


# ---- Measures.

def thread_ticks(pid):
    """{thread id: (name, CPU clock ticks)} of a running process."""
    ticks = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                stat = f.read()
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
        except OSError:
            continue                  # the thread ended meanwhile
        fields = stat[stat.rindex(")") + 2:].split()
        ticks[int(tid)] = (name, int(fields[11]) + int(fields[12]))
    return ticks


def sound_side_cpu(pid, seconds=3.0):
    """Percent of one core used by every thread but the drawing ones."""
    def besides_drawing(ticks):
        return {tid: t for tid, (name, t) in ticks.items() if tid != pid and not name.startswith("llvmpipe")}
    before = besides_drawing(thread_ticks(pid))
    start = time.monotonic()
    time.sleep(seconds)
    after = besides_drawing(thread_ticks(pid))
    elapsed = time.monotonic() - start
    used = sum(t - before.get(tid, 0) for tid, t in after.items())
    return 100.0 * used / os.sysconf("SC_CLK_TCK") / elapsed


def check_waiting_cpu(app, label):
    percent = sound_side_cpu(app.process.pid)
    check(percent < WAIT_CPU_BOUND, "%s: %.1f %% of a core besides the drawing while waiting" % (label, percent))
    return percent


def check_loop(lefts, label):
    """The loop's frames in order at gain 0.16: its level and its pitch. A
    wrap may come a few blocks late on a loaded machine."""
    positions, inside, steps = soundcheck.frame_index_run(lefts, SCALE, MIX, LOOP[0] * BAR,
                                                         LOOP[1] * BAR + LATE_WRAP_FRAMES)
    check(len(positions) > RATE // 2, "%s: only %d frames of sound" % (label, len(positions)))
    check(inside >= 0.99 * len(positions), "%s: %d of %d frames lie outside the loop"
          % (label, len(positions) - inside, len(positions)))
    check(steps >= 0.95 * len(positions), "%s: %d of %d steps are one frame at gain 0.16"
          % (label, steps, len(positions)))
    return "%.1f s of the loop at gain 0.16" % (len(positions) / RATE)


def record(pulse, seconds):
    recorder = pulse.start_recording()
    time.sleep(seconds)
    return [left for left, _ in recorder.stop()]


def recording_lefts(path):
    _, samples = soundcheck.samples_of(path)
    return samples[0::2]


# ---- Actions in the window.

def play_loop(x, app):
    """Start and stop click on bars 2 and 5, then "1"; the start click must hit bar 2."""
    mark = app.mark()
    geometry.click_bar(x, app.window, LOOP[0], BARS, CLICK_Y)
    app.wait_for("stBar: %d\n" % LOOP[0], mark)
    geometry.click_bar(x, app.window, LOOP[1], BARS, CLICK_Y, hidden={LOOP[0]})
    app.wait_for("end at pct 0.625000\n", mark)
    x.key("1", settle=0.2)


def answers_key(x, app, label):
    mark = app.mark()
    x.key("a", settle=0.1)
    try:
        app.wait_for("key: 97\n", mark, timeout=10)
    except AssertionError:
        check(False, "%s: the key was not answered" % label)


def start(x, argv, env):
    """The program, its window up and the fixture read; stopped when the row ends."""
    app = cases.track(App(x, argv, env))
    app.find_window()
    app.wait_for("frames: %d\n" % (BARS * BAR))
    time.sleep(1.0)
    return app


def start_loop(x, program, sound, env):
    """The program started with env, playing the loop."""
    app = start(x, [program, sound], env)
    play_loop(x, app)
    return app


def finish(app, label, expect):
    check(app.process.poll() is None, "%s: the program ended (status %s)" % (label, app.process.returncode))
    text = app.text()
    check(in_order(text, expect), "%s: expected %r in order, got %r" % (label, expect, text))
    app.stop()
    errors = app.errors.decode(errors="replace")
    check("Sanitizer" not in errors and "runtime error" not in errors, "%s: %s" % (label, errors))
    return text


def sound_lines(text):
    return " | ".join(line for line in text.splitlines() if line.startswith(("Dovimar:", "AudioHardware")))


# ---- The rows. Each returns what it showed.

def server_outage(label, go, come_back):
    """The server goes away while a loop plays (go), then comes back."""
    def row(x, program, sound, tmp):
        with PulseServer() as pulse:
            app = start_loop(x, program, sound, pulse.client_env())
            before = check_loop(record(pulse, 1.5), label + ", before")
            with_device = sound_side_cpu(app.process.pid)
            mark = app.mark()
            go(pulse)
            app.wait_for("Dovimar: sound output lost (", mark, timeout=10)
            waiting = check_waiting_cpu(app, label)
            answers_key(x, app, label)
            come_back(pulse)
            app.wait_for("Dovimar: sound output is back: ", mark, timeout=15)
            after = check_loop(record(pulse, 2.0), label + ", after it came back")
            answers_key(x, app, label)
            text = finish(app, label, ["Playing %s\n" % sound] + LOOP_LINES +
                          ["Dovimar: sound output lost (", "Dovimar: sound output is back: "])
        return "before: %s; %s; CPU besides drawing %.1f %% waiting, %.1f %% playing; after: %s" % (
            before, sound_lines(text), waiting, with_device, after)
    return row


def freeze(pulse):
    os.kill(pulse.process.pid, signal.SIGSTOP)


def thaw(pulse):
    os.kill(pulse.process.pid, signal.SIGCONT)


def server_killed(x, program, sound, tmp):
    label = "server killed for good"
    with PulseServer() as pulse:
        app = start_loop(x, program, sound, pulse.client_env())
        before = check_loop(record(pulse, 1.0), label + ", before")
        pulse.kill()
        app.wait_for("Dovimar: sound output lost (", timeout=10)
        waiting = check_waiting_cpu(app, label)
        answers_key(x, app, label)
        text = finish(app, label, ["Playing %s\n" % sound] + LOOP_LINES + ["Dovimar: sound output lost ("])
    check(text.count("Dovimar: sound output") == 1, "%s: %r" % (label, sound_lines(text)))
    return "before: %s; %s; CPU besides drawing %.1f %% waiting" % (before, sound_lines(text), waiting)


def no_server_at_first(x, program, sound, tmp):
    label = "no server from the start"
    with PulseServer(started=False) as pulse:
        app = start(x, [program, sound], pulse.client_env())
        play_loop(x, app)
        waiting = check_waiting_cpu(app, label)
        answers_key(x, app, label)
        mark = app.mark()
        pulse.start()
        app.wait_for("Dovimar: sound output found: ", mark, timeout=15)
        later = check_loop(record(pulse, 2.0), label + ", once a server runs")
        text = finish(app, label, [NO_OUTPUT, "Playing %s\n" % sound, "frames: %d\n" % (BARS * BAR)] +
                      LOOP_LINES[:1] + [NO_OUTPUT] + LOOP_LINES[1:] + ["Dovimar: sound output found: "])
    return "%s; CPU besides drawing %.1f %% waiting; a server later: %s" % (sound_lines(text), waiting, later)


def audio_none(x, program, sound, tmp):
    label = "DOVIMAR_AUDIO=none"
    app = start_loop(x, program, sound, dict(os.environ, DOVIMAR_AUDIO="none"))
    waiting = check_waiting_cpu(app, label)
    answers_key(x, app, label)
    text = finish(app, label, [NO_OUTPUT, "Playing %s\n" % sound, "frames: %d\n" % (BARS * BAR),
                               "stBar: %d\n" % LOOP[0]] + LOOP_LINES[:1] + [NO_OUTPUT] + LOOP_LINES[1:])
    check("Dovimar: sound output" not in text, "%s: %r" % (label, sound_lines(text)))
    return "%s; bars picked; CPU besides drawing %.1f %% waiting" % (sound_lines(text), waiting)


def find_window(x, process):
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and process.poll() is None:
        found = x.windows()
        if found:
            return found[0]
        time.sleep(0.1)
    return None


def stdout_closed(after_lines):
    """Standard output closed after some lines (a pipe whose reader went), or
    closed before the start (after_lines None). The recording shows that the
    clicks and keys went on being answered."""
    def row(x, program, sound, tmp):
        label = "stdout closed"
        recording = os.path.join(tmp, "closed.wav")
        env = x.env(dict(os.environ, DOVIMAR_AUDIO="wav:" + recording))
        closed_at_start = after_lines is None
        process = subprocess.Popen([program, sound], env=env, stderr=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL if closed_at_start else subprocess.PIPE,
                                   preexec_fn=(lambda: os.close(1)) if closed_at_start else None)
        try:
            read = [] if closed_at_start else [process.stdout.readline().decode() for _ in range(after_lines)]
            if not closed_at_start:
                process.stdout.close()
            window = find_window(x, process)
            if not check(window is not None, "%s: no window (status %s)" % (label, process.poll())):
                return "no window"
            time.sleep(1.0)
            geometry.click_loop(x, window, LOOP, BARS, CLICK_Y)
            time.sleep(0.5)
            x.key("1", settle=1.5)
            x.key("Return", "a", "Return", settle=0.5)
            alive = check(process.poll() is None, "%s: the program ended (status %s)" % (label, process.poll()))
        finally:
            processes.stop(process)
        errors = process.stderr.read().decode(errors="replace")
        check("Sanitizer" not in errors and "runtime error" not in errors, "%s: %s" % (label, errors))
        heard = check_loop(recording_lefts(recording), label)
        return "read %r, then closed; alive afterwards: %s; %s" % ("".join(read), alive, heard)
    return row


def signalled(signum):
    """Ended by a signal while recording: the file it leaves is a valid WAV holding the loop."""
    def row(x, program, sound, tmp):
        label = signal.Signals(signum).name
        recording = os.path.join(tmp, "%s.wav" % label)
        app = start_loop(x, program, sound, dict(os.environ, DOVIMAR_AUDIO="wav:" + recording))
        time.sleep(1.5)
        answers_key(x, app, label)
        app.process.send_signal(signum)
        try:
            status = app.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            status = None
        app.stop()
        check(status == -signum, "%s: ended with status %s" % (label, status))
        info = wavfile.read_info(recording)
        check((info.format, info.bits, info.channels, info.rate) == (wavfile.IEEE_FLOAT, 32, 2, RATE),
              "%s: recording is format %d, %d bits, %d channels at %d Hz"
              % (label, info.format, info.bits, info.channels, info.rate))
        check(info.data_offset + info.data_size <= info.file_size and info.data_size % 8 == 0,
              "%s: the header counts %d bytes of samples, the file holds %d"
              % (label, info.data_size, info.file_size - info.data_offset))
        check(info.riff_size == info.data_offset - 8 + info.data_size, "%s: RIFF size %d disagrees with the data"
              % (label, info.riff_size))
        heard = check_loop(recording_lefts(recording), label)
        return "ended with status %s; a valid WAV of %.1f s; %s" % (status, info.frames / RATE, heard)
    return row


ROWS = [
    ("sound server killed and restarted", server_outage("server killed and restarted", PulseServer.kill,
                                                        PulseServer.start)),
    ("sound server frozen and thawed", server_outage("server frozen and thawed", freeze, thaw)),
    ("sound server killed for good", server_killed),
    ("no sound server from the start, one later", no_server_at_first),
    ("DOVIMAR_AUDIO=none", audio_none),
    ("standard output closed after two lines", stdout_closed(2)),
    ("standard output closed from the start", stdout_closed(None)),
    ("SIGTERM while recording", signalled(signal.SIGTERM)),
    ("SIGINT while recording", signalled(signal.SIGINT)),
]


def main():
    program = os.path.abspath(sys.argv[1])
    only = sys.argv[2:]
    with tempfile.TemporaryDirectory(prefix="dovimar-faults-") as tmp, XServer() as x:
        sound = fixtures.frame_index(os.path.join(tmp, "index.wav"), BARS)
        # The next row must not find this row's window on its way out.
        cases.run(ROWS, only, (x, program, sound, tmp), x.windows_gone)
    return summary("faults: all checks held")


if __name__ == "__main__":
    sys.exit(main())
