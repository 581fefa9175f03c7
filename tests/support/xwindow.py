# SPDX-License-Identifier: GPL-3.0-or-later
"""A private X server and the Dovimar window in it, driven by real X events.

    with XServer() as x:
        app = App(x, [dovimar, sound], env)      # starts it, collects stdout lines
        app.wait_for("frames: ")
        x.hover(app.window, 300, 350); x.click(1)
        image = x.screenshot()                   # Image of the whole screen
        app.stop()

Xvfb runs on the first free display number from 57 on, with Mesa's software
GL. Screenshots come from ImageMagick's import as binary PPM. A test starts
one server and runs every case of its file in it.

A screenshot holds about a million pixels, too many to look at one by one in
Python: Image.where finds the pixels of a colour range with a regular
expression over the rows' bytes, which runs at C speed.
"""
import functools
import os
import re
import subprocess
import threading
import time

from . import processes

SCREEN = "1600x1000x24"


def _free_display(first=57):
    for number in range(first, first + 200):
        if not os.path.exists("/tmp/.X%d-lock" % number) and not os.path.exists("/tmp/.X11-unix/X%d" % number):
            return number
    raise RuntimeError("no free X display number")


@functools.lru_cache(maxsize=64)
def _colour_pattern(low, high, inside):
    """Matches, looking ahead, where a pixel starts whose every channel lies
    within low..high (inside), or one whose channel lies outside (not inside)."""
    def channel(k):
        return b"[%s%s-%s]" % (b"" if inside else b"^", re.escape(bytes([low[k]])), re.escape(bytes([high[k]])))
    if inside:
        body = channel(0) + channel(1) + channel(2)
    else:
        body = b"|".join(b"." * k + channel(k) + b"." * (2 - k) for k in range(3))
    return re.compile(b"(?=(?:" + body + b"))", re.DOTALL)


