# SPDX-License-Identifier: GPL-3.0-or-later
"""The built program played from a MIDI controller through JACK: dovimar in a
real window under its own Xvfb with DOVIMAR_AUDIO=jack on a private jackd2
with its dummy driver, its map prepared in $XDG_CONFIG_HOME/dovimar/
midi-map.json, and midi_controller as the controller (into dovimar:midi_in)
and as an ear on dovimar:midi_out and dovimar:out_L, every frame counted on
the server's clock. The sound is a steady level.
- the out port connected alone brings the whole state (a light for every
  toggle bound, all off), before the in port is connected;
- a program change bound to a loop of voice 0 makes it (the audio ports
  come with it);
- a bound note switches the voice on and off, round after round: the sound
  starts and stops again within one period (the note's own) plus the ring's
  lead and one mixer cycle (for the main thread's wake-up on a busy machine)
  of the note's frame; the query and the lights agree;
- the same switch by a key (a real X key event) and by OSC lights the pads too;
- a CC sweeps the speed over the binding's range, read back by OSC query;
- a pedal held past the long press runs its own action (panic) while still
  held, and its release then does not run the short press's; a tap does;
- the ports disconnected, the state changed, and the out port connected
  again: the whole state, as it now is.

usage: midi_play_test.py MIDI_CONTROLLER DOVIMAR
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import processes, wavfile  # noqa: E402
from support.checks import check, summary, wait_for  # noqa: E402
from support.jack import JackServer  # noqa: E402
from support.osc import Client  # noqa: E402
from support.xwindow import App, XServer  # noqa: E402

RATE = 48000
PERIOD = 512
# The JACK backend's ring is kept a period and 40 ms ahead of the server,
# filled by the mixer's 512-frame cycles (output/device_jack.cpp): frames.
RING_LEAD = PERIOD + 0.04 * RATE + 512
# The main thread, woken by the note, may come a little late on a busy machine
# (two copies of the suite at once: 128 frames past the lead): by up to one of
# the mixer's cycles, frames.
WAKE_ALLOWANCE = 512
LEVEL = 0.25
SOUND_SECONDS = 40
ROUNDS = 5
LONG_HOLD = 0.8              # seconds, past the long press's 0.5

PAD = {"control": "note", "channel": 10, "number": 36, "press": "short", "mode": "toggle", "action": "on",
       "voice": 0}
PEDAL = {"control": "note", "channel": 1, "number": 64, "press": "short", "mode": "toggle", "action": "on",
         "voice": 0}
PEDAL_HELD = {"control": "note", "channel": 1, "number": 64, "press": "long", "mode": "press", "action": "panic"}
KNOB = {"control": "cc", "channel": 1, "number": 7, "press": "short", "mode": "absolute", "action": "speed",
        "voice": 0, "low": 0.25, "high": 4}
PROGRAM = {"control": "program", "channel": 1, "number": 3, "press": "short", "mode": "press", "action": "loop",
           "voice": 0, "values": [1, 8]}
MAP = {"format": "dovimar-midi-map", "version": 1, "bindings": [PAD, PEDAL, PEDAL_HELD, KNOB, PROGRAM]}
PAD_DOWN, PAD_UP = "99 24 7f", "89 24 00"
PEDAL_DOWN, PEDAL_UP = "90 40 7f", "80 40 00"


def lights(on):
    """The whole state's lights: a note on per toggle bound, 127 or 0."""
    velocity = "7f" if on else "00"
    return {"99 24 " + velocity, "90 40 " + velocity}


