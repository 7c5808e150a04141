"""Writes a stand-in J9 firmware image for the emulated KT40 board: the boot
ROM starts an image at the start word held in its bytes 2 to 5 (little-endian,
each byte's bits mirrored), here 0x08000100 in flash; the rest is filler.

    write_kt40_firmware.py OUT
"""
import sys

START = 0x08000100
SIZE = 4096


def mirrored(byte):
    return int(f"{byte:08b}"[::-1], 2)


image = bytearray((i * 37 + 11) & 0xFF for i in range(SIZE))
image[2:6] = bytes(mirrored(b) for b in START.to_bytes(4, "little"))
with open(sys.argv[1], "wb") as out:
    out.write(image)
