# SPDX-License-Identifier: GPL-3.0-or-later
"""A private PulseAudio server for tests, with a null sink as its default.

    with PulseServer() as pulse:
        env = pulse.client_env()           # for the program under test
        ... start the program with env ...
        recorder = pulse.start_recording() # returns once samples flow
        ... let the program play ...
        frames = recorder.stop()           # what reached the sink, as float frames

The server can be killed by its PID and started again (kill, start), or be
prepared without starting (started=False). It runs in a temporary directory
of its own, listens on a socket there, and is stopped and removed on exit.
Clients reach it through PULSE_SERVER; ALSA's default device reaches it
through libasound2-plugins' pulse plugin, which takes over "default"
whenever a server answers.
"""
import array
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

from . import processes

SINK = "dovimar_test"


class PulseServer:
    """started=False prepares the directory and the client environment but
    starts no server: clients then find none until start() is called."""

    def __init__(self, rate=44100, started=True):
        self.rate, self.started = rate, started
        self.dir = self.process = None      # made and started on entry

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="dovimar-pulse-")
        self.socket = os.path.join(self.dir, "native")
        runtime = os.path.join(self.dir, "runtime")
        os.makedirs(runtime)
        self.script = os.path.join(self.dir, "server.pa")
        with open(self.script, "w") as f:
            f.write("load-module module-null-sink sink_name=%s rate=%d channels=2 format=float32le\n" % (SINK, self.rate))
            f.write("load-module module-native-protocol-unix socket=%s auth-anonymous=1\n" % self.socket)
            f.write("set-default-sink %s\n" % SINK)
        client_conf = os.path.join(self.dir, "client.conf")
        with open(client_conf, "w") as f:
            f.write("autospawn = no\n")
        self._env = dict(os.environ, PULSE_RUNTIME_PATH=runtime, PULSE_STATE_PATH=runtime,
                         PULSE_SERVER="unix:" + self.socket, PULSE_CLIENTCONFIG=client_conf, HOME=self.dir)
        self.log = open(os.path.join(self.dir, "server.log"), "w")
        if self.started:
            try:
                self.start()
            except RuntimeError:
                self.__exit__(None, None, None)
                raise
        return self

    def start(self):
        """Starts the server (again, after kill) and returns once it answers."""
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
             "--disallow-exit", "--use-pid-file=no", "--log-target=stderr", "-F", self.script],
            env=self._env, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            if subprocess.run(["pactl", "info"], env=self._env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.1)
        processes.stop(self.process)
        raise RuntimeError("private PulseAudio server did not come up")

    def kill(self):
        """Kills the server by its PID, as a crash would: no goodbye to its clients."""
        os.kill(self.process.pid, signal.SIGKILL)
        self.process.wait()
        if os.path.exists(self.socket):
            os.unlink(self.socket)

    def __exit__(self, *exc):
        processes.stop(self.process)
        if self.dir is not None:
            self.log.close()
            shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def client_env(self, extra=None):
        """Environment for a client of this server (a copy, with extra added)."""
        env = dict(self._env)
        env.update(extra or {})
        return env

    def start_recording(self, timeout=15):
        """Starts recording the sink's monitor; returns once samples arrive."""
        recorder = Recorder(self._env, self.rate)
        recorder.wait_started(timeout)
        return recorder


class Recorder:
    """parecord on the null sink's monitor, read as raw stereo float."""

    def __init__(self, env, rate):
        self.process = subprocess.Popen(
            ["parecord", "--raw", "--device=%s.monitor" % SINK, "--format=float32le",
             "--rate=%d" % rate, "--channels=2", "--latency-msec=20"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.chunks = []
        self.started = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            chunk = self.process.stdout.read1(65536)
            if not chunk:
                break
            self.chunks.append(chunk)
            self.started.set()

    def wait_started(self, timeout):
        if not self.started.wait(timeout):
            self.stop()
            raise RuntimeError("parecord delivered nothing")

    def stop(self):
        """Stops recording and returns the frames as (left, right) tuples."""
        self.process.terminate()
        self.process.wait(timeout=10)
        self.reader.join(timeout=10)
        raw = b"".join(self.chunks)
        samples = array.array("f")
        samples.frombytes(raw[: len(raw) // 8 * 8])
        return [(samples[i], samples[i + 1]) for i in range(0, len(samples), 2)]
