#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The video render against the window, under a private Xvfb.

Frames: the pictures the render hands to the encoder are the window's, pixel
for pixel, at the animation step each video frame shows (tests/video_frames.cpp
takes both); decoded from the video, a frame is within the encoder's loss of
the window's picture put through the same encoder (PSNR at least 35 dB).

Sync: with the overlay drawn, the frames where a voice's playhead jumps back
to its loop start lie within one video frame of the loop's seams in the
video's decoded sound (the frame-index fixture, whose level drops at every
seam).

usage: video_window_test.py DOVIMAR VIDEO_FRAMES [CASE WORDS...]"""
import math
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import cases, fixtures, sessions  # noqa: E402
from support.checks import check, summary  # noqa: E402
from support.xwindow import XServer  # noqa: E402

program, frames_driver = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
MIN_PSNR = 35.0            # dB, decoded video frame against the window's picture encoded the same way
TIMELINE_ROWS = range(-45, -15, 3)   # from the bottom: rows through the timeline's loop band


def decoded_pictures(path, width, height, frames=None):
    """RGB bytes of the video's frames (those listed, or all), top row first."""
    select = ["-vf", "select='%s'" % "+".join("eq(n\\,%d)" % n for n in frames), "-vsync", "0"] if frames else []
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", *select, "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
    size = 3 * width * height
    return [raw[at:at + size] for at in range(0, len(raw) - size + 1, size)]


def ppm_pixels(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, size, depth, pixels = data.split(b"\n", 3)
    assert magic == b"P6" and depth == b"255", path
    return tuple(int(v) for v in size.split()), pixels


def psnr(a, b):
    squared = sum((x - y) ** 2 for x, y in zip(a, b))
    return 99.0 if squared == 0 else 10 * math.log10(255 ** 2 * len(a) / squared)


def frames_row(name, size, fps, view, light, start, frames):
    def row(x, tmp, big_session, _index_session):
        folder = os.path.join(tmp, name.replace(" ", "-"))
        os.makedirs(folder)
        width, height = size
        result = subprocess.run([frames_driver, big_session, folder, str(width), str(height), str(fps), view,
                                 "1" if light else "0", str(start), *map(str, frames)],
                                env=x.env(), capture_output=True, text=True, timeout=300)
        if not check(result.returncode == 0, "%s: video_frames: %d %r" % (name, result.returncode,
                                                                        result.stderr[-400:])):
            return "no pictures"
        shown, pictures = [], {}
        for frame in frames:
            (w, h), video = ppm_pixels(os.path.join(folder, "video-%d.ppm" % frame))
            _, window = ppm_pixels(os.path.join(folder, "window-%d.ppm" % frame))
            pictures[frame] = window
            lit = sum(1 for p in range(0, len(video), 3) if video[p:p + 3] != b"\0\0\0")
            differ = sum(1 for p in range(0, len(video), 3) if video[p:p + 3] != window[p:p + 3])
            check((w, h) == size and lit > 100, "%s, frame %d: %dx%d with %d pixels lit" % (name, frame, w, h, lit))
            check(differ == 0, "%s, frame %d: %d of %d pixels differ from the window's" % (name, frame, differ,
                                                                                          w * h))
            # Through the encoder: the window's picture encoded alone as the
            # render encodes, both decoded to RGB.
            alone = os.path.join(folder, "window-%d.mkv" % frame)
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", os.path.join(folder, "window-%d.ppm" % frame),
                            "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", alone],
                           check=True)
            decoded = decoded_pictures(os.path.join(folder, "video.mkv"), w, h, [frame])[0]
            quality = psnr(decoded, decoded_pictures(alone, w, h)[0])
            check(quality >= MIN_PSNR, "%s, frame %d: decoded %.1f dB from the window's" % (name, frame, quality))
            shown.append("frame %d: %d lit, %d differ, %.1f dB" % (frame, lit, differ, quality))
        # Steps apart, the pictures are not the same: a frame drawn at the
        # wrong step would show.
        check(pictures[frames[0]] != pictures[frames[-1]], "%s: frames %d and %d are the same" % (name, frames[0],
                                                                                                   frames[-1]))
        return "; ".join(shown)
    return name, row


def playhead_columns(pictures, width, height, colour_test):
    """The mean column of the playhead's pixels on the timeline, per picture (None: not seen)."""
    columns = []
    for picture in pictures:
        found = [x for y in (height + r for r in TIMELINE_ROWS) for x in range(width)
                 if colour_test(picture[3 * (y * width + x):3 * (y * width + x) + 3])]
        columns.append(sum(found) / len(found) if found else None)
    return columns


