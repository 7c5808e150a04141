#!/usr/bin/python3
"""Runs Lumora headless on a sample bundle against the emulated sensor module
walking scene and checks its standard output: only presence records
("timestamp;\tdistance;\tpresence;\t"), one per frame, rising timestamps, the
room empty at first and then someone present.

    check_presence_run.py LUMORA BUNDLE PRODUCT SENSOR SPEED SECONDS
"""
import os
import re
import subprocess
import sys

lumora, bundle, product, sensor, speed, seconds = sys.argv[1:]
environment = dict(os.environ, CORVANE_DEVICE=f"device=j5module bus=i2c scene=walk speed={speed}")
run = subprocess.run([lumora, "-n", "-s", "-f", bundle, product, sensor, "--stop-after", seconds],
                     env=environment, capture_output=True, text=True, timeout=60)
sys.stderr.write(run.stderr)
if run.returncode != 0:
    sys.exit(f"Lumora exited with {run.returncode}")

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

# The module runs at 10 frames per second of scene time; a loaded machine
# reads fewer of them.
least = int(seconds) * 10 * int(speed) // 8
if len(presence) < least:
    sys.exit(f"{len(presence)} records, expected at least {least}")
if timestamps != sorted(timestamps):
    sys.exit("timestamps go backwards")
states = "".join(presence)
if not re.fullmatch(r"0+1+.*", states):
    sys.exit(f"expected absence, then presence: {states}")
print(f"{len(states)} records: {states}")
