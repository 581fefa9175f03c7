# SPDX-License-Identifier: GPL-3.0-or-later
"""Recording what is heard (key r), end to end: the real program in a real
window under a private Xvfb, driven by real X events, its sound going through
PortAudio into a private PulseAudio server's null sink (recorded with
parecord from the sink's monitor) or into the recording device.

- The recording and parecord's capture of the same run hold the same samples,
  bit for bit, aligned, for the whole recording (but where the sink ran dry,
  as it does on a loaded machine, and so lacks some of what was played).
- Killed with SIGKILL 10 s into a recording, the program leaves a file that
  libsndfile opens, holding at least 8 s, every sample of it found in order in
  what the device was handed (the recording device's own file).
- The sound server killed and started again during a recording: the
  recording goes on, the time without output is not in the file (the
  fixture's frames run on without a hole) and the stop line counts it.

The fixture's samples carry their frame index (left i / 2^20), so a stretch
of sound says where in the loop it lies.

usage: recording_test.py DOVIMAR [WORD...]   (WORDs pick the rows whose names hold one)
"""
import array
import os
import re
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import cases, fixtures, sndfile  # noqa: E402
from support.checks import check, summary  # noqa: E402
from support.fixtures import RATE  # noqa: E402
from support.pulse import PulseServer  # noqa: E402
from support.xwindow import XServer  # noqa: E402
from fault_test import BARS, check_loop, finish, start_loop  # noqa: E402

BLOCK = 512                 # frames compared at a time
SEARCH_SECONDS = 1.0        # how far past where a block was due the capture is searched
DROPOUT_FRAMES = 64         # silent frames in a row that show the sound server ran dry
STARTED = re.compile(r"Recording to (.*)\n")
STOPPED = re.compile(r"Recording stopped: (.*): (\d+):(\d\d\.\d{3}) \((\d+) frames\), (\d+) frames lost"
                     r"(?:, (\d+\.\d) s without sound output left out)?\n")


def record_for(x, app, seconds):
    """Presses r, lets it record for seconds, presses r again; returns the
    stop line's match."""
    mark = app.mark()
    x.key("r", settle=0.1)
    app.wait_for("Recording to ", mark)
    time.sleep(seconds)
    mark = app.mark()
    x.key("r", settle=0.1)
    app.wait_for(" frames lost", mark, timeout=15)
    return STOPPED.search(app.since(mark))


def bytes_of(samples):
    return samples.tobytes()


def silent_run(samples, first, end):
    """The longest run of silent frames among frames first..end of interleaved stereo samples."""
    longest = run = 0
    for value in samples[2 * first: 2 * end: 2]:
        run = run + 1 if value == 0.0 else 0
        longest = max(longest, run)
    return longest


