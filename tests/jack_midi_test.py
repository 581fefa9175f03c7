# SPDX-License-Identifier: GPL-3.0-or-later
"""The MIDI ports. midi_echo runs the ports as the program does, with a map
that sends every channel message back, and no sound file: nothing plays.
Against a private jackd2 with its dummy driver (DOVIMAR_AUDIO=jack):
- dovimar:midi_in and dovimar:midi_out are there from start-up, with no
  audio port yet (those come with the first playback);
- midi_peer connects to them, the out port first: the connection reaches the
  main thread (the echo's marker comes back first; the in port's connection
  may bring it once more), then every channel message it sends
  (notes, CCs, program change, pressure, bend, a burst larger than a period's
  port buffer) comes back unchanged and in order, and nothing else (clock,
  start, sysex, active sensing, malformed bytes); each was stamped with a
  CLOCK_MONOTONIC time inside the run, never going back;
- the server killed and started again at another rate: the ports come back
  by themselves and carry messages again.
Without JACK and with no ALSA sequencer (no /dev/snd/seq), the ports and the
program itself say so in one line and go on.

usage: jack_midi_test.py MIDI_ECHO MIDI_PEER DOVIMAR
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import processes, wavfile  # noqa: E402
from support.checks import NO_SEQUENCER, check, summary, wait_for  # noqa: E402
from support.jack import JackServer  # noqa: E402

MIDI_PORTS = ("dovimar:midi_in", "dovimar:midi_out")
MARKER = "bf 7f 7f"
LISTEN_SECONDS = "1.5"


def channel_message(hex_bytes):
    data = [int(b, 16) for b in hex_bytes.split()]
    if not data or not 0x80 <= data[0] < 0xF0:
        return False
    wanted = 2 if data[0] & 0xF0 in (0xC0, 0xD0) else 3
    return len(data) == wanted and all(b < 0x80 for b in data[1:])


def run_peer(jack, peer, label):
    """Runs midi_peer against dovimar; returns (sent, got): lists of (frame, hex)."""
    run = jack._tool([peer, "dovimar", LISTEN_SECONDS])
    check(run.returncode == 0, "%s: midi_peer failed: %s" % (label, run.stderr.strip()))
    sent, got = [], []
    for line in run.stdout.splitlines():
        words = line.split()
        if words[:2] in (["peer:", "sent"], ["peer:", "got"]):
            (sent if words[1] == "sent" else got).append((int(words[2]), " ".join(words[3:])))
    return sent, got


def check_round_trip(label, sent, got, echo_lines, began, ended):
    wanted = [h for _, h in sent if channel_message(h)]
    check(len(sent) > 200 and len(wanted) < len(sent), "%s: the peer sent %d messages" % (label, len(sent)))
    check(got[:1] and got[0][1] == MARKER, "%s: the first message back is %s, not the connection's marker %s"
          % (label, got[:1], MARKER))
    # The in port's connection, made after the out port's, may be answered
    # apart; the marker is no message of the peer's script.
    back = [h for _, h in got[1:] if h != MARKER]
    check(len(got) - 1 - len(back) <= 1, "%s: the marker came back %d times" % (label, len(got) - len(back)))
    check(back == wanted, "%s: %d of %d channel messages came back in order%s"
          % (label, sum(1 for a, b in zip(back, wanted) if a == b), len(wanted),
             "" if back == wanted else "; first difference at %d: %s against %s" % next(
                 ((i, b, w) for i, (b, w) in enumerate(zip(back + ["none"] * len(wanted), wanted)) if b != w),
                 (0, "", ""))))
    stamps = [int(line.split()[-1]) for line in echo_lines]
    check(all(a <= b for a, b in zip(stamps, stamps[1:])), "%s: the messages' times go back" % label)
    check(all(began <= s <= ended for s in stamps), "%s: times %s outside the run (%d to %d)"
          % (label, stamps[:3], began, ended))
    # The round trip: the frame each came back at against the frame it left.
    sent_frames = [f for f, h in sent if channel_message(h)]
    trips = [g - s for (g, _), s in zip([x for x in got[1:] if x[1] != MARKER], sent_frames)]
    if trips:
        print("%s: %d messages back, round trip median %d frames, worst %d" %
              (label, len(trips), statistics.median(trips), max(trips)))


def echo_lines(path):
    with open(path) as f:
        return f.read().splitlines()


def through_jack(echo, peer, tmp):
    out_path = os.path.join(tmp, "echo.out")
    with JackServer(rate=48000, period=512) as jack, open(out_path, "w") as out:
        began = time.monotonic_ns() // 1000
        run = subprocess.Popen([echo], env=jack.client_env(dict(os.environ, DOVIMAR_AUDIO="jack")), stdout=out,
                               stderr=subprocess.PIPE, text=True)
        try:
            check(wait_for(lambda: all(p in jack.connections() for p in MIDI_PORTS), 15),
                  "the MIDI ports never appeared: %s" % sorted(jack.connections()))
            ports = jack.connections()
            check("dovimar:out_L" not in ports, "audio ports before any playback: %s" % sorted(ports))
            sent, got = run_peer(jack, peer, "first server")
            check_round_trip("first server", sent, got, [line for line in echo_lines(out_path)
                                                         if line.startswith("echo: in")],
                             began, time.monotonic_ns() // 1000)
            seen = len(echo_lines(out_path))

            jack.kill()
            jack.start(rate=44100)
            check(wait_for(lambda: all(p in jack.connections() for p in MIDI_PORTS), 15),
                  "the MIDI ports did not come back with the server: %s" % sorted(jack.connections()))
            began = time.monotonic_ns() // 1000
            sent, got = run_peer(jack, peer, "server restarted")
            check_round_trip("server restarted", sent, got, [line for line in echo_lines(out_path)[seen:]
                                                             if line.startswith("echo: in")],
                             began, time.monotonic_ns() // 1000)
        finally:
            processes.stop(run)
            err = run.stderr.read()
    lines = echo_lines(out_path)
    check("echo: cannot send" not in lines, "the echo could not send every message")
    # Each run connects both ports; each connection is seen once or
    # together with the other.
    check(2 <= lines.count("echo: connected") <= 4, "%d connections seen, expected 2 to 4" %
          lines.count("echo: connected"))
    check(not err, "midi_echo spoke on stderr:\n" + err)


def without_sequencer(echo, program, tmp):
    if os.path.exists("/dev/snd/seq"):
        print("this machine has an ALSA sequencer: the line for none is not checked")
        return
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env["DOVIMAR_AUDIO"] = "none"
    run = subprocess.Popen([echo], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(1)
    processes.stop(run)
    out, err = run.communicate()
    check(out.splitlines() == ["echo: ready"], "the ports without a sequencer printed %r" % out)
    check(err.splitlines() == [NO_SEQUENCER], "the ports without a sequencer said on stderr: %r" % err)
    # The program says it once among its start-up lines, and goes on to the
    # window (which, with no display, ends it).
    sound = os.path.join(tmp, "tone.wav")
    wavfile.write_float(sound, 48000, [(0.0, 0.0)] * 48000)
    run = subprocess.run([program, sound], env=env, capture_output=True, text=True, timeout=60)
    check(NO_SEQUENCER not in run.stdout, "the program printed %r" % run.stdout)
    check(run.stderr.splitlines().count(NO_SEQUENCER) == 1, "the program said on stderr %r" % run.stderr)
    check("display" in run.stderr, "the program did not go on to the window: %r" % run.stderr)


def main():
    echo, peer, program = sys.argv[1:4]
    with tempfile.TemporaryDirectory(prefix="dovimar-miditest-") as tmp:
        through_jack(echo, peer, tmp)
        without_sequencer(echo, program, tmp)
    sys.exit(summary("PASS"))


if __name__ == "__main__":
    main()
