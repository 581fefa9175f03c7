# SPDX-License-Identifier: GPL-3.0-or-later
"""A private JACK server for tests: jackd2 with its dummy driver, under a
server name of its own, so that tests (and copies of the suite) can run at
once.

    with JackServer(rate=48000) as jack:
        env = jack.client_env(os.environ)   # JACK_DEFAULT_SERVER for clients
        ... start the program with env ...
        jack.connections()                   # {port: [ports it is connected to]}
        frames, xruns = jack.capture(["system:playback_1", "system:playback_2"], 2.0, path)
        ear = Ear(jack_ear, "dovimar:out_L", 8.0, path, env)   # samples on the server's frames
        jack.kill(); jack.start(rate=44100)  # killed for good, and a new server

    with transport_master(env, 100) as tell:  # jack_transport rolling at 100 BPM
        tell("tempo 90"); tell("stop")

The dummy driver's playback ports (system:playback_1 to _4) count as
physical, as a sound card's would. The server runs with real-time
scheduling where the machine grants it, as JACK users run it (a server
without it misses cycles on a busy machine), else without; it is killed on
exit, and what it leaves in /dev/shm is removed.

JACK's registry of servers (/dev/shm/jack-shm-registry) has eight places,
and the place of a server that was killed is given back only to a server of
the same name. So the names come from a small pool: a killed server's place
goes to the next server of its name, and a name a running server holds is
passed over.

A JACK client takes its notification socket at /dev/shm/jack_CLIENT_UID_0,
named after the client alone, not its server. Two tools of one name
(jack_lsp, jack_connect, jack_capture ...) that open at the same moment
against two servers, as two copies of the suite do in step, take the same
path, and one or both fail to become a client (in a tenth of a second, on an
idle machine as on a busy one). A tool that could not become a client is run
again; a tool that failed at its own work is not.

Run as a program, it keeps a server beside one command (a benchmark):

    PYTHONPATH=tests python3 -m support.jack [--rate HZ] [--period FRAMES] COMMAND ...

COMMAND runs with JACK_DEFAULT_SERVER naming the server, or, when none comes
up, without it (and says so on stderr); the server is stopped when COMMAND
ends, and COMMAND's status is the program's.
"""
import argparse
import array
import contextlib
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from . import processes, wavfile

PLAYBACK_PORTS = 4
NAMES = ["dovimar-test-%d" % n for n in range(6)]
# What the JACK library and its tools say when a tool could not become a client.
NOT_A_CLIENT = re.compile(r"Cannot open .* client|server (is )?not running|jack_client_open\(\) failed")
TOOL_TRIES = 5


class JackServer:
    def __init__(self, rate=48000, period=512):
        self.name = None
        self.rate = rate
        self.period = period
        self.process = None
        self.dir = None

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="dovimar-jack-")
        self.log = open(os.path.join(self.dir, "jackd.log"), "w")
        for name in NAMES:
            self.name = name
            if self._run(["jack_lsp"]).returncode == 0:
                continue   # another test's server
            try:
                self.start()
                return self
            except RuntimeError:
                continue   # taken by another test at the same moment
        self.name = None   # what /dev/shm holds under these names is others'
        self.__exit__(None, None, None)
        raise RuntimeError("no private JACK server came up under any of %s" % NAMES)

    def __exit__(self, *exc):
        processes.stop(self.process)
        self.log.close()
        subprocess.run(["rm", "-rf", self.dir])
        # A server killed (here or by a test) leaves its shared memory and
        # semaphores behind, named after it.
        for entry in glob.glob("/dev/shm/jack*") if self.name else []:
            if self.name in os.path.basename(entry):
                shutil.rmtree(entry) if os.path.isdir(entry) else os.remove(entry)

    def client_env(self, base):
        return dict(base, JACK_DEFAULT_SERVER=self.name, JACK_NO_START_SERVER="1")

    def _run(self, command, **kwargs):
        return subprocess.run(command, env=self.client_env(os.environ), capture_output=True, text=True,
                              timeout=30, **kwargs)

    def _tool(self, command):
        """Runs a JACK tool against the running server, again when it could
        not become a client while the server runs (see above)."""
        for attempt in range(1, TOOL_TRIES + 1):
            run = self._run(command)
            if run.returncode == 0 or not NOT_A_CLIENT.search(run.stdout + run.stderr) or \
                    self.process.poll() is not None or attempt == TOOL_TRIES:
                return run
            time.sleep(0.05 * attempt)

    def start(self, rate=None):
        """Starts the server (again, after kill, perhaps at another rate) and
        returns once it answers."""
        if rate is not None:
            self.rate = rate
        for scheduling in ([], ["--no-realtime"]):
            self.process = subprocess.Popen(
                ["jackd"] + scheduling + ["-n", self.name, "-d", "dummy", "-r", str(self.rate),
                                          "-p", str(self.period), "-P", str(PLAYBACK_PORTS), "-C", "2"],
                env=self.client_env(os.environ), stdout=self.log, stderr=subprocess.STDOUT)
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and self.process.poll() is None:
                if self._run(["jack_lsp"]).returncode == 0:
                    # The answer may have come from another test's server of
                    # the same name, started meanwhile: this one then ends.
                    time.sleep(0.3)
                    if self.process.poll() is None:
                        return
                    break
                time.sleep(0.1)
            processes.stop(self.process)
        raise RuntimeError("private JACK server did not come up")

    def kill(self):
        """Kills the server at once, as a crash would."""
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def connections(self):
        """Every port, with the ports it is connected to."""
        listed = self._tool(["jack_lsp", "-c"]).stdout.splitlines()
        ports = {}
        current = None
        for line in listed:
            if line.startswith(" ") or line.startswith("\t"):
                ports[current].append(line.strip())
            else:
                current = line.strip()
                ports[current] = []
        return ports

    def connect(self, source, destination):
        return self._tool(["jack_connect", source, destination]).returncode == 0

    def disconnect(self, source, destination):
        return self._tool(["jack_disconnect", source, destination]).returncode == 0

    def set_period(self, frames):
        return self._tool(["jack_bufsize", str(frames)]).returncode == 0

    def capture(self, ports, seconds, path):
        """Records what reaches ports (the sources connected to them) for
        seconds with jack_capture, as 32-bit float. Returns the recorded
        frames and the number of the server's xruns meanwhile: in a cycle the
        server could not finish in time, a client may read a buffer of another
        cycle, which no client could help."""
        command = ["jack_capture", "--disable-console", "--no-stdin", "-d", str(seconds), "-f", "wav"]
        for port in ports:
            command += ["-p", port]
        run = self._tool(command + [path])
        found = re.search(r"encountered (\d+) jack x-runs", run.stdout + run.stderr)
        return wavfile.read(path)[1], int(found.group(1)) if found else 0


