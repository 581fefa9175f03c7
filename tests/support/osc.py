# SPDX-License-Identifier: GPL-3.0-or-later
"""OSC over UDP on loopback for the tests: a client socket of its own bound
to 127.0.0.1 (pyliblo's server would bind every address), and the wire form
written out here, so that the program's liblo is checked against a second
reading of the format rather than against itself.

    client = Client(port)
    client.send("/dovimar/voice/0/on", ("i", 1))
    client.ask("/dovimar/voice/0/on")      # -> ("/dovimar/voice/0/on", [1])
"""
import socket
import struct
import time


def _padded(data):
    return data + b"\0" * (4 - len(data) % 4)


def encode(path, *arguments):
    """arguments: (type, value) pairs of types i, f, s."""
    tags, body = ",", b""
    for kind, value in arguments:
        tags += kind
        if kind == "i":
            body += struct.pack(">i", value)
        elif kind == "f":
            body += struct.pack(">f", value)
        elif kind == "s":
            body += _padded(value.encode())
        else:
            raise ValueError("type %r" % kind)
    return _padded(path.encode()) + _padded(tags.encode()) + body


def _string(data, at):
    end = data.index(b"\0", at)
    return data[at:end].decode(), (end // 4 + 1) * 4


def decode(data):
    """(path, [values]) of a message of types i, f, s."""
    path, at = _string(data, 0)
    tags, at = _string(data, at)
    values = []
    for kind in tags[1:]:
        if kind == "i":
            values.append(struct.unpack_from(">i", data, at)[0])
            at += 4
        elif kind == "f":
            values.append(struct.unpack_from(">f", data, at)[0])
            at += 4
        elif kind == "s":
            text, at = _string(data, at)
            values.append(text)
        else:
            raise ValueError("type %r in %r" % (kind, data))
    return path, values


class Client:
    def __init__(self, port, host="127.0.0.1"):
        self.target = (host, port)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]
        self.url = "osc.udp://127.0.0.1:%d/" % self.port

    def close(self):
        self.socket.close()

    def send(self, path, *arguments):
        self.socket.sendto(encode(path, *arguments), self.target)

    def send_raw(self, data):
        self.socket.sendto(data, self.target)

    def receive(self, timeout=5.0):
        """The next message, (path, values), or None after timeout seconds."""
        self.socket.settimeout(timeout)
        try:
            data, _ = self.socket.recvfrom(65536)
        except (socket.timeout, BlockingIOError):
            return None
        return decode(data)

    def drain(self):
        while self.receive(timeout=0.0) is not None:
            pass

    def ask(self, path, *arguments, timeout=5.0):
        """Sends and waits for the reply."""
        self.drain()
        self.send(path, *arguments)
        return self.receive(timeout)

    def wait_for(self, path, timeout=5.0):
        """Messages until one at path: (path, values, seconds waited), or None."""
        start = time.monotonic()
        while True:
            left = timeout - (time.monotonic() - start)
            if left <= 0:
                return None
            message = self.receive(left)
            if message is None:
                return None
            if message[0] == path:
                return message[0], message[1], time.monotonic() - start