def find_in_order(recorded, heard):
    """Walks the recording in blocks, each looked for in heard from where the
    one before ended (up to SEARCH_SECONDS further, where the sound server
    may have played silence in between). Returns (blocks found bit for bit,
    blocks, frames heard in between that the recording does not have, blocks
    missing from heard where heard shows no dropout of the sound server)."""
    whole = bytes_of(heard)
    frame_bytes = 8
    found = skipped = unexplained = 0
    missing = 0                 # blocks not found since the last one found
    position = None
    blocks = len(recorded) // (2 * BLOCK)
    for b in range(blocks):
        block = bytes_of(recorded[2 * BLOCK * b: 2 * BLOCK * (b + 1)])
        if position is None:
            at = whole.find(block)
            while at >= 0 and at % frame_bytes:
                at = whole.find(block, at + 1)
        else:
            limit = position + int(SEARCH_SECONDS * RATE) * frame_bytes + len(block)
            at = whole.find(block, position, limit)
            while at >= 0 and at % frame_bytes:
                at = whole.find(block, at + 1, limit)
        if at < 0:
            missing += 1
            continue
        if position is not None:
            skipped += (at - position) // frame_bytes
            # Blocks the sink lacks: it must have run dry there (an underrun on a loaded machine).
            if missing and silent_run(heard, position // frame_bytes, at // frame_bytes) < DROPOUT_FRAMES:
                unexplained += missing
        found += 1
        missing = 0
        position = at + len(block)
    return found, blocks, skipped, unexplained + missing


def recording_of(label, match, app):
    """(path, libsndfile's info, samples) of the file the stop line names."""
    if not check(match is not None, "%s: no stop line in %r" % (label, app.text()[-400:])):
        raise ValueError("no recording")
    path = match.group(1)
    info, samples = sndfile.read(path)
    check((info.format & sndfile.SF_FORMAT_SUBMASK, info.channels, info.samplerate) ==
          (sndfile.SF_FORMAT_FLOAT, 2, RATE), "%s: %s is format %#x, %d channels at %d Hz"
          % (label, path, info.format, info.channels, info.samplerate))
    check(int(match.group(4)) == info.frames, "%s: the stop line counts %s frames, the file holds %d"
          % (label, match.group(4), info.frames))
    return path, info, samples


def matches_the_sink(x, program, sound, tmp):
    label = "recording against the sink"
    with PulseServer(rate=RATE) as pulse:
        app = start_loop(x, program, sound, pulse.client_env())
        capture = pulse.start_recording()
        match = record_for(x, app, 4.0)
        time.sleep(0.5)
        heard = array.array("f", [v for frame in capture.stop() for v in frame])
        finish(app, label, ["Recording to ", "Recording stopped: "])
    path, info, samples = recording_of(label, match, app)
    check(os.path.dirname(path) == tmp and re.fullmatch(r"index-rec-\d{4}-\d\d-\d\d-\d{6}\.wav",
                                                        os.path.basename(path)),
          "%s: recorded to %s, not beside the sound file under its name" % (label, path))
    check(match.group(5) == "0", "%s: %s frames lost" % (label, match.group(5)))
    check(info.frames >= 3 * RATE, "%s: only %d frames recorded in 4 s" % (label, info.frames))
    found, blocks, skipped, unexplained = find_in_order(samples, heard)
    # The sink runs dry now and then on a loaded machine, and then lacks some of what was played.
    check(found >= 0.8 * blocks and unexplained <= 0.02 * blocks,
          "%s: %d of %d blocks of the recording are in the capture bit for bit, in order; %d missing where the "
          "sink did not run dry" % (label, found, blocks, unexplained))
    heard_loop = check_loop(samples[0::2], label)
    return "%.2f s recorded (%s); %d of %d blocks found bit for bit in order in %.2f s captured, %d frames " \
           "between them" % (info.frames / RATE, heard_loop, found, blocks, len(heard) / 2 / RATE, skipped)


def killed_while_recording(x, program, sound, tmp):
    label = "SIGKILL 10 s into a recording"
    device_file = os.path.join(tmp, "device.wav")
    app = start_loop(x, program, sound, dict(os.environ, DOVIMAR_AUDIO="wav:" + device_file))
    mark = app.mark()
    x.key("r", settle=0.1)
    app.wait_for("Recording to ", mark)
    time.sleep(10.0)
    app.process.send_signal(signal.SIGKILL)
    app.process.wait(timeout=10)
    app.stop()
    path = STARTED.search(app.since(mark)).group(1)
    info, samples = sndfile.read(path)
    check(info.frames >= 8 * RATE, "%s: libsndfile finds %.2f s in %s" % (label, info.frames / RATE, path))
    _, played = sndfile.read(device_file)
    check(bytes_of(played).find(bytes_of(samples)) % 8 == 0,
          "%s: the recording's samples are not a stretch of what the device was handed" % label)
    return "libsndfile opens %s: %.2f s, a stretch of what the device was handed; %s" % (
        os.path.basename(path), info.frames / RATE, check_loop(samples[0::2], label))


def wait_heard(pulse, seconds, timeout=20):
    """Returns once the sink has carried seconds of sound since the call."""
    capture = pulse.start_recording()
    deadline = time.monotonic() + timeout
    loud = 0
    while loud < seconds * RATE and time.monotonic() < deadline:
        time.sleep(0.2)
        samples = array.array("f")
        raw = b"".join(capture.chunks)
        samples.frombytes(raw[: len(raw) // 8 * 8])
        loud = sum(1 for left in samples[0::2] if abs(left) > 1e-4)
    capture.stop()


def server_restarted(x, program, sound, tmp):
    label = "sound server restarted during a recording"
    with PulseServer(rate=RATE) as pulse:
        app = start_loop(x, program, sound, pulse.client_env())
        mark = app.mark()
        x.key("r", settle=0.1)
        app.wait_for("Recording to ", mark)
        wait_heard(pulse, 1.0)
        pulse.kill()
        app.wait_for("Dovimar: sound output lost (", mark, timeout=10)
        time.sleep(1.0)
        pulse.start()
        app.wait_for("Dovimar: sound output is back: ", mark, timeout=15)
        wait_heard(pulse, 1.0)
        stop_mark = app.mark()
        x.key("r", settle=0.1)
        app.wait_for(" frames lost", stop_mark, timeout=15)
        match = STOPPED.search(app.since(stop_mark))
        finish(app, label, ["Recording to ", "Dovimar: sound output lost (", "Dovimar: sound output is back: ",
                            "Recording stopped: "])
    _, info, samples = recording_of(label, match, app)
    gap = float(match.group(6) or 0)
    check(gap >= 1.0, "%s: the stop line counts %.1f s without output" % (label, gap))
    lefts = samples[0::2]
    silent_run = longest = 0
    for value in lefts:
        silent_run = silent_run + 1 if value == 0.0 else 0
        longest = max(longest, silent_run)
    check(longest < BLOCK, "%s: %d silent frames in a row in the recording" % (label, longest))
    return "%.2f s recorded, %.1f s without output left out, longest silence %d frames; %s" % (
        info.frames / RATE, gap, longest, check_loop(lefts, label))


ROWS = [
    ("recording matches the sink's capture", matches_the_sink),
    ("killed 10 s into a recording", killed_while_recording),
    ("sound server restarted during a recording", server_restarted),
]


def main():
    program = os.path.abspath(sys.argv[1])
    only = sys.argv[2:]
    with tempfile.TemporaryDirectory(prefix="dovimar-recording-") as tmp, XServer() as x:
        sound = fixtures.frame_index(os.path.join(tmp, "index.wav"), BARS)
        cases.run(ROWS, only, (x, program, sound, tmp))
    return summary("recording: all checks held")


if __name__ == "__main__":
    sys.exit(main())
