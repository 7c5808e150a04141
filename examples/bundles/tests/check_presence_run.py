#!/usr/bin/python3
"""Runs Lumora headless on a sample bundle against a scene of the emulated
sensor module and checks its standard output: only presence records
("timestamp;\tdistance;\tpresence;\t"), one per frame, rising timestamps, and
the presence of the records, one digit per record, matching a pattern. Qt's
own start-up lines must not reach the output, so the run has no
XDG_RUNTIME_DIR.

    check_presence_run.py LUMORA BUNDLE PRODUCT SENSOR SCENE SPEED SECONDS PATTERN
"""
import re
import sys

from lumora_records import run_lumora

lumora, bundle, product, sensor, scene, speed, seconds, pattern = sys.argv[1:]
records = run_lumora(lumora, bundle, product, sensor, seconds,
                     f"device=j5module bus=i2c scene={scene} speed={speed}", timeout=60)
timestamps = [timestamp for timestamp, _, _ in records]
presence = ["1" if present else "0" for _, _, present in records]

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
