#!/usr/bin/python3
"""Writes recording fixtures byte by byte, independently of the readers.

Usage: make_recording.py RECORDING.json OUTPUT

RECORDING.json: {"format": "signalframe" | "baseband_iq" | "baseband_float" |
"radarframe", "records": [...], "truncate": bytes cut from the end,
"flatc": path, "schema": dir (both for "radarframe")}.

signalframe record: {"counter", "timestamp", "payload": number of u32 words
in the reserved vector, "omit_timestamp": bool, "corrupt": bool}.
Baseband record: {"counter", "bins", "bin_length", "range_offset"}; sample
k of row I is counter * 1000 + k, of row Q its negative.
radarframe record: {"counter", "timestamp", "entries", "values",
"corrupt": bool}; value k of entry e is e * 1000 + k in i, its negative
minus 0.5 in q.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

RESERVED = 0xDEADBEEF


def pad8(data):
    return data + b"\0" * (-len(data) % 8)


def signal_frame(record):
    """A size-prefixed SignalFrame: vtable at 8, table at 24."""
    words = record.get("payload", 0)
    table = 24
    vtable = struct.pack(
        "<HHHHH",
        10,                                # vtable size
        20 if words else 16,               # table size
        4,                                 # counter
        0 if record.get("omit_timestamp") else 8,  # timestamp
        16 if words else 0)                # reserved vector
    body = struct.pack("<I", table - 4) + vtable
    body += b"\0" * (table - 4 - len(body))
    soffset = 0x7FFFFFFF if record.get("corrupt") else table - 8
    body += struct.pack("<iIQ", soffset, record["counter"], record.get("timestamp", 0))
    if words:
        body += struct.pack("<I", 4)       # vector right after this field
        body += struct.pack("<I", words) + struct.pack("<%dI" % words, *range(words))
    body = pad8(b"\0\0\0\0" + body)[4:]
    return struct.pack("<I", len(body)) + body


def baseband(record, float_layout):
    bins = record["bins"]
    header = struct.pack("<IIf", record["counter"], bins, record.get("bin_length", 0.0))
    header += struct.pack("<3I" if float_layout else "<2I", *[RESERVED] * (3 if float_layout else 2))
    header += struct.pack("<f", record.get("range_offset", 0.0))
    if float_layout:
        header += struct.pack("<4I", *[RESERVED] * 4)
    base = record["counter"] * 1000
    i = [float(base + k) for k in range(bins)]
    q = [-v for v in i]
    return header + struct.pack("<%df" % (2 * bins), *(i + q))


def radar_frame(record, flatc, schema):
    entries = []
    for e in range(record.get("entries", 2)):
        i = [float(e * 1000 + k) for k in range(record.get("values", 36))]
        entries.append({"value_a": 7, "value_b": 9, "i": i, "q": [-v - 0.5 for v in i]})
    frame = {
        "counter": record["counter"],
        "timestamp": record.get("timestamp", 0),
        "info_type": "RadarFrameInfoTriple",
        "info": {"value_a": 1, "value_b": 2, "value_c": 3},
        "parameters": {"semantic": 5},
        "bbiq_frames": entries,
        "status_type": "RadarFrameStatusEntry",
        "status": {"code": 1, "value_a": 4},
    }
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "frame.json")
        with open(source, "w") as f:
            json.dump(frame, f)
        subprocess.run([flatc, "-b", "--size-prefixed", "-I", schema, "-o", work,
                        os.path.join(schema, "RadarFrame.fbs"), source], check=True)
        with open(os.path.join(work, "frame.bin"), "rb") as f:
            data = bytearray(f.read())
    if record.get("corrupt"):
        table = 4 + struct.unpack_from("<I", data, 4)[0]
        struct.pack_into("<i", data, table, 0x7FFFFFFF)
    return bytes(data)


def main():
    with open(sys.argv[1]) as f:
        description = json.load(f)
    kind = description["format"]
    out = b""
    for record in description["records"]:
        if kind == "signalframe":
            out += signal_frame(record)
        elif kind in ("baseband_iq", "baseband_float"):
            out += baseband(record, kind == "baseband_float")
        elif kind == "radarframe":
            out += radar_frame(record, description["flatc"], description["schema"])
        else:
            raise SystemExit("unknown format " + kind)
    cut = description.get("truncate", 0)
    with open(sys.argv[2], "wb") as f:
        f.write(out[:len(out) - cut] if cut else out)


main()
