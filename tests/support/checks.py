# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that note a failure and go on, for the end-to-end tables: one run
then tells every row that fails, not only the first.
"""
import time

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("  FAIL: " + message)
    return condition


def wait_for(condition, seconds):
    """Asks condition ten times a second until it holds or seconds have
    passed; returns whether it held at the last asking."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def summary(all_held):
    """Prints the outcome of the checks made so far; returns the exit status."""
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print(all_held)
    return 0


# Said on standard error at every start on a machine without an ALSA
# sequencer (no sound hardware, as on CI): the program's own word, not a fault.
NO_SEQUENCER = "MIDI: no sequencer; MIDI is off"


def unexpected_errors(text):
    """Standard error without the lines a machine with no sound hardware brings."""
    return "\n".join(line for line in text.splitlines() if line != NO_SEQUENCER).strip()


def nothing_on_stderr(app):
    """The program under test, stopped, printed nothing on standard error."""
    return check(not unexpected_errors(app.error_text()), "stderr: %s" % app.error_text())


def in_order(text, parts):
    """Whether the parts appear in text one after another, each after the end of the one before."""
    position = 0
    for part in parts:
        found = text.find(part, position)
        if found < 0:
            return False
        position = found + len(part)
    return True
