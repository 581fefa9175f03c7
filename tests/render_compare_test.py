# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs render_compare (the views against the literal drawing) in a GL window
under a private Xvfb, and passes on its result.

usage: render_compare_test.py RENDER_COMPARE [GTEST ARGUMENTS...]
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support.xwindow import XServer  # noqa: E402


def main():
    with XServer() as x:
        result = subprocess.run(sys.argv[1:], env=x.env())
    sys.exit(result.returncode)


if __name__ == "__main__":
    main()
