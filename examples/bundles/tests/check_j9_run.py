#!/usr/bin/python3
"""Runs Lumora headless on the J9 range-Doppler sample against the emulated
KT40 board, whose person stands breathing at range bin 60 (4.28 m), with
its records on the standard output and its tapped frames streamed into a
named pipe, and checks both:
  - the combined beams: [2 beams, I and Q, 192 bins], both strongest within
    a bin of the person;
  - the range-Doppler maps of both beams (the beam towards the person in the
    left views, the beam ahead in the centre ones), fast [192 bins, 16
    Doppler bins] and slow [192 bins, 32 Doppler bins]: every view gets
    maps, whose strongest range row lies within a bin of the person and
    whose powers lie within the page's height axis (-30 to 90 dB) where the
    person is; the first per-bin frame carries the detection zone of 192
    bins of 7.14 cm;
  - the records: none, as the product reports maps and no presence; the
    standard output holds log lines only, none of them about an entry of
    the product's definition that the loader ignored.

    check_j9_run.py LUMORA BUNDLE SCHEMA_PYTHON_DIR SPEED SECONDS
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time

from lumora_records import RECORD

lumora, bundle, schema_dir, speed, seconds = sys.argv[1:]
sys.path.insert(0, schema_dir)
from Halvex.Serialization import ParameterSet, SignalFrame  # noqa: E402


def fnv1a(text):
    value = 0x811C9DC5
    for byte in text.encode():
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


SIGNAL_RADAR_J5, ARRAY_BBIQ_FLOAT32 = 1526011000, 0x781AC48B
SIGNAL_RANGEDOPPLER, ARRAY_RD_POWER_2D, ARRAY_NODE_ID = 0xC48F65B2, 449971251, 118236533
# The views by the fixed tap id that each map node's name hashes to, and
# the Doppler bins of their maps.
VIEWS = {738423221: ("left fast", 16), 1827631848: ("left slow", 32), 590902493: ("centre fast", 16),
         2708349936: ("centre slow", 32)}
PERSON_BIN, BIN_CM, BINS = 60, 7.14, 192


def fail(message):
    sys.exit(f"FAIL: {message}")


def read_pipe(path, frames):
    """Size-prefixed frames from the pipe until the program closes it. A frame
    the program could not finish before closing (its write was cut short by
    a full pipe) ends the stream incomplete: it is left out."""
    with open(path, "rb") as pipe:
        data = pipe.read()
    while len(data) >= 4:
        (size,) = struct.unpack_from("<I", data)
        if len(data) < 4 + size:
            break
        frames.append(data[: 4 + size])
        data = data[4 + size :]


work = tempfile.mkdtemp(prefix="lumora-j9-")
pipe_path = os.path.join(work, "frames")
environment = dict(os.environ, CORVANE_DEVICE=f"device=kt40 speed={speed}")
environment.pop("XDG_RUNTIME_DIR", None)
program = subprocess.Popen(
    [lumora, "-n", "-s", "-p", "--pipe-name", pipe_path, "--options-path", os.path.join(work, "options.json"),
     "-f", bundle, "J9 Range-Doppler 1.0", "KT40", "--stop-after", seconds],
    env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
deadline = time.monotonic() + 30
while not os.path.exists(pipe_path) and program.poll() is None and time.monotonic() < deadline:
    time.sleep(0.05)
frames = []
reader = threading.Thread(target=read_pipe, args=(pipe_path, frames), daemon=True)
if os.path.exists(pipe_path):
    reader.start()
out, err = program.communicate(timeout=120)
sys.stderr.write(err)
if program.returncode != 0:
    fail(f"Lumora exited with {program.returncode}:\n{out}")
reader.join(10)

# The KT link writes its own lines about the board's boot to the standard
# output as well; a line that starts like a record must be one.
records = []
for line in out.splitlines():
    if line.startswith("# ") or not line[:1].isdigit():
        continue
    match = RECORD.match(line)
    if not match:
        fail(f"not a presence record: {line!r}")
    records.append((int(match.group(1)), int(match.group(2)), match.group(3) == "1"))


def arrays(frame, signal):
    """The frame's arrays of `signal` by semantic, and its state changes."""
    root = SignalFrame.SignalFrame.GetRootAs(frame, 4)
    found = {}
    for s in range(root.SignalsLength()):
        if root.Signals(s).Semantic() == signal:
            for a in range(root.Signals(s).ArraysLength()):
                array = root.Signals(s).Arrays(a)
                found[array.Semantic()] = array.Data()
    changes = bytes(root.StateChanges(i) for i in range(root.StateChangesLength()))
    return found, changes or None