class Ear:
    """tests/jack_ear.cpp on one port for some seconds, in the background:
    result() waits for it and gives the rate, the server's frame of the first
    sample, the samples, and the transport at each period: (frame, beats,
    bpm), beats None where it stood still or had no timebase master."""

    def __init__(self, program, port, seconds, path, env):
        self.path = path
        self.process = subprocess.Popen([program, port, "%g" % seconds, path], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.seconds = seconds

    def result(self):
        out, err = self.process.communicate(timeout=self.seconds + 30)
        if self.process.returncode != 0:
            raise RuntimeError("jack_ear failed: %s" % err.strip())
        rate = first = None
        periods = []
        for words in (line.split() for line in out.splitlines()):
            if words[0] == "rate":
                rate = int(words[1])
            elif words[0] == "first":
                first = int(words[1])
            elif words[0] == "beat":
                periods.append((int(words[1]), float(words[2]), float(words[3])))
            elif words[0] == "still":
                periods.append((int(words[1]), None, None))
        samples = array.array("f")
        with open(self.path, "rb") as f:
            samples.frombytes(f.read())
        return rate, first, samples, periods


@contextlib.contextmanager
def transport_master(env, bpm):
    """jack_transport as the timebase master, rolling at bpm; yields a
    function that tells it one of its commands ("tempo 90", "stop", "play").
    It is told to quit on exit, and killed if it does not."""
    master = subprocess.Popen(["jack_transport"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, env=env, text=True)

    def tell(command):
        master.stdin.write(command + "\n")
        master.stdin.flush()

    try:
        tell("master")
        tell("tempo %g" % bpm)
        tell("play")
        yield tell
    finally:
        tell("quit")
        try:
            master.wait(timeout=5)
        except subprocess.TimeoutExpired:
            master.kill()
            master.wait()


def main(argv):
    parser = argparse.ArgumentParser(prog="python3 -m support.jack",
                                     description="Runs COMMAND beside a private JACK server with the dummy driver.")
    parser.add_argument("--rate", type=int, default=48000, help="frames per second (48000)")
    parser.add_argument("--period", type=int, default=512, help="frames per period (512)")
    parser.add_argument("command", nargs=argparse.REMAINDER, metavar="COMMAND ...")
    args = parser.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command to run")
    # A command without a server must not start one of its own (JACK's default).
    alone = {name: value for name, value in os.environ.items() if name != "JACK_DEFAULT_SERVER"}
    alone["JACK_NO_START_SERVER"] = "1"
    if shutil.which("jackd") is None or shutil.which("jack_lsp") is None:
        print("no jackd here: %s runs without a JACK server" % command[0], file=sys.stderr)
        return subprocess.call(command, env=alone)
    # Ended from outside, the server goes too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    server = JackServer(rate=args.rate, period=args.period)
    try:
        server.__enter__()
    except RuntimeError as error:
        print("%s: %s runs without a JACK server" % (error, command[0]), file=sys.stderr)
        return subprocess.call(command, env=alone)
    try:
        return subprocess.call(command, env=server.client_env(os.environ))
    finally:
        server.__exit__(None, None, None)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