class Image:
    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    def at(self, x, y):
        offset = 3 * (y * self.width + x)
        return tuple(self.pixels[offset:offset + 3])

    def where(self, low, high, columns=None, rows=None, inside=True):
        """(x, y) of every pixel of columns x rows (ranges, the whole image by
        default) whose channels all lie within low..high (RGB triples, both
        ends included); with inside=False, of those with a channel outside."""
        columns = columns if columns is not None else range(self.width)
        rows = rows if rows is not None else range(self.height)
        pattern = _colour_pattern(tuple(low), tuple(high), inside)
        left, right = max(columns.start, 0), min(columns.stop, self.width)
        found = []
        for y in rows:
            if not 0 <= y < self.height:
                continue
            start = 3 * (y * self.width + left)
            for match in pattern.finditer(self.pixels, start, start + 3 * (right - left)):
                offset = match.start() - start
                if offset % 3 == 0 and (left + offset // 3 - columns.start) % columns.step == 0:
                    found.append((left + offset // 3, y))
        return found

    def differs(self, other):
        """(x, y) of every pixel that differs between this image and another of its size."""
        found = []
        stride = 3 * self.width
        for y in range(self.height):
            mine, theirs = self.pixels[y * stride:(y + 1) * stride], other.pixels[y * stride:(y + 1) * stride]
            if mine == theirs:
                continue
            xor = (int.from_bytes(mine, "big") ^ int.from_bytes(theirs, "big")).to_bytes(stride, "big")
            found += sorted({(match.start() // 3, y) for match in re.finditer(b"[^\\x00]", xor)})
        return found


class XServer:
    def __init__(self):
        self.process = None
        self.display = None

    def __enter__(self):
        for _ in range(5):
            number = _free_display()
            self.display = ":%d" % number
            self.log = open(os.devnull, "w")
            # -noreset: by default the server resets whenever its last client
            # leaves, and a program that connects during the reset is refused.
            self.process = subprocess.Popen(["Xvfb", self.display, "-screen", "0", SCREEN, "-nolisten", "tcp",
                                             "-noreset"], stdout=self.log, stderr=subprocess.STDOUT)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.process.poll() is None:
                if subprocess.run(["xdotool", "getdisplaygeometry"], env=self.env(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                    return self
                time.sleep(0.1)
            self.__exit__(None, None, None)   # lost a race for the number, or too slow: next one
        raise RuntimeError("Xvfb did not come up")

    def __exit__(self, *exc):
        processes.stop(self.process)
        self.process = None
        return False

    def env(self, base=None):
        env = dict(base if base is not None else os.environ)
        env["DISPLAY"] = self.display
        env.setdefault("LIBGL_ALWAYS_SOFTWARE", "1")
        return env

    def windows(self):
        """Ids of the Dovimar windows on the screen now."""
        return subprocess.run(["xdotool", "search", "--name", "^Dovimar$"], env=self.env(), capture_output=True,
                              text=True).stdout.split()

    def windows_gone(self, timeout=10):
        """Waits for the windows of programs that were stopped to leave the
        screen, so that the next program's window is the one found."""
        deadline = time.monotonic() + timeout
        while self.windows() and time.monotonic() < deadline:
            time.sleep(0.1)

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env(), check=True,
                              capture_output=True, text=True).stdout

    def hover(self, window, x, y, settle=0.25):
        self.xdotool("mousemove", "--window", window, x, y)
        time.sleep(settle)

    def click(self, button, settle=0.4):
        self.xdotool("click", button)
        time.sleep(settle)

    def drag(self, window, start, end, settle=0.4):
        self.hover(window, *start)
        self.xdotool("mousedown", 1)
        time.sleep(0.15)
        self.xdotool("mousemove", "--window", window, *end)
        time.sleep(0.15)
        self.xdotool("mouseup", 1)
        time.sleep(settle)

    def key(self, *names, settle=0.3):
        for name in names:
            self.xdotool("key", name)
            time.sleep(0.05)
        time.sleep(settle)

    def screenshot(self, window=None):
        """The screen, or one window, as an Image (RGB bytes, rows from the top)."""
        target = str(window) if window is not None else "root"
        data = subprocess.run(["import", "-window", target, "-depth", "8", "ppm:-"], env=self.env(),
                              check=True, capture_output=True).stdout
        return _parse_ppm(data)

    def save_screenshot(self, window, path):
        subprocess.run(["import", "-window", str(window), path], env=self.env(), check=True)


def _parse_ppm(data):
    fields, position = [], 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return Image(width, height, data[position + 1:position + 1 + 3 * width * height])


class App:
    """The program under test, with its standard output collected line by line;
    as a context, stopped when the block ends."""

    def __init__(self, xserver, argv, env):
        self.x = xserver
        self.process = subprocess.Popen(argv, env=xserver.env(env), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.output = b""
        self.errors = b""
        self.lock = threading.Lock()
        self.readers = [threading.Thread(target=self._read, args=(self.process.stdout, "output"), daemon=True),
                        threading.Thread(target=self._read, args=(self.process.stderr, "errors"), daemon=True)]
        for reader in self.readers:
            reader.start()
        self.window = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def _read(self, stream, name):
        while True:
            chunk = stream.read1(4096)
            if not chunk:
                return
            with self.lock:
                setattr(self, name, getattr(self, name) + chunk)

    def text(self):
        with self.lock:
            return self.output.decode(errors="replace")

    def mark(self):
        """A position in the output; since(mark) gives what was printed after it."""
        return len(self.text())

    def since(self, mark):
        return self.text()[mark:]

    def wait_for(self, needle, after=0, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if needle in self.text()[after:]:
                return True
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError("no %r in the output; it was:\n%s" % (needle, self.text()[after:]))

    def find_window(self, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.x.windows()
            if found:
                self.window = found[0]
                return self.window
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        status = self.process.poll()
        errors = self.error_text()
        raise AssertionError("the Dovimar window did not appear within %s s; the program %s; it printed:\n%s\n"
                             "and on stderr:\n%s" % (timeout, "is still running" if status is None else
                                                      "ended with status %s" % status, self.text(), errors))

    def error_text(self):
        with self.lock:
            return self.errors.decode(errors="replace")

    def stop(self):
        processes.stop(self.process)
        for reader in self.readers:
            reader.join(timeout=5)
