# SPDX-License-Identifier: GPL-3.0-or-later
"""A session file in the documented format (docs/sessions.md), for the
tests and the benchmark: playing voices over (start bar, stop bar) loops of a
sound file, their frames where the program puts those bars."""
import hashlib
import json

BAR = 25000                 # frames per bar


def write(path, sound, frames, rate, loops, single=False, solo=False, channels=2):
    data = open(sound, "rb").read()
    bars = frames // BAR

    def voice(start, stop):
        return {"startBar": start, "stopBar": stop, "startFrame": start * frames // bars,
                "endFrame": stop * frames // bars, "playing": True, "spacingGoal": 0.04,
                "speed": 1, "tempo": 1, "pitch": 0}

    session = {"format": "dovimar-session", "version": 1, "savedAt": "2026-12-17T09:00:00Z",
               "sound": {"frames": frames, "rate": rate, "channels": channels, "path": sound,
                         "hash": hashlib.sha256(data[:65536] + data[-65536:]).hexdigest()},
               "voices": [voice(start, stop) for start, stop in loops],
               "selected": 0, "solo": solo, "seamless": False, "bufInc": 512,
               "view": {"single": single, "zoomGoal": 1.16, "shiftGoal": 0.039, "tiltGoal": 0,
                        "bounceHeight": 15, "timelineFirst": 0, "timelineSpan": 1}}
    with open(path, "w") as f:
        json.dump(session, f)
    return path
