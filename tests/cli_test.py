#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The command line without a window: usage, --help, -h, --version, and the man
page carrying the same keys as --help.

usage: cli_test.py BUILD_DIR SOURCE_DIR"""
import re
import subprocess
import sys

build, source = sys.argv[1], sys.argv[2]
program = f"{build}/dovimar"
failures = []


def run(*args):
    return subprocess.run([program, *args], capture_output=True, text=True, timeout=30)


def check(condition, what):
    if not condition:
        failures.append(what)


result = run()
check(result.returncode == 1, f"no argument: exit status {result.returncode}, expected 1")
check(result.stdout == f"\nUsage : {program} <input sound file>\n\n", f"no argument printed {result.stdout!r}")

for option in ("--help", "-h"):
    result = run(option)
    check(result.returncode == 0, f"{option}: exit status {result.returncode}")
    check(f"Usage : {program} <input sound file>" in result.stdout, f"{option}: no usage line")
    for word in ("Enter", "space", "Left, Right", "Up, Down", "drag", "DOVIMAR_AUDIO", "wav:PATH", "none", "jack"):
        check(word in result.stdout, f"{option}: {word!r} missing")
    names = {name.strip() for entry in re.findall(r"^  (\S.*?)\s{2,}", result.stdout, re.M)
             for name in re.split(r", | or ", entry)}
    for key in "1sbnfghde+=-_tk":
        check(key in names, f"{option}: key {key!r} missing")

check("--frame-rate N" in run("--help").stdout, "--help lacks --frame-rate")
# A drawing rate out of range or not a number ends the program before any window, with status 1.
for args in (["--frame-rate", "0", "song.wav"], ["--frame-rate", "241", "song.wav"], ["--frame-rate", "30fps", "x"],
             ["--frame-rate"]):
    result = run(*args)
    check(result.returncode == 1 and "--frame-rate takes a whole number of frames a second from 1 to 240" in result.stdout,
          f"{args}: status {result.returncode}, printed {result.stdout!r}")
result = run("--frame-rate", "30")
check(result.returncode == 1 and result.stdout == f"\nUsage : {program} <input sound file>\n\n",
      f"--frame-rate without a path: status {result.returncode}, printed {result.stdout!r}")

check("--render-scale F" in run("--help").stdout, "--help lacks --render-scale")
# So is a render scale out of range or not a decimal fraction, alone or after a drawing rate.
for args in (["--render-scale", "0.2", "song.wav"], ["--render-scale", "1.5", "song.wav"], ["--render-scale", "half", "x"],
             ["--render-scale"], ["--frame-rate", "30", "--render-scale", "0", "song.wav"]):
    result = run(*args)
    check(result.returncode == 1 and "--render-scale takes a fraction of the window from 0.25 to 1" in result.stdout,
          f"{args}: status {result.returncode}, printed {result.stdout!r}")
result = run("--frame-rate", "30", "--render-scale", "0.5")
check(result.returncode == 1 and result.stdout == f"\nUsage : {program} <input sound file>\n\n",
      f"--render-scale without a path: status {result.returncode}, printed {result.stdout!r}")

result = run("--version")
check(result.returncode == 0 and re.fullmatch(r"dovimar \d+\.\d+\.\d+\n", result.stdout),
      f"--version printed {result.stdout!r} with status {result.returncode}")

# Every key and mouse entry of the help has an entry in the man page.
help_text = run("--help").stdout
man = open(f"{source}/docs/dovimar.1").read()
man_plain = re.sub(r"\\f[BIRP]|\\-", lambda m: "-" if m.group() == "\\-" else "", man)
section = help_text.split("Mouse:")[1].split("Environment:")[0]
for line in section.splitlines():
    entry = re.match(r"^  (\S.*?)\s{2,}", line)
    if entry:
        for name in re.split(r", | or |/", entry.group(1)):
            check(name.strip() in man_plain, f"man page lacks {name.strip()!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("command line: all checks held")
