#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Dovimar under a session manager: the built program, started with NSM_URL
and no argument in a real window under its own Xvfb, against a fake manager
(tests/support/nsm.py) in a network namespace of the test's own.

Each message and reply is checked: the announce (name, capabilities, the
program's argument 0, the API version, the pid), the open's reply, the
window shown and hidden on request (its map state read by xwininfo), dirty
on a key's change and clean after the save, whose file in the folder holds
the changed value, and SIGTERM ending it at once. A new, empty folder
plays the demo sound and says how to use another; a session the folder
holds is taken up, with the window as it was saved, and so is its MIDI map
(listed by OSC): a binding cleared is dirty, the map file is left alone until
the save, which writes the map as it stands; a sound.<ext> link in
the folder is the sound played, and recordings go into the folder. The same
requests from another port than the manager's change nothing. Nothing is
saved into the person's data folder, nor a map into the person's config
folder.

usage: nsm_test.py DOVIMAR
       nsm_test.py --installed-demo DOVIMAR   (the packaged program's demo sound, no window)
"""
import glob
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.checks import check, nothing_on_stderr, summary  # noqa: E402
from support.nsm import FakeNsm, in_own_network  # noqa: E402
from support.osc import Client  # noqa: E402
from support.xwindow import App, XServer  # noqa: E402
from support import fixtures, sessions  # noqa: E402

SEMITONE = 2 ** (1 / 12)
CAPABILITIES = ":dirty:optional-gui:message:"


def map_state(x, window):
    shown = subprocess.run(["xwininfo", "-id", window], env=x.env(), capture_output=True, text=True).stdout
    found = re.search(r"Map State: (\w+)", shown)
    return found.group(1) if found else None


def settles_to(x, window, state, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if map_state(x, window) == state:
            return True
        time.sleep(0.1)
    return False


def saved_sessions(data_home):
    """Sessions in the person's data folder; the beat analysis kept there is
    the sound file's, whoever plays it, and stays."""
    return [path for path in glob.glob(os.path.join(data_home, "dovimar", "sessions", "*.json"))
            if not path.endswith(".beats.json")]


# Two bindings in the format of docs/midi.md: the second is cleared by OSC.
MIDI_MAP = {"format": "dovimar-midi-map", "version": 1, "bindings": [
    {"control": "note", "channel": 10, "number": 36, "press": "short", "mode": "toggle", "action": "on",
     "voice": -3},
    {"control": "cc", "channel": 1, "number": 7, "press": "short", "mode": "absolute", "action": "speed",
     "voice": -3, "low": 0.25, "high": 4}]}
MIDI_LISTED = ["note 36 channel 10 -> voice -3 on, toggle"]


def start(x, nsm, dovimar, folder, client_id, env, options=()):
    """Starts the program under the manager and takes it through announce
    and open; returns the app and the open's reply."""
    app = App(x, [dovimar] + list(options), dict(env, NSM_URL=nsm.url))
    announce = nsm.expect("/nsm/server/announce")
    check(announce == ["dovimar", CAPABILITIES, dovimar, 1, 1, app.process.pid] and nsm.last_types == "sssiii",
          "announce: %r (%s)" % (announce, getattr(nsm, "last_types", None)))
    nsm.answer_announce()
    nsm.send("/nsm/client/open", folder, "Song", client_id)
    kind, args = nsm.expect_reply("/nsm/client/open", timeout=60)
    check(kind == "/reply" and len(args) == 1, "the open's reply: %s %r; output:\n%s" % (kind, args, app.text()))
    app.find_window()
    return app


def ends_on_sigterm(app):
    app.process.send_signal(signal.SIGTERM)
    try:
        status = app.process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        status = None
    check(status == -signal.SIGTERM, "SIGTERM: the program %s" % ("runs on" if status is None else
                                                                    "ended with status %s" % status))
    app.stop()
    nothing_on_stderr(app)


def press(x, app, key):
    x.hover(app.window, 400, 300)
    x.key(key)


def new_empty_session(x, nsm, dovimar, root, env):
    """A folder that does not exist yet: the demo sound, the window hidden,
    shown and hidden again, the stranger ignored, dirty and clean, the save."""
    folder = os.path.join(root, "song", "dovimar.nAAAA")
    app = start(x, nsm, dovimar, folder, "dovimar.nAAAA", env)
    check(os.path.isdir(folder), "the folder was not made")
    check(nsm.expect("/nsm/client/gui_is_hidden") is not None, "no gui_is_hidden after the open")
    message = nsm.expect("/nsm/client/message")
    line = ("NSM: No sound file in %s: playing the demo sound. To play another, put it in that folder as "
            "sound.<ext> (sound.wav, sound.flac, ...) and open the session again.\n" % folder)
    check(app.text().count(line) == 1, "the demo sound's line; output:\n%s" % app.text())
    check(message is not None and message[0] == 2 and "sound.<ext>" in message[1] and folder in message[1],
          "the demo sound's status message: %r" % message)
    check("Usage" not in app.text(), "the usage line was printed")
    time.sleep(1)
    check(settles_to(x, app.window, "IsUnMapped", 1), "a new session's window is %s" % map_state(x, app.window))

    # The same requests from another port change nothing.
    nsm.send_from_elsewhere("/nsm/client/show_optional_gui")
    nsm.send_from_elsewhere("/nsm/client/save")
    check(nsm.expect("/nsm/client/gui_is_shown", timeout=2) is None, "a stranger's show answered")
    check(nsm.expect_reply("/nsm/client/save", timeout=1) == (None, None), "a stranger's save answered")
    check(map_state(x, app.window) == "IsUnMapped", "a stranger showed the window")
    check(not os.path.exists(os.path.join(folder, "session.json")), "a stranger's save wrote the session")

    for request, answer, state in [("show", "gui_is_shown", "IsViewable"), ("hide", "gui_is_hidden", "IsUnMapped"),
                                   ("show", "gui_is_shown", "IsViewable")]:
        nsm.send("/nsm/client/%s_optional_gui" % request)
        check(nsm.expect("/nsm/client/" + answer) is not None, "%s: no %s" % (request, answer))
        check(settles_to(x, app.window, state), "%s: the window is %s" % (request, map_state(x, app.window)))

    # A key's change is dirty; the save writes it into the folder and is clean.
    check(nsm.expect("/nsm/client/is_dirty", timeout=2) is None, "dirty before any change")
    press(x, app, "bracketright")
    check(nsm.expect("/nsm/client/is_dirty", timeout=10) is not None, "no is_dirty after a change")
    time.sleep(1.5)
    check(not saved_sessions(env["XDG_DATA_HOME"]), "a session was saved into the data folder: %s" %
          saved_sessions(env["XDG_DATA_HOME"]))
    check(not os.path.exists(os.path.join(folder, "session.json")), "saved before the manager asked")
    nsm.send("/nsm/client/save")
    check(nsm.expect_reply("/nsm/client/save")[0] == "/reply", "no reply to save")
    check(nsm.expect("/nsm/client/is_clean", timeout=10) is not None, "no is_clean after the save")
    saved = json.load(open(os.path.join(folder, "session.json")))
    check(abs(saved["voices"][0]["speed"] - SEMITONE) < 1e-6, "saved speed %s" % saved["voices"][0]["speed"])
    check(json.load(open(os.path.join(folder, "window.json")))["shown"] is True, "the window saved as hidden")
    check(saved["sound"]["path"].endswith("/demo.wav"), "the session's sound: %s" % saved["sound"]["path"])
    ends_on_sigterm(app)
    return folder


def saved_session_taken(x, nsm, dovimar, folder, env):
    """The folder saved above, with a MIDI map put beside: its session
    restored, the window shown as it was saved, the map taken up and saved
    only when the manager asks."""
    map_path = os.path.join(folder, "midi-map.json")
    with open(map_path, "w") as f:
        json.dump(MIDI_MAP, f)
    app = start(x, nsm, dovimar, folder, "dovimar.nAAAA", env, options=["--osc-port", "0"])
    check(nsm.expect("/nsm/client/gui_is_shown") is not None, "a session saved shown: no gui_is_shown")
    check(settles_to(x, app.window, "IsViewable"), "a session saved shown: the window is %s" %
          map_state(x, app.window))
    check("Session restored: 0 loops, saved " in app.text(), "no restore line; output:\n%s" % app.text())
    check(nsm.expect("/nsm/client/is_dirty", timeout=2) is None, "a restored session is dirty")

    # The folder's map is the one taken up; clearing a binding is dirty, and
    # the file stays as it was until the save.
    app.wait_for("OSC: listening on")
    port = int(re.search(r"OSC: listening on 127\.0\.0\.1:(\d+)\n", app.text()).group(1))
    client = Client(port)
    listed = client.ask("/dovimar/midi_bindings")
    check(listed is not None and len(listed[1]) == 2 and listed[1][0] == MIDI_LISTED[0],
          "the folder's map was not taken up: %r" % (listed,))
    client.send("/dovimar/midi_unbind", ("i", 1))
    check(nsm.expect("/nsm/client/is_dirty", timeout=10) is not None, "no is_dirty after a binding was cleared")
    time.sleep(1.5)
    check(json.load(open(map_path)) == MIDI_MAP, "the map was saved before the manager asked")
    nsm.send("/nsm/client/save")
    check(nsm.expect_reply("/nsm/client/save")[0] == "/reply", "no reply to the save of the map")
    check(nsm.expect("/nsm/client/is_clean", timeout=10) is not None, "no is_clean after the map's save")
    check(json.load(open(map_path))["bindings"] == MIDI_MAP["bindings"][:1],
          "the saved map: %s" % open(map_path).read())
    client.close()
    press(x, app, "bracketright")
    check(nsm.expect("/nsm/client/is_dirty", timeout=10) is not None, "no is_dirty after a change")
    nsm.send("/nsm/client/save")
    check(nsm.expect_reply("/nsm/client/save")[0] == "/reply", "no reply to the second save")
    speed = json.load(open(os.path.join(folder, "session.json")))["voices"][0]["speed"]
    check(abs(speed - SEMITONE ** 2) < 1e-5, "the restored speed went on to %s, not two semitones" % speed)
    ends_on_sigterm(app)


def sound_in_the_folder(x, nsm, dovimar, root, env):
    """sound.wav, a link to a file elsewhere, with a session of one loop: the
    loop is taken up, and a recording goes into the folder."""
    folder = os.path.join(root, "linked", "dovimar.nBBBB")
    os.makedirs(folder)
    sound = fixtures.frame_index(os.path.join(root, "elsewhere.wav"), 40)
    os.symlink(sound, os.path.join(folder, "sound.wav"))
    sessions.write(os.path.join(folder, "session.json"), sound, 40 * fixtures.BAR, fixtures.RATE, [(2, 5)])
    env = dict(env, DOVIMAR_AUDIO="wav:" + os.path.join(root, "heard.wav"))
    app = start(x, nsm, dovimar, folder, "dovimar.nBBBB", env)
    check("Session restored: 1 loops" in app.text(), "the folder's session: output:\n%s" % app.text())
    check("demo" not in app.text(), "the demo sound played beside sound.wav")
    nsm.send("/nsm/client/show_optional_gui")
    check(nsm.expect("/nsm/client/gui_is_shown") is not None, "no gui_is_shown")
    press(x, app, "r")
    time.sleep(1)
    press(x, app, "r")
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and not glob.glob(os.path.join(folder, "sound-rec-*.wav")):
        time.sleep(0.2)
    check(glob.glob(os.path.join(folder, "sound-rec-*.wav")), "no recording in the folder: %s; output:\n%s" %
          (os.listdir(folder), app.text()))
    ends_on_sigterm(app)


def installed_demo(dovimar):
    """An installed program (tests/package_test.sh) with no X display: the
    demo sound it names at the open is the one installed beside it."""
    demo = os.path.realpath(os.path.join(os.path.dirname(dovimar), "..", "share", "dovimar", "demo.wav"))
    with tempfile.TemporaryDirectory() as root, FakeNsm() as nsm:
        env = dict(os.environ, NSM_URL=nsm.url, DOVIMAR_AUDIO="none", XDG_DATA_HOME=root)
        env.pop("DISPLAY", None)
        run = subprocess.Popen([dovimar], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if check(nsm.expect("/nsm/server/announce") is not None, "no announce"):
            nsm.answer_announce()
            nsm.send("/nsm/client/open", os.path.join(root, "dovimar.nCCCC"), "Song", "dovimar.nCCCC")
        try:
            output = run.communicate(timeout=60)[0]
        except subprocess.TimeoutExpired:
            run.kill()
            output = run.communicate()[0]
        check(", sound %s\n" % demo in output, "not the installed demo sound %s; output:\n%s" % (demo, output))
    return summary("the installed demo sound is found")


def main():
    in_own_network()
    if sys.argv[1] == "--installed-demo":
        return installed_demo(os.path.abspath(sys.argv[2]))
    dovimar = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as root, XServer() as x, FakeNsm() as nsm:
        data_home = os.path.join(root, "data")
        env = dict(os.environ, DOVIMAR_AUDIO="none", XDG_DATA_HOME=data_home,
                   XDG_CONFIG_HOME=os.path.join(root, "config"))
        folder = new_empty_session(x, nsm, dovimar, root, env)
        x.windows_gone()
        saved_session_taken(x, nsm, dovimar, folder, env)
        x.windows_gone()
        sound_in_the_folder(x, nsm, dovimar, root, env)
        config_map = os.path.join(env["XDG_CONFIG_HOME"], "dovimar", "midi-map.json")
        check(not os.path.exists(config_map), "a MIDI map was saved into the config folder")
    return summary("the session manager's messages, replies, folder, window and signal all held")


if __name__ == "__main__":
    sys.exit(main())
