#!/usr/bin/python3
"""Runs Lumora headless on the J9 range-Doppler sample against an emulated
KT40 board with a fault that fails the radar configuration, ended early by
--stop-after 1 while the board still boots: the run's failure decides the
exit code (6, the library's failure), as it does without the early stop.

    check_j9_fault_run.py LUMORA BUNDLE SPEED
"""
import os
import subprocess
import sys
import tempfile

lumora, bundle, speed = sys.argv[1:]
FAILURE = "Couldn't load flow on KT40, status: 1"

failures = []
for fault in ["shortaddress", "ringindex", "ringsize", "stuckflag"]:
    environment = dict(os.environ, CORVANE_DEVICE=f"device=kt40 speed={speed} ktfault={fault}")
    environment.pop("XDG_RUNTIME_DIR", None)
    with tempfile.TemporaryDirectory(prefix="lumora-j9-fault-") as work:
        program = subprocess.run(
            [lumora, "-n", "-s", "--options-path", os.path.join(work, "options.json"), "-f", bundle,
             "J9 Range-Doppler 1.0", "KT40", "--stop-after", "1"],
            env=environment, capture_output=True, text=True, timeout=120)
    output = program.stdout + program.stderr
    if program.returncode != 6 or FAILURE not in output:
        failures.append(f"ktfault={fault}: exit code {program.returncode}\n{output}")

if failures:
    sys.exit("FAIL: " + "\n".join(failures))
