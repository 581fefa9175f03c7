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


def nothing_on_stderr(app):
    """The program under test, stopped, printed nothing on standard error."""
    return check(not app.error_text().strip(), "stderr: %s" % app.error_text())


def in_order(text, parts):
    """Whether the parts appear in text one after another, each after the end of the one before."""
    position = 0
    for part in parts:
        found = text.find(part, position)
        if found < 0:
            return False
        position = found + len(part)
    return True
