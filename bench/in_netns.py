# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs a command inside a network namespace of its own, loopback up (see
tests/support/netns.py), for the benchmarks that enable Link; 77 where the
machine refuses a namespace.

usage: in_netns.py COMMAND ...
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from support import netns  # noqa: E402

netns.enter_or_skip()
sys.stdout.flush()
os.execv(sys.argv[1], sys.argv[1:])
