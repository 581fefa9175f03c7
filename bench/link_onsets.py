# SPDX-License-Identifier: GPL-3.0-or-later
"""The onset error of a voice locked to a Link peer (sync.link.onset_error.*):
the session of tests/link_play_test.py, in a network namespace of its own,
its recorded hits against the peer's beats at 100 BPM after the first bar,
median and worst, ms. The test's checks go to stderr; the figures, one
"name value" a line, to stdout.

usage: link_onsets.py DOVIMAR BEAT_FIXTURE LINK_PEER
"""
import contextlib
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from link_play_test import play_with_peer  # noqa: E402
from support import netns  # noqa: E402


def main():
    netns.enter_or_skip()
    with contextlib.redirect_stdout(sys.stderr):
        _, stretches = play_with_peer(*sys.argv[1:4])
    heard = [abs(e) for e in stretches[0] if e is not None]
    if not heard:
        print("link_onsets: no hit on the peer's beats", file=sys.stderr)
        return 1
    print("sync.link.onset_error.median_ms %.3f" % statistics.median(heard))
    print("sync.link.onset_error.worst_ms %.3f" % max(heard))
    return 0


if __name__ == "__main__":
    sys.exit(main())
