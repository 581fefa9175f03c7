# SPDX-License-Identifier: GPL-3.0-or-later
"""The program's Ableton Link source against real Link peers built from the
same Debian headers, all inside a network namespace made here (loopback
only; Link's discovery is multicast).

- two peers find each other, agree on the tempo one of them sets, and share
  the bar's phase;
- the program's source (sync_probe link) joins a peer: it counts one peer,
  sees the peer's 100 BPM within 0.1 BPM with the bar's phase within 3 ms,
  follows a change to 90 BPM within one beat, and the peer's start and stop;
- the other way: a tempo and a start asked of the program's source reach
  the peer.

usage: link_test.py SYNC_PROBE LINK_PEER
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import netns  # noqa: E402
from support.checks import check, summary  # noqa: E402
from support.sync_talk import Talker, phase_gap_ms  # noqa: E402

TEMPO_TOLERANCE = 0.1     # BPM
PHASE_TOLERANCE_MS = 3.0
JOIN_SECONDS = 10         # discovery on an idle loopback takes well under a second


def near(bpm):
    return lambda seen: abs(seen["tempo"] - bpm) <= TEMPO_TOLERANCE


def followed_within(talker, condition, seconds):
    """Seconds until talker reports what condition asks, None past seconds."""
    began = time.monotonic()
    seen = talker.wait_for(condition, seconds)
    return time.monotonic() - began if condition(seen) else None


def two_peers_agree(peer):
    print("two peers find each other and agree")
    with Talker([peer, "100"]) as first, Talker([peer, "130"]) as second:
        check(first.wait_for(lambda s: s["peers"] == 1, JOIN_SECONDS)["peers"] == 1, "the first peer sees the second")
        check(second.wait_for(lambda s: s["peers"] == 1, JOIN_SECONDS)["peers"] == 1, "the second peer sees the first")
        first.ask("tempo 100")
        seen = second.wait_for(near(100), 5)
        check(near(100)(seen), "the second peer at 100 BPM: %.3f" % seen["tempo"])
        gap = phase_gap_ms(first.report(), second.report())
        check(abs(gap) <= PHASE_TOLERANCE_MS, "the peers' bars %.3f ms apart" % gap)


def program_follows(probe, peer):
    print("the program's Link source follows a peer")
    with Talker([peer, "100"]) as other, Talker([probe, "link"], first_line="open") as dovimar:
        joined = dovimar.wait_for(lambda s: s["peers"] == 1, JOIN_SECONDS)
        check(joined["peers"] == 1, "the program counts one peer: %d" % joined["peers"])
        other.ask("tempo 100")
        seen = dovimar.wait_for(near(100), 5)
        check(near(100)(seen), "the program at the peer's 100 BPM: %.3f" % seen["tempo"])
        gaps = [phase_gap_ms(other.report(), dovimar.report()) for _ in range(5)]
        check(max(abs(gap) for gap in gaps) <= PHASE_TOLERANCE_MS,
              "the program's bars on the peer's: %s ms" % ", ".join("%.3f" % gap for gap in gaps))

        other.ask("tempo 90")
        took = followed_within(dovimar, near(90), 60 / 90)
        check(took is not None, "90 BPM followed within one beat (%s)" % took)
        check(abs(phase_gap_ms(other.report(), dovimar.report())) <= PHASE_TOLERANCE_MS,
              "the bars still together at 90 BPM")

        other.ask("play")
        took = followed_within(dovimar, lambda s: s["playing"], 60 / 90)
        check(took is not None, "the peer's start followed within one beat (%s)" % took)
        other.ask("stop")
        took = followed_within(dovimar, lambda s: not s["playing"], 60 / 90)
        check(took is not None, "the peer's stop followed within one beat (%s)" % took)

        print("the program leads")
        dovimar.ask("tempo 110")
        seen = other.wait_for(near(110), 5)
        check(near(110)(seen), "the peer at the program's 110 BPM: %.3f" % seen["tempo"])
        dovimar.ask("play")
        check(other.wait_for(lambda s: s["playing"], 5)["playing"], "the program's start reaches the peer")
        started = dovimar.report()
        check(started["playing"], "the program plays after its own start")
        dovimar.ask("stop")
        check(not other.wait_for(lambda s: not s["playing"], 5)["playing"], "the program's stop reaches the peer")


def main():
    netns.enter_or_skip()
    probe, peer = sys.argv[1], sys.argv[2]
    two_peers_agree(peer)
    program_follows(probe, peer)
    return summary("Link: peers agree, the program follows and leads")


if __name__ == "__main__":
    sys.exit(main())
