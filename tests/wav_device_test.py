# SPDX-License-Identifier: GPL-3.0-or-later
"""The recording device (DOVIMAR_AUDIO=wav:PATH) end to end.

audio_probe plays a loop of a fixture whose samples carry their own frame
index (left = i, right = i + 0.5; a one-channel fixture holds i alone). The
recording must be a valid WAV whenever it is looked at while it grows, and
afterwards its blocks must read the loop in order: 512 frames from the loop
start, the next block 512 frames on, and back to the start only once a block
has begun at or past the loop end, at most LATE_WRAP_BLOCKS blocks past it (the
supervising loop wraps a position once it has reached the loop end, on a
loaded machine some cycles late). A one-channel file must play at the same
speed as a two-channel one, each frame in both channels.

usage: wav_device_test.py AUDIO_PROBE
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import wavfile  # noqa: E402
from support.soundcheck import LATE_WRAP_BLOCKS  # noqa: E402

RATE = 44100
BAR = 25000                 # frames
BARS = 4
LOOP = (1, 2)               # bars: frames 25000 to 50000, a wrap every 0.57 s
BLOCK = 512                 # frames per device cycle, = bufInc
GAIN = 0.16                 # solo, spacing 0
PLAY_SECONDS = 2.5
HEADER_BYTES = 58


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check_valid(path):
    """The header agrees with itself and with the bytes present; None if not yet written."""
    try:
        if os.path.getsize(path) == 0:
            return None
        info = wavfile.read_info(path)
    except (FileNotFoundError, ValueError) as error:
        if os.path.exists(path) and os.path.getsize(path) >= HEADER_BYTES:
            fail("recording unreadable while written: %s" % error)
        return None
    if (info.format, info.channels, info.bits, info.rate) != (wavfile.IEEE_FLOAT, 2, 32, RATE):
        fail("recording format %s" % ((info.format, info.channels, info.bits, info.rate),))
    if info.riff_size != info.data_offset - 8 + info.data_size:
        fail("RIFF size %d against data size %d" % (info.riff_size, info.data_size))
    if info.data_size % (BLOCK * 8) != 0 or info.data_offset + info.data_size > info.file_size:
        fail("data size %d with %d bytes in the file" % (info.data_size, info.file_size))
    return info


def check_loop(frames, mono):
    start, end = LOOP[0] * BAR, LOOP[1] * BAR
    blocks = [frames[k:k + BLOCK] for k in range(0, len(frames) - BLOCK + 1, BLOCK)]
    # The last block that may begin before the wrap: the one begun below the
    # end, and the blocks a late wrap plays on past it.
    last_first = start + ((end - start - 1) // BLOCK) * BLOCK + LATE_WRAP_BLOCKS * BLOCK
    expected_first = start
    wraps, late_blocks = 0, 0
    for number, block in enumerate(blocks):
        first = round(block[0][0] / GAIN)
        if expected_first >= end and first == start:
            wraps += 1
        elif first != expected_first:
            fail("block %d starts at frame %d, expected %d" % (number, first, expected_first))
        elif first > last_first:
            fail("block %d starts at frame %d, %d blocks past the loop end" % (number, first, (first - end) // BLOCK + 1))
        if first >= end:
            late_blocks += 1
        for offset, (left, right) in enumerate(block):
            index = first + offset
            want_right = index if mono else index + 0.5
            if abs(left / GAIN - index) > 0.05 or abs(right / GAIN - want_right) > 0.05:
                fail("block %d frame %d holds %r, expected frame %d" % (number, offset, (left, right), index))
        expected_first = first + BLOCK
    return len(blocks), wraps, late_blocks


def run_case(probe, tmp, mono):
    fixture = os.path.join(tmp, "mono.wav" if mono else "stereo.wav")
    recording = os.path.join(tmp, "recording-%s.wav" % ("mono" if mono else "stereo"))
    if mono:
        wavfile.write_float(fixture, RATE, [(float(i),) for i in range(BARS * BAR)])
    else:
        wavfile.write_float(fixture, RATE, [(float(i), i + 0.5) for i in range(BARS * BAR)])

    env = dict(os.environ, DOVIMAR_AUDIO="wav:" + recording)
    probe_run = subprocess.Popen([probe, fixture, str(LOOP[0]), str(LOOP[1]), str(PLAY_SECONDS)], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seen_sizes = []
    while probe_run.poll() is None:
        info = check_valid(recording)
        if info is not None:
            seen_sizes.append(info.data_size)
        time.sleep(0.03)
    out, err = probe_run.communicate()
    if probe_run.returncode != 0 or err:
        fail("audio_probe ended with %d:\n%s%s" % (probe_run.returncode, out, err))
    if len(seen_sizes) < 10 or seen_sizes != sorted(seen_sizes) or seen_sizes[-1] == 0:
        fail("the data size seen while written did not grow: %s" % seen_sizes)

    info, frames = wavfile.read(recording)
    check_valid(recording)
    blocks, wraps, late_blocks = check_loop(frames, mono)
    cycles = int(out.split("probe: done, ")[1].split()[0])
    seconds = len(frames) / RATE
    print("%s: %d blocks, %d wraps (%d blocks past the loop end), %.2f s recorded in %.1f s of play, "
          "%d cycles counted, %s" % ("mono" if mono else "stereo", blocks, wraps, late_blocks, seconds, PLAY_SECONDS,
                                     cycles, out.strip().split(", ")[-1]))
    if wraps < 2:
        fail("the loop wrapped %d times" % wraps)
    if cycles * BLOCK < len(frames) - BLOCK or cycles * BLOCK > len(frames) + BLOCK:
        fail("%d cycles counted for %d frames recorded" % (cycles, len(frames)))
    # Real-time pace, loosely: the device runs while the probe plays, never
    # far ahead of the clock; on a loaded machine the probe's start (the file
    # read, the thread started) takes part of its time.
    if not 0.5 * PLAY_SECONDS <= seconds <= 1.3 * PLAY_SECONDS:
        fail("%.2f s recorded in %.1f s of play" % (seconds, PLAY_SECONDS))


def main():
    probe = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="dovimar-wav-") as tmp:
        for mono in (False, True):
            run_case(probe, tmp, mono)
    print("PASS")


if __name__ == "__main__":
    main()