def sound_seams(path, rate):
    """Seconds from the sound's start where the frame-index fixture's level drops:
    where a loop wraps back to its start. Blocks of 32 frames, mono."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-ac", "1", "-ar", str(rate),
                          "-f", "f32le", "-"], capture_output=True, check=True).stdout
    samples = struct.unpack("<%df" % (len(raw) // 4), raw)
    block = 32
    means = [sum(samples[at:at + block]) / block for at in range(0, len(samples) - block + 1, block)]
    top = max(means)
    # A wrap drops to the loop start's level, a third of the end's; the end
    # of the stream drops to silence.
    return [k * block / rate for k in range(1, len(means))
            if means[k] < means[k - 1] - 0.3 * top and means[k] > 0.1 * top]


def start_time(path, stream):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "stream=start_time",
                          "-of", "default=noprint_wrappers=1:nokey=1", path], capture_output=True, text=True).stdout
    return float(out.strip() or 0)


def sync_row(name, extension, fps, start):
    width, height, seconds = 640, 360, 3.5

    def row(x, tmp, _big_session, index_session):
        out = os.path.join(tmp, "sync-%d.%s" % (fps, extension))
        env = x.env()
        env["DOVIMAR_AUDIO"] = "none"
        result = subprocess.run([program, "--render-video", str(seconds), out, "--session", index_session, "--size",
                                 "%dx%d" % (width, height), "--fps", str(fps), "--start", str(start), "--overlay"],
                                env=env, capture_output=True, text=True, timeout=300)
        check(result.returncode == 0, "%s: %d %r" % (name, result.returncode, result.stderr[-400:]))
        # The one voice's playhead: its palette colour at full strength, over
        # the loop's band of the same colour at a third.
        pictures = decoded_pictures(out, width, height)
        columns = playhead_columns(pictures, width, height, lambda p: p[0] > 170 and p[1] < 90 and p[2] > 60)
        check(all(c is not None for c in columns), "%s: no playhead in frames %s" % (
            name, [j for j, c in enumerate(columns) if c is None][:10]))
        video_origin = start_time(out, "v:0")
        jumps = [video_origin + j / fps for j in range(1, len(columns))
                 if columns[j] is not None and columns[j - 1] is not None and columns[j] < columns[j - 1] - 40]
        sound_origin = start_time(out, "a:0")
        seams = [sound_origin + t for t in sound_seams(out, fixtures.RATE)]
        check(len(seams) >= 2 and len(jumps) == len(seams),
              "%s: playhead jumps at %s s, sound seams at %s s" % (name, jumps, seams))
        apart = [abs(j - s) for j, s in zip(jumps, seams)]
        check(apart and max(apart) <= 1 / fps, "%s: picture and sound %s s apart, a frame is %.4f s" % (
            name, ["%.4f" % a for a in apart], 1 / fps))
        return "seams at %s s, %s s apart" % (["%.3f" % s for s in seams], ["%.4f" % a for a in apart])
    return name, row


ROWS = [
    frames_row("frames single view 30 fps", (640, 360), 30, "single", False, 0, [0, 7, 45]),
    frames_row("frames all view light 24 fps from 1.5 s", (640, 360), 24, "all", True, 1.5, [0, 13, 30]),
    frames_row("frames the session's view 60 fps", (320, 180), 60, "session", False, 0.25, [0, 1, 59]),
    sync_row("sync mp4 AAC 60 fps", "mp4", 60, 0),
    sync_row("sync mkv float PCM 24 fps from 1.7 s", "mkv", 24, 1.7),
]


def main():
    with tempfile.TemporaryDirectory(prefix="dovimar-video-window-") as tmp:
        # The frames: a stack of 96 bars of a steady tone with four voices.
        bars = 96
        tone = fixtures.by_ffmpeg(os.path.join(tmp, "tone.wav"), [
            "-f", "lavfi", "-i", "aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t):s=%d:d=%f"
            % (fixtures.RATE, bars * fixtures.BAR / fixtures.RATE), "-c:a", "pcm_s16le"])
        big = sessions.write(os.path.join(tmp, "big.json"), tone, bars * fixtures.BAR, fixtures.RATE,
                             [(10, 30), (40, 50), (60, 62), (70, 90)], single=True)
        # The seams: one voice on bars 1 to 3 of the frame-index fixture.
        index = fixtures.frame_index(os.path.join(tmp, "index.wav"), 8)
        one = sessions.write(os.path.join(tmp, "one.json"), index, 8 * fixtures.BAR, fixtures.RATE, [(1, 3)])
        with XServer() as x:
            cases.run(ROWS, sys.argv[3:], (x, tmp, big, one))
    sys.exit(summary(True))


main()
