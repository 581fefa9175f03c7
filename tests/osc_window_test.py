# SPDX-License-Identifier: GPL-3.0-or-later
"""Dovimar played over OSC: the built program in a real window under its own
Xvfb, heard through the recording device (DOVIMAR_AUDIO=wav:PATH), driven
over UDP on loopback.

Every action of the table (docs/osc.md, which a unit test holds to the
table) is sent and read back by a query, as a table; the loop taken up by
OSC is heard. At one frame drawn a second a query is answered at once. A subscriber sees a key's change (a real X key event) within
50 ms. The lines an action prints by OSC are the key's, less "key: N".
Junk, oversized and out-of-range packets are answered with an error and
the program runs on.

usage: osc_window_test.py DOVIMAR
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.checks import check, nothing_on_stderr, summary  # noqa: E402
from support.osc import Client  # noqa: E402
from support.xwindow import XServer  # noqa: E402
from window_test import BAR, LOOP0, SCALE, blocks_of, index_app  # noqa: E402

SUBSCRIPTION_MS = 50

DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "osc.md")


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def documented_actions():
    """Addresses of the action table, as docs/osc.md lists them, N for the index."""
    names = set()
    for line in open(DOCS):
        match = re.match(r"^\| `(/dovimar/[^` ]+)", line)
        if match and match.group(1) not in ("/dovimar/ping", "/dovimar/subscribe", "/dovimar/unsubscribe",
                                            "/dovimar/error", "/dovimar/midi_bindings"):
            names.add(match.group(1))
    return names


def near(values, expected):
    return len(values) == len(expected) and all(abs(a - b) <= 1e-6 * max(1, abs(b)) for a, b in zip(values, expected))


# Every action: what is sent, then the query that reads it back and the
# values expected (None: the trigger's own "ok" is the reply to check). In
# order: each row starts from the state the rows above left.
V = "/dovimar/voice/0/"
ACTIONS = [
    # (address as documented, message sent, query, expected values)
    # First, with nothing saved yet in this run's own data folder: a restore
    # later would bring back, in its own time, what the saver kept meanwhile.
    ("/dovimar/restore", ("/dovimar/restore",), None, None),
    ("/dovimar/voice/N/loop", (V + "loop", ("i", LOOP0[0]), ("i", LOOP0[1])), V + "loop", list(LOOP0)),
    ("/dovimar/voice/N/on", (V + "on", ("i", 1)), V + "on", [1]),
    ("/dovimar/voice/N/spacing", (V + "spacing", ("f", 0.0)), V + "spacing", [0.0]),
    ("/dovimar/voice/N/nudge", (V + "nudge", ("i", 1)), V + "nudge", [f32(f32(0.25) + 0.0001), 0.5]),
    ("/dovimar/voice/N/speed", (V + "speed", ("f", 2.0)), V + "speed", [2.0]),
    ("/dovimar/voice/N/tempo", (V + "tempo", ("f", 0.5)), V + "tempo", [0.5]),
    ("/dovimar/voice/N/pitch", (V + "pitch", ("f", 3.0)), V + "pitch", [3.0]),
    ("/dovimar/voice/N/neutral", (V + "neutral",), V + "speed", [1.0]),
    ("/dovimar/voice/N/save", (V + "save",), None, None),
    ("/dovimar/add", ("/dovimar/add",), "/dovimar/ping", None),
    ("/dovimar/select", ("/dovimar/select", ("i", 1)), "/dovimar/select", [1]),
    ("/dovimar/solo", ("/dovimar/solo", ("i", 0)), "/dovimar/solo", [0]),
    ("/dovimar/view", ("/dovimar/view", ("i", 0)), "/dovimar/view", [0]),
    ("/dovimar/zoom", ("/dovimar/zoom", ("i", 2)), "/dovimar/zoom", [f32(f32(f32(1.16) + 0.16) + 0.16)]),
    ("/dovimar/adjust_start", ("/dovimar/adjust_start", ("i", 0)), "/dovimar/adjust_start", [0]),
    ("/dovimar/fftdiv", ("/dovimar/fftdiv", ("f", 2.5)), "/dovimar/fftdiv", [2.5]),
    ("/dovimar/step", ("/dovimar/step", ("i", 600)), "/dovimar/step", [600]),
    ("/dovimar/height", ("/dovimar/height", ("f", 20.0)), "/dovimar/height", [20.0]),
    ("/dovimar/seamless", ("/dovimar/seamless", ("i", 1)), "/dovimar/seamless", [1]),
    ("/dovimar/snap", ("/dovimar/snap", ("i", 1)), "/dovimar/snap", [1]),
    ("/dovimar/snap_tempo", ("/dovimar/snap_tempo", ("i", 1)), "/dovimar/snap_tempo", [1]),
    ("/dovimar/halve_tempo", ("/dovimar/halve_tempo",), "/dovimar/snap_tempo", [0]),
    ("/dovimar/double_tempo", ("/dovimar/double_tempo",), "/dovimar/snap_tempo", [1]),
    ("/dovimar/record", ("/dovimar/record", ("i", 1)), "/dovimar/record", [1]),
    ("/dovimar/overlay", ("/dovimar/overlay", ("i", 0)), "/dovimar/overlay", [0]),
    ("/dovimar/shaped", ("/dovimar/shaped", ("i", 1)), "/dovimar/shaped", [1]),
    ("/dovimar/help", ("/dovimar/help", ("i", 1)), "/dovimar/help", [1]),
    ("/dovimar/frame_rate", ("/dovimar/frame_rate", ("i", 20)), "/dovimar/frame_rate", [20]),
    ("/dovimar/light", ("/dovimar/light", ("i", 1)), "/dovimar/light", [1]),
    ("/dovimar/panic", ("/dovimar/panic",), "/dovimar/voice/-1/on", [0, 0]),
    ("/dovimar/midi_learn", ("/dovimar/midi_learn", ("i", 0)), "/dovimar/midi_learn", [0]),
    ("/dovimar/midi_unbind", ("/dovimar/midi_unbind", ("i", 0)), "/dovimar/midi_unbind", [0]),
    ("/dovimar/midi_unbind_all", ("/dovimar/midi_unbind_all",), None, None),
    # Playing with others: the voice has no steady beat to lock to here.
    ("/dovimar/voice/N/lock", (V + "lock", ("i", 0)), V + "lock", [0]),
    ("/dovimar/sync", ("/dovimar/sync", ("i", 0)), "/dovimar/sync", [0]),
    ("/dovimar/sync_tempo", ("/dovimar/sync_tempo", ("f", 100.0)), "/dovimar/sync_tempo", [100.0]),
    ("/dovimar/tap", ("/dovimar/tap",), None, None),
    ("/dovimar/sync_nudge", ("/dovimar/sync_nudge", ("f", 5.0)), "/dovimar/sync_nudge", [5.0]),
    ("/dovimar/transport", ("/dovimar/transport", ("i", 1)), "/dovimar/transport", [1]),
]

# A key and the same action by OSC (after the OSC message that undoes the
# key's change): the same lines, less the key's own.
KEY_PAIRS = [
    ("x", 120, ("/dovimar/seamless", ("i", 0)), ("/dovimar/seamless", ("i", 1))),
    ("m", 109, ("/dovimar/snap", ("i", 0)), ("/dovimar/snap", ("i", 1))),
    ("k", 107, ("/dovimar/light", ("i", 0)), ("/dovimar/light", ("i", 1))),
    ("n", 110, ("/dovimar/adjust_start", ("i", 1)), ("/dovimar/adjust_start", ("i", 0))),
    ("b", 98, ("/dovimar/adjust_start", ("i", 0)), ("/dovimar/adjust_start", ("i", 1))),
    ("1", 49, ("/dovimar/voice/-3/on", ("i", 0)), ("/dovimar/voice/-3/on", ("i", 1))),
    ("t", 116, ("/dovimar/frame_rate", ("i", 1)), ("/dovimar/frame_rate", ("i", 0))),
]


def settle(app, client):
    """Waits until every request and event before it has run (a ping's reply
    comes from the main thread after them) and its lines have been read."""
    client.ask("/dovimar/ping")
    time.sleep(0.2)


def drive_every_action(app, client, tmp):
    all_held = True
    covered = {row[0] for row in ACTIONS}
    all_held &= check(covered == documented_actions(),
                      "the test's table and the action table differ: %s" % sorted(covered ^ documented_actions()))
    for documented, message, query, expected in ACTIONS:
        client.drain()
        client.send(*message)
        if documented == "/dovimar/voice/N/loop":   # the playback thread takes it up
            app.wait_for("end at pct %f" % (LOOP0[1] / 40))
        if query is None:   # a trigger: its own reply, and the line or file it makes
            reply = client.receive()
            all_held &= check(reply == (message[0], ["ok"]), "%s answered %r" % (message[0], reply))
            continue
        if query == "/dovimar/ping":
            reply = client.receive()
            all_held &= check(reply == (message[0], ["ok"]), "%s answered %r" % (message[0], reply))
            pong = client.ask(query)
            all_held &= check(pong is not None and pong[1][2] == 2, "%s: ping answered %r" % (message[0], pong))
            continue
        if message[0].endswith(("_tempo", "neutral", "panic")) and len(message) == 1:
            reply = client.receive()
            all_held &= check(reply == (message[0], ["ok"]), "%s answered %r" % (message[0], reply))
        deadline = time.monotonic() + 5
        while True:   # a recording's state is set by its writer thread as it starts
            answer = client.ask(query)
            if answer is not None and answer[0] == query and near(answer[1], expected):
                break
            if time.monotonic() > deadline:
                break
            time.sleep(0.1)
        all_held &= check(answer is not None and answer[0] == query and near(answer[1], expected),
                          "%s: the query %s answered %r, not %r" % (documented, query, answer, expected))
    deadline = time.monotonic() + 10   # the loop is written on a thread of its own
    while not [name for name in os.listdir(tmp) if "-loop-" in name] and time.monotonic() < deadline:
        time.sleep(0.1)
    saved = [name for name in os.listdir(tmp) if "-loop-" in name]
    all_held &= check(len(saved) == 1, "the save by OSC left %s" % saved)
    all_held &= check("Recording to " in app.text(), "the recording did not start")
    all_held &= check("No saved session to restore for this sound file\n" in app.text(), "the restore said nothing")
    return all_held


def requests_do_not_wait_for_the_frame(client):
    """At one frame drawn a second a request is still answered between the
    frames, not held to the next one drawn. (The idle cycle runs once a
    display refresh even so; the eventfd takes the rest of a refresh off,
    which bench/osc_bench.cpp measures.)"""
    times = []
    for _ in range(20):
        start = time.monotonic()
        reply = client.ask("/dovimar/step")
        times.append((time.monotonic() - start) * 1000)
        if reply != ("/dovimar/step", [512]):
            return check(False, "step answered %r" % (reply,))
        time.sleep(0.137)   # out of step with the frames
    times.sort()
    print("a query's round trip at one frame a second: median %.1f ms, worst %.1f ms" % (times[10], times[-1]))
    return check(times[10] < 100, "a query waited for the frame: median %.1f ms" % times[10])


def key_and_osc_print_alike(x, app, client):
    all_held = True
    keyboard = subprocess.Popen(["xdotool", "-"], stdin=subprocess.PIPE, env=x.env(), text=True)
    try:
        for key, code, undo, redo in KEY_PAIRS:
            settle(app, client)
            mark = app.mark()
            keyboard.stdin.write("key %s\n" % key)
            keyboard.stdin.flush()
            app.wait_for("key: %d\n" % code, after=mark)
            settle(app, client)
            by_key = app.since(mark)
            client.send(*undo)
            settle(app, client)
            mark = app.mark()
            client.send(*redo)
            settle(app, client)
            by_osc = app.since(mark)
            all_held &= check(by_key == "key: %d\n" % code + by_osc,
                              "key %s printed %r, its action by OSC %r" % (key, by_key, by_osc))
    finally:
        keyboard.stdin.close()
        keyboard.wait()
    return all_held


def subscription_sees_a_key(x, app, client):
    """Subscribed, a real key press of x comes back as /dovimar/seamless within 50 ms."""
    all_held = True
    subscriber = Client(client.target[1])
    keyboard = subprocess.Popen(["xdotool", "-"], stdin=subprocess.PIPE, env=x.env(), text=True)
    try:
        reply = subscriber.ask("/dovimar/subscribe", ("s", subscriber.url))
        all_held &= check(reply == ("/dovimar/subscribe", ["ok"]), "subscribe answered %r" % (reply,))
        times = []
        for press in range(6):
            settle(app, client)
            subscriber.drain()
            seamless = client.ask("/dovimar/seamless")[1][0]
            start = time.monotonic()
            keyboard.stdin.write("key x\n")
            keyboard.stdin.flush()
            seen = subscriber.wait_for("/dovimar/seamless", timeout=2)
            waited = time.monotonic() - start
            all_held &= check(seen is not None and seen[1] == [1 - seamless],
                              "press %d: the subscriber saw %r" % (press, seen))
            times.append(waited * 1000)
        times.sort()
        print("a key's change at the subscriber: median %.1f ms, worst %.1f ms" % (times[len(times) // 2],
                                                                                   times[-1]))
        all_held &= check(times[len(times) // 2] <= SUBSCRIPTION_MS,
                          "a key's change reached the subscriber in %.1f ms (median)" % times[len(times) // 2])
        # Changes made by OSC reach it too, with the voice's own index.
        client.send("/dovimar/voice/-3/speed", ("f", 2.0))
        seen = subscriber.wait_for("/dovimar/voice/0/speed", timeout=2)
        all_held &= check(seen is not None and near(seen[1], [2.0]), "the subscriber saw %r for a speed" % (seen,))
        reply = subscriber.ask("/dovimar/unsubscribe")
        all_held &= check(reply == ("/dovimar/unsubscribe", ["ok"]), "unsubscribe answered %r" % (reply,))
        client.send("/dovimar/voice/-3/speed", ("f", 1.0))
        settle(app, client)
        all_held &= check(subscriber.receive(timeout=0.3) is None, "a message came after unsubscribing")
    finally:
        keyboard.stdin.close()
        keyboard.wait()
        subscriber.close()
    return all_held


def bad_input_is_answered(app, client):
    all_held = True
    before = client.ask("/dovimar/voice/-1/speed")
    cases = [
        (b"\x00\x01junk", "malformed packet: "),
        (b"/dovimar/voice/0/on\x00" + b"\x00" * 3000, "packet too large"),
    ]
    for data, reason in cases:
        client.drain()
        client.send_raw(data)
        reply = client.receive()
        all_held &= check(reply is not None and reply[0] == "/dovimar/error" and reply[1][1].startswith(reason),
                          "%r answered %r" % (data[:20], reply))
    messages = [
        (("/dovimar/voice/9/speed", ("f", 2.0)), ["/dovimar/voice/9/speed", "index out of range"]),
        (("/dovimar/voice/-2/speed", ("f", 2.0)),
         ["/dovimar/voice/-2/speed", "bad voice index: -1 means every voice, -3 the selected one"]),
        (("/dovimar/voice/0/speed", ("f", float("nan"))), ["/dovimar/voice/0/speed", "not a finite number"]),
        (("/dovimar/voice/0/speed", ("s", "fast")), ["/dovimar/voice/0/speed", "wrong types: takes one number"]),
        (("/dovimar/nowhere",), ["/dovimar/nowhere", "unknown address"]),
    ]
    for message, expected in messages:
        reply = client.ask(*message)
        all_held &= check(reply == ("/dovimar/error", expected), "%s answered %r" % (message[0], reply))
    after = client.ask("/dovimar/voice/-1/speed")
    all_held &= check(after == before, "refused messages changed the speeds: %r then %r" % (before, after))
    return all_held


def heard(recording):
    """Blocks of the recording that are frames of LOOP0 read one by one, at
    whatever gain the spacing gave them (the all view eases it); steps are
    one frame to the float samples' precision."""
    count = 0
    for block in blocks_of(recording):
        gain = (block[-1][0] - block[0][0]) / (len(block) - 1) * SCALE
        if gain < 0.01:
            continue
        first = block[0][0] * SCALE / gain
        steady = all(abs((b[0] - a[0]) * SCALE / gain - 1) < 0.1 for a, b in zip(block, block[1:]))
        if steady and LOOP0[0] * BAR - 1 <= first < LOOP0[1] * BAR:
            count += 1
    return count


