# SPDX-License-Identifier: GPL-3.0-or-later
"""Every kind of bad input, end to end: the real program in a real window under
a private Xvfb, with the recording device (DOVIMAR_AUDIO=wav:PATH).

Each row of CASES names an input, what the user must see (lines on standard
output), an action (none, a loop played, a loop played while the file is cut
or replaced on disk), and what the recording may hold. For every row the
program must still be running at the end with its window open, and a key
must still print its "key: %u" line. Sound fixtures hold a constant 0.5 in
every channel, so a loop played solo at spacing 0 records exactly
f32(0.5 * 0.16) in every sample; anything else than that or silence is noise.

usage: bad_input_test.py DOVIMAR
"""
import os
import pwd
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import scene_geometry as geometry  # noqa: E402
from support import fixtures, soundcheck  # noqa: E402
from support.checks import check, in_order, summary  # noqa: E402
from support.fixtures import BAR, RATE  # noqa: E402
from support.xwindow import App, XServer  # noqa: E402

BARS = 8
LOOP = (2, 5)
CLICK_Y = 350
LEVEL = struct.unpack("f", struct.pack("f", 0.5 * 0.16))[0]
PCM, FLOAT = 1, 3


# ---- Fixtures, written with the standard library.

def sample_bytes(tag, bits, value):
    if tag == FLOAT:
        return struct.pack("<f" if bits == 32 else "<d", value)
    if bits == 8:
        return bytes([128 + int(value * 128)])   # 8-bit WAV samples are unsigned
    return int(value * (1 << (bits - 1))).to_bytes(bits // 8, "little", signed=True)


def wav_bytes(frames, channels=2, rate=RATE, tag=FLOAT, bits=32, value=0.5, claimed_frames=None, samples=None):
    """A WAV of frames frames; claimed_frames puts another length in the header."""
    frame = b"".join(sample_bytes(tag, bits, value) for _ in range(channels))
    payload = samples if samples is not None else frame * frames
    data_size = (claimed_frames if claimed_frames is not None else frames) * len(frame)
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * len(frame), len(frame), bits)
    header = b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", data_size)
    return b"RIFF" + struct.pack("<I", len(header) + data_size) + header + payload


def write(path, blob, mode=0o644):
    with open(path, "wb") as f:
        f.write(blob)
    os.chmod(path, mode)
    return path


def good(tmp, name="loop.wav", **kw):
    return write(os.path.join(tmp, name), wav_bytes(BARS * BAR, **kw))


def with_bad_samples(tmp):
    """A float WAV whose samples are 0.5 except for runs of NaN and infinities."""
    frame = struct.pack("<ff", 0.5, 0.5)
    bad = [float("nan"), float("inf"), float("-inf"), float("nan")]
    payload = bytearray(frame * (BARS * BAR))
    for bar in range(BARS):
        for k in range(0, 2000, 2):
            struct.pack_into("<ff", payload, 8 * (bar * BAR + 1000 + k), bad[k % 4], bad[(k + 1) % 4])
    return write(os.path.join(tmp, "nan.wav"), wav_bytes(BARS * BAR, samples=bytes(payload)))


# ---- Actions.

def select_loop(x, app):
    """Start and stop click on bars 2 and 5 of the single view; returns the output they caused."""
    mark = app.mark()
    geometry.click_bar(x, app.window, LOOP[0], BARS, CLICK_Y)
    app.wait_for("start: ", mark)
    geometry.click_bar(x, app.window, LOOP[1], BARS, CLICK_Y, hidden={LOOP[0]})
    app.wait_for("start: %d end: %d    " % LOOP, mark)
    return mark


def play_loop(x, app, seconds=1.5):
    mark = select_loop(x, app)
    app.wait_for("end at pct", mark)
    x.key("1", settle=seconds)


def loop_then_cut(x, app, path):
    play_loop(x, app, 1.0)
    os.truncate(path, 44)                  # the header alone is left
    time.sleep(1.5)


