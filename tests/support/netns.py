# SPDX-License-Identifier: GPL-3.0-or-later
"""A network namespace of the test's own, for tests that talk over the
network (Link's discovery is multicast): the test runs itself again inside
`unshare --net`, where only a loopback device exists, and brings it up.
Everything the test starts (the program, Xvfb, peers) inherits the
namespace, so nothing reaches the host's network.

    netns.enter_or_skip()    # first line of main(): returns inside the namespace

Where the machine refuses namespaces, the test says so and ends with
SKIPPED (77, which ctest counts as skipped); it never falls back to the
host's network.
"""
import os
import subprocess
import sys

SKIPPED = 77
MARK = "DOVIMAR_TEST_NETNS"


def enter_or_skip():
    if os.environ.get(MARK) == "inside":
        _bring_up_loopback()
        return
    probe = subprocess.run(["unshare", "--net", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("skipped: this machine refuses a network namespace (unshare --net: %s)"
              % (probe.stderr.strip() or "status %d" % probe.returncode))
        sys.exit(SKIPPED)
    env = dict(os.environ, **{MARK: "inside"})
    sys.stdout.flush()
    result = subprocess.run(["unshare", "--net", sys.executable] + sys.argv, env=env)
    sys.exit(result.returncode)


def _bring_up_loopback():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    devices = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True, check=True).stdout
    names = [line.split(":")[1].strip() for line in devices.splitlines() if line.strip()]
    if names != ["lo"]:
        print("FAIL: the namespace holds more than loopback: %s" % names)
        sys.exit(1)
