# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that note a failure and go on, for the end-to-end tables: one run
then tells every row that fails, not only the first.
"""

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("  FAIL: " + message)
    return condition


def summary(all_held):
    """Prints the outcome of the checks made so far; returns the exit status."""
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print(all_held)
    return 0


# What the program says on standard error, and only there, on a machine with
# no ALSA sequencer (no sound hardware): no fault of the run.
NO_SEQUENCER = "MIDI: no sequencer; MIDI is off"


def nothing_on_stderr(app):
    """The program under test, stopped, printed nothing on standard error
    besides the line for a machine with no sequencer."""
    said = [line for line in app.error_text().splitlines() if line.strip() and line != NO_SEQUENCER]
    return check(not said, "stderr: %s" % app.error_text())


def in_order(text, parts):
    """Whether the parts appear in text one after another, each after the end of the one before."""
    position = 0
    for part in parts:
        found = text.find(part, position)
        if found < 0:
            return False
        position = found + len(part)
    return True
