#!/usr/bin/python3
"""Runs Lumora headless on a sample bundle against a scene of the emulated
sensor module and checks its standard output: only presence records
("timestamp;\tdistance;\tpresence;\t"), one per frame, rising timestamps, and
the presence of the records, one digit per record, matching a pattern. Qt's
own start-up lines must not reach the output, so the run has no
XDG_RUNTIME_DIR.

    check_presence_run.py LUMORA BUNDLE PRODUCT SENSOR SCENE SPEED SECONDS PATTERN
"""
import os
import re
import subprocess
import sys

lumora, bundle, product, sensor, scene, speed, seconds, pattern = sys.argv[1:]
environment = dict(os.environ, CORVANE_DEVICE=f"device=j5module bus=i2c scene={scene} speed={speed}")
environment.pop("XDG_RUNTIME_DIR", None)
run = subprocess.run([lumora, "-n", "-s", "-f", bundle, product, sensor, "--stop-after", seconds],
                     env=environment, capture_output=True, text=True, timeout=60)
sys.stderr.write(run.stderr)
if run.returncode != 0:
    sys.exit(f"Lumora exited with {run.returncode}")
if "QStandardPaths" in run.stdout + run.stderr:
    sys.exit("Qt's XDG_RUNTIME_DIR notice reached the output")

record = re.compile(r"^(\d+);\t(-?\d+);\t([01]);\t$")
timestamps, presence = [], []
for line in run.stdout.splitlines():
    if line.startswith("# "):
        continue
    match = record.match(line)
    if not match:
        sys.exit(f"not a presence record: {line!r}")
    timestamps.append(int(match.group(1)))
    presence.append(match.group(3))

# The frames come at 10 per second of scene time or more; a loaded machine
# reads fewer of them.
least = int(seconds) * 10 * int(speed) // 8
if len(presence) < least:
    sys.exit(f"{len(presence)} records, expected at least {least}")
if timestamps != sorted(timestamps):
    sys.exit("timestamps go backwards")
states = "".join(presence)
if not re.fullmatch(pattern, states):
    sys.exit(f"presence {states} does not match {pattern}")
print(f"{len(states)} records: {states}")
