# SPDX-License-Identifier: GPL-3.0-or-later
"""Child processes of the tests: servers and the program under test."""
import subprocess


def stop(process, timeout=5):
    """Ends process if it still runs: politely first, then for good."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
