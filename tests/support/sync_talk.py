# SPDX-License-Identifier: GPL-3.0-or-later
"""The line protocol of the sync tests' helpers (tests/sync_probe.cpp, a
tempo source of the program; tests/link_peer.cpp, another Link peer): one
command a line on standard input, one answer a line on standard output.

    with Talker([probe, "link"]) as dovimar:
        dovimar.report()   # {"peers": 1, "tempo": 100.0, "playing": False, "beat": 3.2, "at": micros}
        dovimar.ask("tempo 90")

"at" is CLOCK_MONOTONIC in microseconds, the same clock in every process,
so two reports line up: phase_gap_ms() is how far apart two beat grids are.
"""
import queue
import subprocess
import threading
import time

from . import processes


class Talker:
    def __init__(self, command, env=None, first_line=None):
        self.command = command
        self.env = env
        self.first_line = first_line
        self.lines = queue.Queue()

    def __enter__(self):
        self.process = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=self.env, bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()
        if self.first_line is not None:
            line = self.line()
            if line != self.first_line:
                raise RuntimeError("%s began with %r, not %r" % (self.command[0], line, self.first_line))
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=5)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                pass
        processes.stop(self.process)

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def line(self, timeout=10):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise RuntimeError("%s gave no answer in %g s" % (self.command[0], timeout))
        if line is None:
            raise RuntimeError("%s ended: %s" % (self.command[0], self.process.stderr.read()))
        return line

    def ask(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self.line()

    def report(self):
        words = self.ask("report").split()
        fields = dict(zip(words[0::2], words[1::2]))
        return {"peers": int(fields["peers"]), "tempo": float(fields["tempo"]),
                "playing": fields["playing"] == "1", "beat": float(fields["beat"]), "at": int(fields["at"]),
                "heard_after": int(fields.get("heard_after", 0))}   # a peer's beat is its own

    def wait_for(self, condition, seconds):
        """The first report that meets condition within seconds, else the last one seen."""
        deadline = time.monotonic() + seconds
        while True:
            seen = self.report()
            if condition(seen) or time.monotonic() > deadline:
                return seen
            time.sleep(0.05)


def phase_gap_ms(first, second, quantum=4.0):
    """How far second's beat grid sits from first's, in milliseconds at
    first's tempo, the bar's phase compared (Link shares the phase within a
    bar, not the beat count): first carried to second's time."""
    carried = first["beat"] + (second["at"] - first["at"]) / 60e6 * first["tempo"]
    gap = (second["beat"] - carried) % quantum
    if gap > quantum / 2:
        gap -= quantum
    return gap * 60000.0 / first["tempo"]
