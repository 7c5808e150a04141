"""Sends UDP datagrams to a multicast group, as a foreign peer of the
multicast source would.

usage: multicast_peer.py GROUP PORT DATAGRAM...
  iq:COUNTER:BINS:RANGE_OFFSET[:FLOATS]     baseband datagram, 24-byte header
  float:COUNTER:BINS:RANGE_OFFSET[:FLOATS]  baseband datagram, 44-byte header
  raw:HEX                                   the bytes as given
  eod                                       a zero-length datagram
FLOATS limits the number of sample floats sent (default 2 * BINS); sample k
of a baseband datagram is COUNTER + k / 8.
"""
import socket
import struct
import sys

CONTENT_IDS = {"iq": 12, "float": 0x26F1379}


def baseband(kind, counter, bins, range_offset, floats=None):
    counter, bins = int(counter), int(bins)
    range_offset = float(range_offset)
    if kind == "iq":
        header = struct.pack("<IIfIIf", counter, bins, 0.1, 0, 0, range_offset)
    else:
        header = struct.pack("<IIfIIIf4I", counter, bins, 0.1, 0, 0, 0, range_offset, 0, 0, 0, 0)
    count = 2 * bins if floats is None else int(floats)
    samples = struct.pack("<%df" % count, *(counter + k / 8 for k in range(count)))
    return b"P" + struct.pack("<I", CONTENT_IDS[kind]) + header + samples


def datagram(description):
    kind, _, rest = description.partition(":")
    if kind in CONTENT_IDS:
        return baseband(kind, *rest.split(":"))
    if kind == "raw":
        return bytes.fromhex(rest)
    if kind == "eod":
        return b""
    raise SystemExit("unknown datagram " + description)


def main():
    group, port = sys.argv[1], int(sys.argv[2])
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        for description in sys.argv[3:]:
            sock.sendto(datagram(description), (group, port))


main()