def main():
    dovimar = sys.argv[1]
    all_held = True
    with tempfile.TemporaryDirectory(prefix="dovimar-osc-") as tmp, XServer() as x:
        app = index_app(x, dovimar, tmp, env=dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, "data")),
                        options=["--osc-port", "0", "--frame-rate", "1"])
        sound = app.process.args[-1]   # the fixture, as the ping names it
        client = None
        try:
            app.wait_for("OSC: listening on 127.0.0.1:")
            port = int(re.search(r"OSC: listening on 127\.0\.0\.1:(\d+)\n", app.text()).group(1))
            app.wait_for("frames: %d\n" % (40 * BAR))
            window = app.find_window()
            x.hover(window, 600, 350)   # keys go to the window under the pointer
            client = Client(port)
            pong = client.ask("/dovimar/ping")
            all_held &= check(pong is not None and pong[0] == "/dovimar/ping" and pong[1][1:] == [sound, 1],
                              "ping answered %r" % (pong,))
            all_held &= drive_every_action(app, client, tmp)
            # Back to one voice playing its loop for what follows.
            # Back to one voice playing its loop, and the switches the keys
            # below flip off, for what follows.
            for message in (("/dovimar/record", ("i", 0)), ("/dovimar/view", ("i", 1)), ("/dovimar/select", ("i", 0)),
                            ("/dovimar/help", ("i", 0)), ("/dovimar/overlay", ("i", 1)), ("/dovimar/step", ("i", 512)),
                            ("/dovimar/seamless", ("i", 0)), ("/dovimar/snap", ("i", 0)), ("/dovimar/light", ("i", 0)),
                            ("/dovimar/frame_rate", ("i", 1)), ("/dovimar/voice/0/on", ("i", 1))):
                client.send(*message)
            all_held &= requests_do_not_wait_for_the_frame(client)
            all_held &= key_and_osc_print_alike(x, app, client)
            all_held &= subscription_sees_a_key(x, app, client)
            all_held &= bad_input_is_answered(app, client)
            all_held &= check(app.process.poll() is None, "the program ended")
        finally:
            if client is not None:
                client.close()
            app.stop()
        all_held &= nothing_on_stderr(app)
        blocks = heard(os.path.join(tmp, "recording.wav"))
        print("blocks of the loop taken up and switched on by OSC: %d" % blocks)
        all_held &= check(blocks > 40, "the loop taken up by OSC was hardly heard: %d blocks" % blocks)
    sys.exit(summary("OSC in a real window: all checks held" if all_held else ""))


if __name__ == "__main__":
    main()
