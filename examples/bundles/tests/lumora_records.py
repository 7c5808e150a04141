"""Runs Lumora headless on a sample bundle against an emulated device and
reads its standard output: only presence records
("timestamp;\tdistance;\tpresence;\t", comment lines "# " aside) may stand
there, and Qt's own start-up lines must not reach it, so the run has no
XDG_RUNTIME_DIR. Any other line ends the check."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time

RECORD = re.compile(r"^(\d+);\t(-?\d+);\t([01]);\t$")


def run_lumora(lumora, bundle, product, sensor, seconds, device, timeout, options=()):
    """The records of one run as (timestamp, distance, present) tuples."""
    environment = dict(os.environ, CORVANE_DEVICE=device)
    environment.pop("XDG_RUNTIME_DIR", None)
    run = subprocess.run([lumora, "-n", "-s", *options, "-f", bundle, product, sensor, "--stop-after", str(seconds)],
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


def frame_stamps(data):
    """(time stamp, frame counter) of each size-prefixed frame in `data`:
    fields 1 (u64) and 0 (u32) of its SignalFrame table."""
    stamps = []
    while len(data) >= 8:
        (size,) = struct.unpack_from("<I", data)
        if len(data) < 4 + size:
            break  # cut short when the run closed the pipe
        frame = data[4 : 4 + size]
        (table,) = struct.unpack_from("<I", frame)
        vtable = table - struct.unpack_from("<i", frame, table)[0]
        vtable_size = struct.unpack_from("<H", frame, vtable)[0]
        fields = [struct.unpack_from("<H", frame, vtable + 4 + 2 * k)[0] if 4 + 2 * k < vtable_size else 0
                  for k in range(2)]
        counter = struct.unpack_from("<I", frame, table + fields[0])[0] if fields[0] else 0
        timestamp = struct.unpack_from("<Q", frame, table + fields[1])[0] if fields[1] else 0
        stamps.append((timestamp, counter))
        data = data[4 + size :]
    return stamps


def run_lumora_counted(lumora, bundle, product, sensor, seconds, device, timeout):
    """The records of one run as (frame counter, distance, present) tuples,
    the counter being that of the tapped frame the record was taken from,
    which Lumora streams into a named pipe as well (and which the record
    shares its time stamp with). Frames the pipe had no room for leave their
    records out."""
    work = tempfile.mkdtemp(prefix="lumora-records-")
    pipe_path = os.path.join(work, "frames")
    streamed = []

    def read_pipe():
        while not os.path.exists(pipe_path):
            time.sleep(0.01)
        with open(pipe_path, "rb") as pipe:
            streamed.append(pipe.read())

    reader = threading.Thread(target=read_pipe, daemon=True)
    reader.start()
    records = run_lumora(lumora, bundle, product, sensor, seconds, device, timeout,
                         ["-p", "--pipe-name", pipe_path, "--options-path", os.path.join(work, "options.json")])
    reader.join(10)
    # Both come from the same tap in the same order.
    stamps = frame_stamps(streamed[0] if streamed else b"")
    counted, next_frame = [], 0
    for timestamp, distance, present in records:
        match = next((k for k in range(next_frame, len(stamps)) if stamps[k][0] == timestamp), None)
        if match is not None:
            counted.append((stamps[match][1], distance, present))
            next_frame = match + 1
    return counted
