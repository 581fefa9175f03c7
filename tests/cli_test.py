#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The command line with the built program and no X display: usage, --help,
-h, --version, options in any order (a real render in both orders), the
window system's options reaching it, one line on standard error for each
refusal, and the man page and README carrying every key and option of --help.

usage: cli_test.py BUILD_DIR SOURCE_DIR"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from support import sessions, wavfile  # noqa: E402

build, source = sys.argv[1], sys.argv[2]
program = os.path.abspath(f"{build}/dovimar")
failures = []
# No display: the window system ends the process when it needs one, so
# whatever must run without a window is seen to.
environment = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
environment["DOVIMAR_AUDIO"] = "none"


def run(*args, cwd=None):
    return subprocess.run([program, *args], capture_output=True, text=True, timeout=60, env=environment, cwd=cwd)


def check(condition, what):
    if not condition:
        failures.append(what)


usage = f"\nUsage : {program} <input sound file>\n\n"
result = run()
check(result.returncode == 1, f"no argument: exit status {result.returncode}, expected 1")
check(result.stdout == usage, f"no argument printed {result.stdout!r}")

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

result = run("--version")
check(result.returncode == 0 and re.fullmatch(r"dovimar \d+\.\d+\.\d+\n", result.stdout),
      f"--version printed {result.stdout!r} with status {result.returncode}")

# Options without a sound file print the usage line, as no argument does.
for args in (["--frame-rate", "30"], ["-iconic"]):
    result = run(*args)
    check(result.returncode == 1 and result.stdout == usage, f"{args}: status {result.returncode}, "
          f"printed {result.stdout!r}")

# An unknown option or a bad value: one line on standard error, nothing on standard output, status 1.
frame_rate = "--frame-rate takes a whole number of frames a second from 1 to 240, not "
for args, line in (
        (["--bogus", "song.wav"], 'Dovimar: unknown option "--bogus"; --help lists the options'),
        (["song.wav", "-x"], 'Dovimar: unknown option "-x"; --help lists the options'),
        (["--version=2"], "Dovimar: --version takes no value"),
        (["--frame-rate", "0", "song.wav"], frame_rate + '"0"'),
        (["song.wav", "--frame-rate", "241"], frame_rate + '"241"'),
        (["--frame-rate", "30fps", "x"], frame_rate + '"30fps"'),
        (["--frame-rate"], frame_rate + '""'),
        (["--render", "five", "out.wav", "--session", "s.json"], 'Dovimar: "five" is not a length in seconds'),
        (["--render", "5", "out.wav"], f"Usage : {program} --render SECONDS OUT.wav --session FILE"),
        (["--render", "5", "--session", "s.json"], f"Usage : {program} --render SECONDS OUT.wav --session FILE"),
        (["--export-session", "out.json"], f"Usage : {program} --export-session OUT.json SOUND"),
        (["--session", "s.json", "song.wav"], f"Usage : {program} --session FILE"),
        (["song.wav", "-display"], f"Usage : {program} -display DISPLAY")):
    result = run(*args)
    check(result.returncode == 1 and result.stdout == "" and result.stderr == line + "\n",
          f"{args}: status {result.returncode}, printed {result.stdout!r}, on standard error {result.stderr!r}")

with tempfile.TemporaryDirectory(prefix="dovimar-cli-") as tmp:
    # A sound file and a session for it, in the documented format: one voice
    # looping bars 2 to 5 of 8.
    rate, bars = 44100, 8
    sound = os.path.join(tmp, "song.wav")
    wavfile.write_float(sound, rate, [(i / (bars * 25000), 0.25) for i in range(bars * 25000)])
    session_path = sessions.write(os.path.join(tmp, "song.json"), sound, bars * 25000, rate, [(2, 5)],
                                  single=True, solo=True)

    # The same render in both orders, a drawing rate in front of one: the same samples.
    renders = []
    for name, args in (("a.wav", ["--frame-rate", "30", "--render", "2", "a.wav", "--session", session_path]),
                       ("b.wav", ["--session", session_path, "--render", "2", "b.wav"])):
        result = run(*args, cwd=tmp)
        out = os.path.join(tmp, name)
        check(result.returncode == 0 and os.path.exists(out),
              f"{args}: status {result.returncode}, printed {result.stdout!r} {result.stderr!r}")
        if os.path.exists(out):
            info, frames = wavfile.read(out)
            check(info.frames == 2 * rate and any(abs(left) > 0.01 for left, _ in frames),
                  f"{args}: {info.frames} frames, expected {2 * rate} with the loop heard")
            renders.append(frames)
    check(len(renders) == 2 and renders[0] == renders[1], "the render differs with the order of its options")

    # --export-session behind another option is still the export (nothing is saved for this sound).
    result = run("--frame-rate", "30", "--export-session", "out.json", sound)
    check(result.returncode == 1 and result.stdout == f"Dovimar: no saved session for {sound}\n",
          f"export after --frame-rate: status {result.returncode}, printed {result.stdout!r} {result.stderr!r}")

    # The window system's options reach it untouched, wherever they stand: here
    # it is asked for a display that does not exist, and says so.
    result = run(sound, "--frame-rate", "30", "-display", ":31999")
    check(result.returncode == 1 and "failed to open display ':31999'" in result.stderr,
          f"-display: status {result.returncode}, on standard error {result.stderr!r}")

# Every option, key and mouse entry of the help has an entry in the man page;
# every option is named in the README too.
help_text = run("--help").stdout
man = open(f"{source}/docs/dovimar.1").read()
man_plain = re.sub(r"\\f[BIRP]|\\-", lambda m: "-" if m.group() == "\\-" else "", man)
readme = open(f"{source}/README.md").read()
options = help_text.split("Options")[1].split("Mouse:")[0]
option_names = re.findall(r"^  (-[-\w]+)(?:, (-\w))?", options, re.M)
check(len(option_names) > 0, "--help lists no options")
for long_name, short_name in option_names:
    for name in filter(None, (long_name, short_name)):
        check(re.search(rf"(?<![-\w]){re.escape(name)}(?![-\w])", man_plain), f"man page lacks option {name!r}")
    check(re.search(rf"(?<![-\w]){re.escape(long_name)}(?![-\w])", readme), f"README lacks option {long_name!r}")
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
