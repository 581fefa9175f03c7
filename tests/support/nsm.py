# SPDX-License-Identifier: GPL-3.0-or-later
"""A small stand-in for a session manager that speaks New Session Manager's
protocol (Debian packages no such server), built on pyliblo.

    with FakeNsm() as nsm:
        env["NSM_URL"] = nsm.url
        ... start the program with env ...
        args = nsm.expect("/nsm/server/announce")   # the message's arguments
        nsm.answer_announce()
        nsm.send("/nsm/client/open", folder, "Song", "dovimar.nABCD")
        nsm.expect_reply("/nsm/client/open")

pyliblo's server binds every address of the computer, so a test that uses it
runs in a network namespace of its own, where loopback is all there is
(in_own_network). Each message is kept with the port it came from; the
client's address is learnt from its announce, as a manager learns it.
"""
import os
import subprocess
import sys
import time

import liblo

ANNOUNCE_REPLY = ("Welcome", "Fake session manager", ":server-control:broadcast:optional-gui:")


def in_own_network():
    """Runs this script again in a network namespace of its own with its
    loopback up, unless it runs in one already; returns in that run only."""
    if os.environ.get("DOVIMAR_TEST_NETNS") == "1":
        return
    inner = "ip link set lo up && exec \"$0\" \"$@\""
    status = subprocess.call(["unshare", "--user", "--map-root-user", "--net", "sh", "-c", inner,
                              sys.executable] + sys.argv, env=dict(os.environ, DOVIMAR_TEST_NETNS="1"))
    sys.exit(status)


class FakeNsm:
    def __init__(self):
        self.server = liblo.Server()
        self.port = self.server.port
        self.url = "osc.udp://127.0.0.1:%d/" % self.port
        self.server.add_method(None, None, self._take)
        self.pending = []        # (path, args, types, port) not yet expected
        self.client = None       # liblo.Address of the announce's sender

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.server.free()
        return False

    def _take(self, path, args, types, source):
        self.pending.append((path, list(args), types, source.port))
        if path == "/nsm/server/announce":
            self.client = source

    def _pump(self, seconds):
        self.server.recv(max(0, int(seconds * 1000)))

    def expect(self, path, timeout=20.0, first=None):
        """The arguments of the next message at path (with first as its first
        argument, when given), waiting up to timeout seconds; None if none came."""
        deadline = time.monotonic() + timeout
        while True:
            for k, (got, args, types, port) in enumerate(self.pending):
                if got == path and (first is None or (args and args[0] == first)):
                    del self.pending[k]
                    self.last_types = types
                    self.last_port = port
                    return args
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self._pump(min(left, 0.1))

    def expect_reply(self, path, timeout=20.0):
        """("/reply" or "/error", arguments after the path) for the request at path."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for kind in ("/reply", "/error"):
                args = self.expect(kind, timeout=0, first=path)
                if args is not None:
                    return kind, args[1:]
            self._pump(0.1)
        return None, None

    def drop(self, path):
        """Forgets the messages at path received so far."""
        self._pump(0)
        self.pending = [m for m in self.pending if m[0] != path]

    def answer_announce(self):
        self.send("/reply", "/nsm/server/announce", *ANNOUNCE_REPLY)

    def send(self, path, *args):
        """From the manager's own port to the client."""
        self.server.send(self.client, path, *args)

    def send_from_elsewhere(self, path, *args):
        """The same message from another port of this computer."""
        stranger = liblo.Server()
        try:
            stranger.send(self.client, path, *args)
        finally:
            stranger.free()
