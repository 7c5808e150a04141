"""Runs Lumora headless on a sample bundle against an emulated device and
reads its standard output: only presence records
("timestamp;\tdistance;\tpresence;\t", comment lines "# " aside) may stand
there, and Qt's own start-up lines must not reach it, so the run has no
XDG_RUNTIME_DIR. Any other line ends the check."""
import os
import re
import subprocess
import sys

RECORD = re.compile(r"^(\d+);\t(-?\d+);\t([01]);\t$")


def run_lumora(lumora, bundle, product, sensor, seconds, device, timeout):
    """The records of one run as (timestamp, distance, present) tuples."""
    environment = dict(os.environ, CORVANE_DEVICE=device)
    environment.pop("XDG_RUNTIME_DIR", None)
    run = subprocess.run([lumora, "-n", "-s", "-f", bundle, product, sensor, "--stop-after", str(seconds)],
                         env=environment, capture_output=True, text=True, timeout=timeout)
    sys.stderr.write(run.stderr)
    if run.returncode != 0:
        sys.exit(f"Lumora exited with {run.returncode}")
    if "QStandardPaths" in run.stdout + run.stderr:
        sys.exit("Qt's XDG_RUNTIME_DIR notice reached the output")
    records = []
    for line in run.stdout.splitlines():
        if line.startswith("# "):
            continue
        match = RECORD.match(line)
        if not match:
            sys.exit(f"not a presence record: {line!r}")
        records.append((int(match.group(1)), int(match.group(2)), match.group(3) == "1"))
    return records
