#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The video render with the built program and no X display: its sound is
--render's sample for sample (float PCM in Matroska) and within Opus' loss
of it (Opus in Matroska), an MP4 is H.264 at the size and rate asked for
with AAC and its index at the front, the picture moves, and every refusal is
one line on standard error that leaves no file.

usage: video_test.py DOVIMAR"""
import math
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import fixtures, sessions, wavfile  # noqa: E402
from support.checks import check, summary  # noqa: E402

program = os.path.abspath(sys.argv[1])
environment = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
environment["DOVIMAR_AUDIO"] = "none"
BARS = 8
MIN_OPUS_SNR = 30.0        # dB; 160 kb/s Opus of two steady tones measures about 43


def run(*args, timeout=300):
    return subprocess.run([program, *args], capture_output=True, text=True, timeout=timeout, env=environment)


def probe(path, entries, stream):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries,
                          "-of", "default=noprint_wrappers=1", path], capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in out.split())


def decoded_sound(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "f32le", "-"],
                         capture_output=True).stdout
    return struct.unpack(f"<{len(raw) // 4}f", raw)


def top_level_boxes(path):
    boxes, at = [], 0
    with open(path, "rb") as f:
        data = f.read()
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
        boxes.append(kind.decode("latin-1"))
        if size < 8:
            break
        at += size
    return boxes


def session_for(tmp):
    """A frame-index sound and a session of two playing voices over it."""
    sound = fixtures.frame_index(os.path.join(tmp, "index.wav"), BARS)
    return sessions.write(os.path.join(tmp, "s.json"), sound, BARS * fixtures.BAR, fixtures.RATE, [(1, 3), (4, 6)])


def opus_matches_the_render(tmp):
    """Opus in Matroska: an Opus stream of the length asked for whose sound,
    decoded at the render's rate, is --render's within the codec's loss, not
    shifted (the pre-skip taken off). A steady two-tone fixture: Opus takes
    out the frame-index fixture's slow ramp as it would any DC."""
    seconds, fps = 3, 30
    frames = 8 * fixtures.BAR
    tone = fixtures.by_ffmpeg(os.path.join(tmp, "tone.wav"), [
        "-f", "lavfi", "-i", "aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*1330*t)|0.3*sin(2*PI*550*t)"
        "+0.1*sin(2*PI*3100*t):s=%d:d=%f" % (fixtures.RATE, frames / fixtures.RATE), "-c:a", "pcm_f32le"])
    session = sessions.write(os.path.join(tmp, "tone.json"), tone, frames, fixtures.RATE, [(1, 3), (4, 6)])
    wav = os.path.join(tmp, "tone-render.wav")
    held = check(run("--render", str(seconds), wav, "--session", session).returncode == 0, "tone --render failed")
    _, rendered = wavfile.read(wav)
    rendered = [value for frame in rendered for value in frame]
    mkv = os.path.join(tmp, "opus.mkv")
    result = run("--render-video", str(seconds), mkv, "--session", session, "--size", "320x180", "--sound", "opus")
    held &= check(result.returncode == 0, f"opus render: {result.returncode} {result.stderr!r}")
    audio = probe(mkv, "stream=codec_name,channels", "a:0")
    held &= check(audio == {"codec_name": "opus", "channels": "2"}, f"opus sound: {audio}")
    length = float(probe(mkv, "format=duration", "a:0").get("duration", 0))
    held &= check(abs(length - seconds) <= 1 / fps, f"opus video lasts {length} s, not {seconds}")
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", mkv, "-map", "0:a", "-ar", str(fixtures.RATE),
                          "-f", "f32le", "-"], capture_output=True).stdout
    sound = struct.unpack(f"<{len(raw) // 4}f", raw)
    opus_frame = fixtures.RATE // 50
    held &= check(abs(len(sound) - len(rendered)) <= 2 * opus_frame,
                  f"opus sound: {len(sound) // 2} frames, the render {len(rendered) // 2}")

    def error(lag, first, last, stride=1):
        """Energy of the render and of its difference from the decoded sound lag frames on."""
        signal = noise = 0.0
        for i in range(2 * first, 2 * last, stride):
            j = i + 2 * lag
            if 0 <= j < len(sound):
                signal += rendered[i] ** 2
                noise += (rendered[i] - sound[j]) ** 2
        return signal, noise
    # The best lag over 10 ms each way, found on a stretch inside the first pass.
    window = (fixtures.RATE // 2, fixtures.RATE // 2 + 2000)
    lag = min(range(-fixtures.RATE // 100, fixtures.RATE // 100 + 1), key=lambda k: error(k, *window)[1])
    signal, noise = error(lag, 0, min(len(rendered), len(sound)) // 2)
    snr = 10 * math.log10(signal / noise) if noise > 0 else 99.0
    print(f"opus: lag {lag} frames, {snr:.1f} dB from the render")
    held &= check(abs(lag) <= 1, f"opus sound is {lag} frames off the render's")
    held &= check(snr >= MIN_OPUS_SNR, f"opus sound is {snr:.1f} dB from the render's, below {MIN_OPUS_SNR}")
    return held


def main():
    all_held = True
    with tempfile.TemporaryDirectory(prefix="dovimar-video-") as tmp:
        session = session_for(tmp)
        wav = os.path.join(tmp, "render.wav")
        check(run("--render", "2", wav, "--session", session).returncode == 0, "--render failed")
        _, rendered = wavfile.read(wav)
        rendered = [value for frame in rendered for value in frame]

        # Float PCM in Matroska: the render's samples exactly, with pictures.
        mkv = os.path.join(tmp, "v.mkv")
        result = run("--render-video", "2", mkv, "--session", session, "--size", "320x180", "--fps", "25")
        all_held &= check(result.returncode == 0, f"mkv render: {result.returncode} {result.stderr!r}")
        sound = decoded_sound(mkv)
        all_held &= check(len(sound) == len(rendered), f"mkv sound: {len(sound)} samples, the render {len(rendered)}")
        differ = sum(1 for a, b in zip(sound, rendered) if a != b)
        all_held &= check(differ == 0, f"mkv sound: {differ} samples differ from the render's")
        video = probe(mkv, "stream=width,height,r_frame_rate", "v:0")
        all_held &= check(video == {"width": "320", "height": "180", "r_frame_rate": "25/1"}, f"mkv video: {video}")

        all_held &= opus_matches_the_render(tmp)

        # The default MP4: 1280x720 at 30, AAC, the index first, the length asked for.
        mp4 = os.path.join(tmp, "v.mp4")
        result = run("--render-video", "2", mp4, "--session", session)
        all_held &= check(result.returncode == 0 and "Rendered 2.000 s of video (60 frames)" in result.stderr,
                          f"mp4 render: {result.returncode} {result.stderr!r}")
        video = probe(mp4, "stream=codec_name,width,height,r_frame_rate,nb_frames,duration", "v:0")
        all_held &= check(video.get("codec_name") == "h264" and video.get("width") == "1280"
                          and video.get("height") == "720" and video.get("r_frame_rate") == "30/1"
                          and video.get("nb_frames") == "60", f"mp4 video: {video}")
        all_held &= check(abs(float(video.get("duration", 0)) - 2) <= 1 / 30, f"mp4 duration {video}")
        audio = probe(mp4, "stream=codec_name", "a:0")
        all_held &= check(audio.get("codec_name") == "aac", f"mp4 sound: {audio}")
        boxes = top_level_boxes(mp4)
        all_held &= check("moov" in boxes and "mdat" in boxes and boxes.index("moov") < boxes.index("mdat"),
                          f"mp4 boxes {boxes}: the index is not at the front")
        sound = decoded_sound(mp4)
        all_held &= check(abs(len(sound) - len(rendered)) <= 2 * 1024,
                          f"mp4 sound: {len(sound) // 2} frames, the render {len(rendered) // 2}")
        # The picture moves: frames decoded at two times differ.
        frames = subprocess.run(["ffmpeg", "-v", "error", "-i", mp4, "-vf", "select='eq(n\\,5)+eq(n\\,50)'",
                                 "-vsync", "0", "-f", "rawvideo", "-pix_fmt", "gray", "-"], capture_output=True).stdout
        half = len(frames) // 2
        all_held &= check(half > 0 and frames[:half] != frames[half:] and any(frames[:half]),
                          "the video's frames 5 and 50 are blank or the same")

        # Refusals: one line on standard error, nothing left behind.
        unwritable = os.path.join(tmp, "no-such-folder", "v.mp4")
        for args, says in (
                (["--render-video", "1", os.path.join(tmp, "v.webm"), "--session", session], "give a name ending"),
                (["--render-video", "1", unwritable, "--session", session], "cannot write"),
                (["--render-video", "1", os.path.join(tmp, "o.mp4"), "--session", session, "--size", "321x180"],
                 "--size takes WxH"),
                (["--render-video", "1", os.path.join(tmp, "o.mp4"), "--session", session, "--fps", "61"],
                 "--fps takes"),
                (["--render-video", "1", os.path.join(tmp, "o.mp4"), "--session", session, "--sound", "pcm"],
                 "goes in .mkv"),
                (["--render-video", "1", os.path.join(tmp, "o.mp4"), "--session", session, "--overlay"],
                 "no X display")):
            result = run(*args)
            lines = result.stderr.strip().split("\n")
            all_held &= check(result.returncode == 1 and len(lines) == 1 and says in lines[0],
                              f"{args[-2:]}: {result.returncode} {result.stderr!r}")
        left = sorted(name for name in os.listdir(tmp) if name.startswith(("o.", "v.webm")))
        all_held &= check(left == [] and not os.path.exists(os.path.dirname(unwritable)), f"left behind: {left}")

        # Interrupted: nothing under the name asked for, and no partial file.
        long = os.path.join(tmp, "long.mp4")
        process = subprocess.Popen([program, "--render-video", "600", long, "--session", session, "--size",
                                    "160x90"], env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 30
        while not os.path.exists(long + ".part") and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=60)
        all_held &= check(process.returncode == 1 and not os.path.exists(long) and not os.path.exists(long + ".part"),
                          f"interrupted: {process.returncode} {err!r}, files {os.listdir(tmp)}")
    sys.exit(summary(all_held))


main()
