#!/usr/bin/python3
"""Writes an algorithm-configuration blob for a J5 sensor module.

Layout (little-endian): a 24-byte header (type tag 0xDA1A, kind, payload
length, variant hash, commit hash or version, firmware version, format tag
0x845333cb), then the payload: the offset of the configuration record, the
record, the range table, the threshold rows and the firmware image.

The defaults describe the emulated module: 32 radar bins decimated by 2 into
16 entries of 25 cm, 10 frames per second, three sensitivity levels.
"""
import argparse
import struct
import sys

TYPE_TAG = 0xDA1A
FORMAT_TAG = 0x845333CB


def int_list(text):
    return [int(item, 0) for item in text.split(",") if item]


def build(args):
    entries = args.bins // args.decimation if args.decimation else 0
    ranges = args.ranges if args.ranges is not None else [25 * (i + 1) for i in range(entries)]
    if args.thresholds is not None:
        thresholds = args.thresholds
    else:
        thresholds = [2400 >> level for level in range(args.levels) for _ in range(entries)]
    if args.firmware is not None:
        with open(args.firmware, "rb") as image:
            firmware = image.read()
    elif args.firmware_hex is not None:
        firmware = bytes.fromhex(args.firmware_hex)
    else:
        firmware = bytes((i * 7 + 3) & 0xFF for i in range(args.firmware_size))

    record_offset = 2
    ranges_offset = record_offset + 23
    thresholds_offset = ranges_offset + 2 * len(ranges)
    firmware_offset = thresholds_offset + 2 * len(thresholds)
    record = struct.pack(
        "<HHHHHHhhHBBBBB", firmware_offset, len(firmware), thresholds_offset, len(thresholds), ranges_offset, 0,
        args.min_range, args.max_range, args.default_range, args.bins, args.decimation, args.fps, args.first_bin,
        args.default_level)
    payload = (struct.pack("<H", record_offset) + record + struct.pack("<%dh" % len(ranges), *ranges) +
               struct.pack("<%dH" % len(thresholds), *thresholds) + firmware)

    if args.kind == 2:
        version = args.version.split(".")
        identity = struct.pack("<BBBB", int(version[0]), int(version[1]), int(version[2]), 0)
    else:
        identity = struct.pack("<I", args.commit_hash)
    header = (struct.pack("<HBBII", TYPE_TAG, args.kind, 0, len(payload), args.variant_hash) + identity +
              struct.pack("<II", args.firmware_version, FORMAT_TAG))
    return header + payload


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output", help="file to write, - for standard output")
    parser.add_argument("--bins", type=int, default=32)
    parser.add_argument("--decimation", type=int, default=2)
    parser.add_argument("--fps", type=int, default=10)
    parser.add_argument("--first-bin", type=int, default=1)
    parser.add_argument("--min-range", type=int, default=50)
    parser.add_argument("--max-range", type=int, default=400)
    parser.add_argument("--default-range", type=int, default=300)
    parser.add_argument("--levels", type=int, default=3)
    parser.add_argument("--default-level", type=int, default=2)
    parser.add_argument("--ranges", type=int_list, help="range table in cm, comma-separated")
    parser.add_argument("--thresholds", type=int_list, help="all threshold rows, comma-separated")
    parser.add_argument("--kind", type=int, default=2, help="1: commit hash, 2: version")
    parser.add_argument("--version", default="1.4.2")
    parser.add_argument("--commit-hash", type=lambda t: int(t, 0), default=0x5EED1234)
    parser.add_argument("--variant-hash", type=lambda t: int(t, 0), default=1779363475)
    parser.add_argument("--firmware-version", type=lambda t: int(t, 0), default=0x00020103)
    parser.add_argument("--firmware", help="firmware image file (default: a generated image)")
    parser.add_argument("--firmware-hex", help="firmware image as hexadecimal digits")
    parser.add_argument("--firmware-size", type=int, default=300)
    args = parser.parse_args()
    blob = build(args)
    if args.output == "-":
        sys.stdout.buffer.write(blob)
    else:
        with open(args.output, "wb") as out:
            out.write(blob)


if __name__ == "__main__":
    main()