def floats(variant):
    return [variant.FloatData(i) for i in range(variant.FloatDataLength())]


def shape(variant):
    return [variant.Shape(i) for i in range(variant.ShapeLength())]


def strongest(values):
    return max(range(len(values)), key=values.__getitem__)


beams, maps, zone_seen = 0, {}, False
for frame in frames:
    j5, _ = arrays(frame, SIGNAL_RADAR_J5)
    if ARRAY_BBIQ_FLOAT32 in j5:
        variant = j5[ARRAY_BBIQ_FLOAT32]
        if shape(variant) != [2, 2, BINS]:
            fail(f"combined beams of shape {shape(variant)}")
        values = floats(variant)
        for beam in (0, 1):
            i, q = values[beam * 2 * BINS : beam * 2 * BINS + BINS], values[beam * 2 * BINS + BINS : (beam + 1) * 2 * BINS]
            peak = strongest([a * a + b * b for a, b in zip(i, q)])
            if abs(peak - PERSON_BIN) > 1:
                fail(f"beam {beam} strongest at bin {peak}")
        beams += 1
        continue
    rd, changes = arrays(frame, SIGNAL_RANGEDOPPLER)
    if changes is not None and not zone_seen:
        zone = ParameterSet.ParameterSet.GetRootAs(changes, 4).Sections(0)
        values = {zone.Parameters(p).Key(): zone.Parameters(p).Value() for p in range(zone.ParametersLength())}
        bins, length = values[fnv1a("NumberOfBins")].Uint32Data(0), values[fnv1a("BinLength")].FloatData(0)
        if bins != BINS or abs(length * 100 - BIN_CM) > 0.01:
            fail(f"detection zone of {bins} bins of {length} m")
        zone_seen = True
    if ARRAY_RD_POWER_2D in rd:
        view, doppler = VIEWS.get(rd[ARRAY_NODE_ID].Uint32Data(0), ("unknown", 0)) if ARRAY_NODE_ID in rd else (
            "unknown", 0)
        variant = rd[ARRAY_RD_POWER_2D]
        rows, columns = shape(variant)
        if (rows, columns) != (BINS, doppler):
            fail(f"{view} range-Doppler map of shape {rows} x {columns}")
        power = floats(variant)
        row = strongest([sum(power[r * columns : (r + 1) * columns]) for r in range(rows)])
        if abs(row - PERSON_BIN) > 1:
            fail(f"{view} range-Doppler map strongest in range bin {row}")
        person = [10 * math.log10(value) for value in power[row * columns : (row + 1) * columns]]
        if not -30 <= min(person) and max(person) <= 90:
            fail(f"{view} map powers at the person from {min(person):.0f} to {max(person):.0f} dB")
        maps[view] = maps.get(view, 0) + 1

if beams < 40 or sorted(maps) != sorted(name for name, _ in VIEWS.values()) or min(maps.values()) < 1 or \
        not zone_seen:
    fail(f"{beams} combined beam frames, range-Doppler maps {maps}, zone seen: {zone_seen} ({len(frames)} frames)")
if records:
    fail(f"{len(records)} presence records from a product without presence")
ignored = [line for line in out.splitlines() if line.startswith("# Ignor")]
if ignored:
    fail(f"the product's definition lost entries: {ignored}")
print(f"{beams} combined beam frames, range-Doppler maps {maps}")