class Controller:
    """midi_controller, driven line by line; what it prints is kept in order."""

    def __init__(self, program, env):
        self.process = subprocess.Popen([program, "dovimar"], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        header = self.wait(lambda line: line.startswith("period "), 15)
        check(header is not None, "midi_controller did not start: %s" % self.process.stderr.read()
              if self.process.poll() is not None else "no header")
        self.period = int(header.split()[1]) if header else PERIOD

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def mark(self):
        with self.lock:
            return len(self.lines)

    def since(self, mark):
        with self.lock:
            return self.lines[mark:]

    def wait(self, wanted, seconds, after=0):
        deadline = time.monotonic() + seconds
        while True:
            for line in self.since(after):
                if wanted(line):
                    return line
            if time.monotonic() > deadline:
                return None
            time.sleep(0.01)

    def do(self, command):
        mark = self.mark()
        self.process.stdin.write(command + "\n")
        answer = self.wait(lambda line: line.endswith(" " + command) and line.split()[0] in ("done", "failed"),
                           10, mark)
        check(answer == "done " + command, "%s: %s" % (command, answer))

    def send(self, message):
        """Sends one message; its frame at the server."""
        mark = self.mark()
        self.do("send " + message)
        sent = self.wait(lambda line: line.startswith("sent ") and line.endswith(" " + message), 5, mark)
        check(sent is not None, "%s was not sent" % message)
        return int(sent.split()[1]) if sent else 0

    def got_since(self, mark):
        return [line[len("got "):].split(None, 1)[1] for line in self.since(mark) if line.startswith("got ")]

    def lights_since(self, mark, wanted, seconds=3):
        """Waits until the messages back since mark hold every one of wanted."""
        deadline = time.monotonic() + seconds
        while not wanted <= set(self.got_since(mark)) and time.monotonic() < deadline:
            time.sleep(0.02)
        return set(self.got_since(mark))

    def first_after(self, kind, frame, mark, seconds=3):
        line = self.wait(lambda line: line.startswith(kind + " ") and int(line.split()[1]) >= frame, seconds, mark)
        return int(line.split()[1]) if line else None

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
        processes.stop(self.process)


def query(client, address):
    reply = client.ask(address)
    return reply[1][0] if reply and reply[0] == address and reply[1] else None


def pad_switches_the_sound(controller, client):
    """Rounds of off and on by the pad: when the sound stops and starts
    against the note's frame, the lights and the query."""
    bound = controller.period + RING_LEAD + WAKE_ALLOWANCE
    print("round | switched | frames to the change | ms | lights back")
    for round_number in range(ROUNDS):
        for on in (True, False):
            mark = controller.mark()
            frame = controller.send(PAD_DOWN)
            controller.send(PAD_UP)
            changed = controller.first_after("sound" if on else "silence", frame, mark)
            back = controller.lights_since(mark, lights(on))
            took = None if changed is None else changed - frame
            print("%5d | %-8s | %20s | %6s | %s" % (round_number, "on" if on else "off", took,
                                                  "%.1f" % (1000.0 * took / RATE) if took is not None else "-",
                                                  sorted(back)))
            check(took is not None and 0 <= took <= bound,
                  "round %d: the sound %s %s frames after the note, not within %d" %
                  (round_number, "started" if on else "stopped", took, bound))
            check(lights(on) <= back, "round %d, %s: lights %s" % (round_number, on, sorted(back)))
            check(query(client, "/dovimar/voice/0/on") == int(on), "round %d: voice 0 on is %s, not %d" %
                  (round_number, query(client, "/dovimar/voice/0/on"), on))


def keys_and_osc_light_the_pads(x, app, controller, client):
    x.hover(app.window, 400, 300)
    for how, change in [("key 1", lambda: x.key("1")), ("key 1 again", lambda: x.key("1")),
                        ("OSC on 0", lambda: client.send("/dovimar/voice/0/on", ("i", 0))),
                        ("OSC on 1", lambda: client.send("/dovimar/voice/0/on", ("i", 1)))]:
        before = query(client, "/dovimar/voice/0/on")
        mark = controller.mark()
        change()
        check(wait_for(lambda: query(client, "/dovimar/voice/0/on") == 1 - before, 3),
              "%s did not switch voice 0 (on %s)" % (how, before))
        back = controller.lights_since(mark, lights(before == 0))
        check(lights(before == 0) <= back, "%s: lights %s, not %s" % (how, sorted(back), sorted(lights(before == 0))))


def knob_sweeps_the_speed(controller, client):
    print("CC 7 | speed")
    speeds = []
    for value in (0, 16, 32, 48, 64, 80, 96, 112, 127):
        controller.send("b0 07 %02x" % value)
        time.sleep(0.05)
        speed = query(client, "/dovimar/voice/0/speed")
        print("%4d | %s" % (value, speed))
        speeds.append((value, speed))
    ends = {value: speed for value, speed in speeds}
    for value, wanted in ((0, KNOB["low"]), (64, 1.0), (127, KNOB["high"])):
        check(ends[value] is not None and abs(ends[value] - wanted) < 1e-4,
              "CC 7 = %d: speed %s, not %s" % (value, ends[value], wanted))
    check(all(a[1] is not None and b[1] is not None and a[1] < b[1] for a, b in zip(speeds, speeds[1:])),
          "the speed does not rise with the knob: %s" % speeds)
    controller.send("b0 07 40")


def pedal_long_and_short(controller, client):
    check(query(client, "/dovimar/voice/0/on") == 1, "voice 0 is not on before the pedal")
    controller.send(PEDAL_DOWN)
    time.sleep(LONG_HOLD)
    check(query(client, "/dovimar/voice/0/on") == 0, "held past the long press: the panic did not run")
    controller.send(PEDAL_UP)
    time.sleep(0.3)
    check(query(client, "/dovimar/voice/0/on") == 0, "the long press's release ran the short press too")
    controller.send(PEDAL_DOWN)
    time.sleep(0.1)
    check(query(client, "/dovimar/voice/0/on") == 0, "a tap acted before its release, with a long press bound")
    controller.send(PEDAL_UP)
    check(wait_for(lambda: query(client, "/dovimar/voice/0/on") == 1, 2), "a tap of the pedal did not switch")


def reconnection_sends_the_state(controller, client):
    controller.do("disconnect in")
    controller.do("disconnect out")
    client.send("/dovimar/voice/0/on", ("i", 0))
    check(wait_for(lambda: query(client, "/dovimar/voice/0/on") == 0, 3), "OSC did not switch voice 0 off")
    mark = controller.mark()
    controller.do("connect out")
    back = controller.lights_since(mark, lights(False))
    check(back == lights(False), "the out port connected again: %s, not the state %s" %
          (sorted(back), sorted(lights(False))))
    controller.do("connect in")


def main():
    program_controller, dovimar = sys.argv[1:3]
    with tempfile.TemporaryDirectory(prefix="dovimar-midiplay-") as tmp, XServer() as x, \
            JackServer(rate=RATE, period=PERIOD) as jack:
        sound = os.path.join(tmp, "level.wav")
        wavfile.write_float(sound, RATE, [(LEVEL, LEVEL)] * (RATE * SOUND_SECONDS))
        os.makedirs(os.path.join(tmp, "config", "dovimar"))
        with open(os.path.join(tmp, "config", "dovimar", "midi-map.json"), "w") as f:
            json.dump(MAP, f)
        env = jack.client_env(dict(os.environ, DOVIMAR_AUDIO="jack", XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                                   XDG_DATA_HOME=os.path.join(tmp, "data")))
        app = App(x, [dovimar, "--osc-port", "0", "--frame-rate", "1", sound], env)
        controller = None
        client = None
        try:
            app.wait_for("OSC: listening on 127.0.0.1:", timeout=30)
            client = Client(int(re.search(r"OSC: listening on 127\.0\.0\.1:(\d+)\n", app.text()).group(1)))
            app.find_window()
            controller = Controller(program_controller, jack.client_env(os.environ))
            check(controller.period == PERIOD, "the server's period is %d" % controller.period)
            mark = controller.mark()
            controller.do("connect out")
            back = controller.lights_since(mark, lights(False))
            check(back == lights(False), "the out port connected: %s, not the state %s" %
                  (sorted(back), sorted(lights(False))))
            controller.do("connect in")
            # The loop by a program change (again until the window has
            # counted the bars: the loop is refused before); the audio ports
            # come with it.
            def looped():
                controller.send("c0 03")
                time.sleep(0.5)
                loop = client.ask("/dovimar/voice/0/loop")
                return loop is not None and loop[1] == PROGRAM["values"]
            check(wait_for(looped, 30), "the program change made no loop: %r" % (client.ask("/dovimar/voice/0/loop"),))
            check(wait_for(lambda: "dovimar:out_L" in jack.connections(), 20), "no dovimar:out_L")
            controller.do("connect sound out_L")
            pad_switches_the_sound(controller, client)
            controller.send(PAD_DOWN)
            controller.send(PAD_UP)
            keys_and_osc_light_the_pads(x, app, controller, client)
            knob_sweeps_the_speed(controller, client)
            pedal_long_and_short(controller, client)
            reconnection_sends_the_state(controller, client)
        finally:
            if controller is not None:
                controller.stop()
            if client is not None:
                client.close()
            app.stop()
    sys.exit(summary("PASS"))


if __name__ == "__main__":
    main()
