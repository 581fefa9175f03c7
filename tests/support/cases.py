# SPDX-License-Identifier: GPL-3.0-or-later
"""The runner of the end-to-end tables: each row is a function of arguments
the rows share (the X server, the program, the fixture, a folder), picked by
words given on the command line. A row that raises is a failed check and the
next row runs; the programs a row started (track) are stopped when it ends,
however it ends.
"""
from .checks import check

started = []                # programs of the current row


def track(app):
    started.append(app)
    return app


def run(rows, only, arguments, after_each=None):
    """Runs the rows (name, function) whose names hold one of the words in
    only (all when only is empty); each prints what it showed."""
    for name, row in rows:
        if only and not any(word in name for word in only):
            continue
        print("case: %s" % name, flush=True)
        try:
            print("  shows: %s" % row(*arguments), flush=True)
        except (AssertionError, RuntimeError, ValueError, AttributeError) as error:
            check(False, "%s: %s" % (name, error))
        finally:
            for app in started:
                app.stop()
            started.clear()
            if after_each is not None:
                after_each()