def loop_then_replace(x, app, path):
    play_loop(x, app, 1.0)
    other = path + ".new"
    write(other, wav_bytes(BAR // 2, value=-0.25))
    os.replace(other, path)                # a new file under the same name
    time.sleep(1.5)
    return


def short_file_loop(x, app):
    """No bars: a start click on the background, then a stop click in the all view."""
    mark = app.mark()
    x.hover(app.window, 300, CLICK_Y)
    x.click(1)
    app.wait_for("stBar: 255\n", mark)
    x.key("Return", settle=0.5)
    x.click(1)
    app.wait_for("end at pct", mark)
    x.key("1", settle=1.5)


# ---- What the recording may hold.

def recording_blocks(path):
    if not os.path.exists(path):
        return None, []
    info, samples = soundcheck.samples_of(path)
    bad = soundcheck.first_not_finite(samples)
    check(bad is None, "recording holds %r at sample %s" % (samples[bad] if bad is not None else None, bad))
    blocks = [samples[k:k + 1024] for k in range(0, len(samples) - 1023, 1024)]
    return info, blocks


def recorded(path):
    """(info, blocks) of a recording that must have been made; blocks is None
    (and a check failed) when there is none."""
    info, blocks = recording_blocks(path)
    return info, blocks if check(info is not None, "nothing was recorded") else None


def sounding(blocks, what):
    """The blocks that sound; there must be more than 20 of them."""
    found = [b for b in blocks if any(b)]
    check(len(found) > 20, "%s sounded in only %d blocks" % (what, len(found)))
    return found


def exact_level(path):
    """Only silence and the fixture's level: no noise, no other gain."""
    info, blocks = recorded(path)
    if blocks is None:
        return
    others = [b for b in blocks if any(v != 0 and v != LEVEL for v in b)]
    sounding_at_level = [b for b in blocks if any(v == LEVEL for v in b)]
    check(not others, "%d blocks hold other values than silence and %r, e.g. %r"
          % (len(others), LEVEL, sorted(set(others[0]))[:6] if others else None))
    check(len(sounding_at_level) > 20, "the loop sounded in only %d blocks" % len(sounding_at_level))
    return info


def level_at(rate):
    def verify(path):
        info = exact_level(path)
        check(info is not None and info.rate == rate, "recording runs at %s Hz, not %d" % (info and info.rate, rate))
    return verify


def steady_blocks(path):
    """A loop of the first frames: every block is silence or one value throughout (no noise)."""
    _, blocks = recorded(path)
    if blocks is not None:
        ragged = [b for b in sounding(blocks, "the loop") if min(b) < 0 or max(b) > 0.16 * 0.5 * 2]
        check(not ragged, "%d blocks hold values out of the fixture's range" % len(ragged))


def one_frame(path):
    """A one-frame file looped: each block is that frame followed by silence."""
    _, blocks = recorded(path)
    if blocks is not None:
        check(all(not any(b[2:]) for b in sounding(blocks, "the frame")), "samples after the one frame are not silent")


def no_sound(path):
    info, blocks = recording_blocks(path)
    check(all(not any(b) for b in blocks), "a file that cannot play was heard")


def silence_or_level(path):
    """Cut or replaced while playing: the loop goes on or goes silent, never noise."""
    _, blocks = recorded(path)
    if blocks is not None:
        others = [b for b in blocks if any(v != 0 and v != LEVEL for v in b)]
        check(not others, "%d blocks hold noise after the file changed" % len(others))
        check(sum(1 for b in blocks if any(b)) > 20, "the loop never sounded")


def finite_at_most_level(path):
    _, blocks = recorded(path)
    if blocks is not None:
        loud = [b for b in blocks if any(abs(v) > LEVEL for v in b)]
        check(not loud, "%d blocks louder than the fixture's level" % len(loud))
        check(sum(1 for b in blocks if any(v == LEVEL for v in b)) > 20, "the loop never sounded")


# ---- The table. Paths are made in tmp; expect holds lines (or parts of
# lines) that must appear on standard output, in order.

def cases(tmp):
    short = write(os.path.join(tmp, "short.wav"), wav_bytes(BAR - 1))
    cut_header = write(os.path.join(tmp, "cut-header.wav"), wav_bytes(BARS * BAR)[:30])
    early = write(os.path.join(tmp, "early.wav"), wav_bytes(BARS * BAR, claimed_frames=2 * BARS * BAR))
    text = write(os.path.join(tmp, "notes.txt"), b"These are not the sounds you are looking for.\n" * 40)
    folder = os.path.join(tmp, "folder.wav")
    os.mkdir(folder)
    locked = good(tmp, "locked.wav")
    os.chmod(locked, 0)
    spaced_dir = os.path.join(tmp, "my sounds")
    os.mkdir(spaced_dir)
    odd = good(spaced_dir, "Tür zu – 音.wav")
    dash = good(tmp, "-loop.wav")
    missing = os.path.join(tmp, "missing.wav")
    cut_later = good(tmp, "cut-later.wav")
    replaced_later = good(tmp, "replaced-later.wav")

    # Read through FFmpeg: the fixture's samples as ALAC in M4A (0.5 is exact
    # in 16 bits), a film without sound and a playlist naming that M4A.
    alac = os.path.join(tmp, "lossless.m4a")
    film = os.path.join(tmp, "silent-film.mp4")
    playlist = os.path.join(tmp, "list.m3u8")
    fixtures.by_ffmpeg(alac, ["-i", good(tmp, "lossless-source.wav"), "-c:a", "alac"])
    fixtures.by_ffmpeg(film, ["-f", "lavfi", "-t", "1", "-i", "testsrc=size=64x48:rate=10", "-c:v", "mpeg4"])
    write(playlist, b"#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXTINF:5,\nlossless.m4a\n#EXT-X-ENDLIST\n")

    def playing(path):
        return ["Playing %s\n" % path, "frames: %d\n" % (BARS * BAR)]

    def channels(n):
        return ["Playing ", "frames: %d\n" % (BARS * BAR)]

    return [
        # name, argv path (None: no argument), expect, action, recording check, extra
        ("no path", None, [], None, None, {}),
        ("path that does not exist", missing,
         ["Playing %s\n" % missing, "System error : No such file or directory.\n"], None, no_sound, {}),
        ("a directory", folder, ["Playing %s\n" % folder, "\n"], None, no_sound, {"error_line": True}),
        ("an empty file", write(os.path.join(tmp, "empty.wav"), b""), ["Playing ", "\n"], None, no_sound,
         {"error_line": True}),
        ("a text file", text, ["Playing %s\n" % text, "\n"], None, no_sound, {"error_line": True}),
        ("WAV header cut", cut_header, ["Playing %s\n" % cut_header, "\n"], None, no_sound, {"error_line": True}),
        ("WAV data stops early", early, ["Playing %s\n" % early, "frames: %d\n" % (BARS * BAR)],
         play_loop, exact_level, {}),
        ("3 channels", good(tmp, "three.wav", channels=3), channels(3), select_loop, no_sound,
         {"after": ["end at pct 0.625000\n", "Error : channels = 3.\n"]}),
        ("6 channels", good(tmp, "six.wav", channels=6), channels(6), select_loop, no_sound,
         {"after": ["end at pct 0.625000\n", "Error : channels = 6.\n"]}),
        ("8-bit samples", good(tmp, "u8.wav", tag=PCM, bits=8), playing(os.path.join(tmp, "u8.wav")),
         play_loop, exact_level, {}),
        ("24-bit samples", good(tmp, "s24.wav", tag=PCM, bits=24), playing(os.path.join(tmp, "s24.wav")),
         play_loop, exact_level, {}),
        ("64-bit samples", good(tmp, "f64.wav", bits=64), playing(os.path.join(tmp, "f64.wav")),
         play_loop, exact_level, {}),
        ("shorter than one bar", short, ["Playing %s\n" % short, "frames: %d\n" % (BAR - 1)],
         short_file_loop, steady_blocks, {"after": ["objs: 0\n", "start at pct 0.000000... end at pct 0.000000"]}),
        ("one frame", write(os.path.join(tmp, "one.wav"), wav_bytes(1)), ["frames: 1\n"],
         short_file_loop, one_frame, {"after": ["objs: 0\n"]}),
        ("8 kHz", good(tmp, "8k.wav", rate=8000), playing(os.path.join(tmp, "8k.wav")), play_loop,
         level_at(8000), {}),
        ("192 kHz", good(tmp, "192k.wav", rate=192000), playing(os.path.join(tmp, "192k.wav")), play_loop,
         level_at(192000), {}),
        ("no read permission", locked, ["Playing %s\n" % locked, "System error : Permission denied.\n"], None,
         no_sound, {"as_nobody": True}),
        ("spaces and non-ASCII letters", odd, playing(odd), play_loop, exact_level, {}),
        ("path beginning with -", "-loop.wav", playing("-loop.wav"), play_loop, exact_level, {"cwd": tmp}),
        ("NaN and infinity in the samples", with_bad_samples(tmp), playing(os.path.join(tmp, "nan.wav")),
         play_loop, finite_at_most_level, {}),
        ("ALAC in M4A, through FFmpeg", alac, playing(alac), play_loop, exact_level, {}),
        ("a video without sound", film,
         ["Playing %s\n" % film, "Dovimar: cannot play %s: no sound in it (QuickTime / MOV)\n" % film], None,
         no_sound, {}),
        ("a playlist", playlist,
         ["Playing %s\n" % playlist, "Dovimar: cannot play %s: a playlist (Apple HTTP Live Streaming), not a sound "
          "file: open one of the files it lists\n" % playlist], None, no_sound, {}),
        ("file cut on disk while a loop plays", cut_later, playing(cut_later),
         lambda x, app: loop_then_cut(x, app, cut_later), silence_or_level, {}),
        ("file replaced on disk while a loop plays", replaced_later, playing(replaced_later),
         lambda x, app: loop_then_replace(x, app, replaced_later), silence_or_level, {}),
    ]


def nobody_prefix(tmp):
    """Runs the program as nobody: the files the row needs are made reachable for it."""
    user = pwd.getpwnam("nobody")
    os.chmod(tmp, 0o755)
    return ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups", "--"]


def run_case(x, program, tmp, row):
    name, path, expect, action, verify, extra = row
    print("case: %s" % name)
    rowdir = tempfile.mkdtemp(dir=tmp)
    os.chmod(rowdir, 0o777)
    recording = os.path.join(rowdir, "recording.wav")
    env = dict(os.environ, DOVIMAR_AUDIO="wav:" + recording, HOME=rowdir)
    # A name beginning with a dash follows "--", which ends the options.
    argv = [program] + ([] if path is None else ["--", path] if path.startswith("-") else [path])
    if extra.get("as_nobody"):
        if os.geteuid() == 0:
            argv = nobody_prefix(tmp) + argv
        elif os.access(path, os.R_OK):
            print("  skipped: cannot take read permission away from this user")
            return
    if path is None:
        result = subprocess.run(argv, env=x.env(env), capture_output=True, text=True, timeout=30)
        check(result.returncode == 1, "no path: exit status %d" % result.returncode)
        check(result.stdout == "\nUsage : %s <input sound file>\n\n" % program, "no path printed %r" % result.stdout)
        check(not x.windows(), "a window opened without a path")
        print("  shows: %r, exit status 1, no window" % result.stdout)
        return
    app = App(x, argv, env) if "cwd" not in extra else _app_in(x, argv, env, extra["cwd"])
    try:
        app.find_window()
        try:
            app.wait_for(expect[-1] if expect else "Playing ", timeout=15)
        except AssertionError:
            pass
        time.sleep(0.8)
        text = app.text()
        if extra.get("error_line"):
            # The library's text for the failed open: one line after "Playing".
            lines = text.split("Playing %s\n" % path, 1)[-1].splitlines()
            check(len(lines) >= 1 and lines[0].strip() != "" and "frames" not in lines[0],
                  "%s: no error line after Playing in %r" % (name, text))
            expect_seen = lines[0] if lines else ""
        else:
            check(in_order(text, expect), "%s: expected %r in order, got %r" % (name, expect, text))
        if action is not None:
            action(x, app)
            check(in_order(app.text(), extra.get("after", [])), "%s: expected %r after the action, got %r"
                  % (name, extra.get("after"), app.text()[-400:]))
        mark = app.mark()
        x.key("a", settle=0.3)
        try:
            app.wait_for("key: 97\n", mark, timeout=10)
            time.sleep(0.2)
        except AssertionError:
            check(False, "%s: the key was not answered" % name)
        check(app.process.poll() is None, "%s: the program ended (status %s)" % (name, app.process.returncode))
        if not extra.get("error_line"):
            expect_seen = " | ".join(line.strip() for line in app.text().splitlines()
                                     if line.strip() and not line.startswith(("PIXELREAD", "key:", "opsize")))
        print("  shows: %s" % expect_seen[:400])
    finally:
        app.stop()
    errors = app.errors.decode(errors="replace")
    check("Sanitizer" not in errors and "runtime error" not in errors, "%s: sanitizer report: %s" % (name, errors))
    if verify is not None:
        verify(recording)
    shutil.rmtree(rowdir, ignore_errors=True)


def _app_in(x, argv, env, cwd):
    previous = os.getcwd()
    os.chdir(cwd)
    try:
        return App(x, argv, env)
    finally:
        os.chdir(previous)


def main():
    program = os.path.abspath(sys.argv[1])
    only = sys.argv[2:]
    with tempfile.TemporaryDirectory(prefix="dovimar-bad-input-") as tmp, XServer() as x:
        for row in cases(tmp):
            if only and not any(word in row[0] for word in only):
                continue
            run_case(x, program, tmp, row)
    return summary("bad input: all checks held")


if __name__ == "__main__":
    sys.exit(main())
