#!/usr/bin/env python3
"""Edits a cabinet file of the tests.

  cabtool.py read-only IN OUT   every entry marked read-only (before signing)
  cabtool.py tamper IN OUT      the checksum of the first data block changed (after signing)
  cabtool.py break-data IN OUT  the first data block's compressed bytes broken from their middle on
                                (after signing)
"""
import struct
import sys

READ_ONLY = 0x01


def layout(cab):
    """(offset of the first folder, its size, offset of the first file entry, entry count, data reserve)."""
    if cab[:4] != b"MSCF":
        raise ValueError("not a cabinet")
    files_at = struct.unpack_from("<I", cab, 16)[0]
    folders, entries, flags = struct.unpack_from("<HHH", cab, 26)
    at = 36
    folder_reserve = data_reserve = 0
    if flags & 0x0004:  # reserve fields present
        header_reserve, folder_reserve, data_reserve = struct.unpack_from("<HBB", cab, at)
        at += 4 + header_reserve
    return at, 8 + folder_reserve, files_at, entries, data_reserve


def read_only(cab):
    cab = bytearray(cab)
    _, _, at, entries, _ = layout(cab)
    for _ in range(entries):
        attribs = struct.unpack_from("<H", cab, at + 14)[0]
        struct.pack_into("<H", cab, at + 14, attribs | READ_ONLY)
        at = cab.index(b"\0", at + 16) + 1
    return bytes(cab)


def tamper(cab):
    cab = bytearray(cab)
    folder, _, _, _, _ = layout(cab)
    data = struct.unpack_from("<I", cab, folder)[0]
    cab[data] ^= 0x01  # the block's checksum, inside what the signature covers
    return bytes(cab)


def break_data(cab):
    cab = bytearray(cab)
    folder, _, _, _, reserve = layout(cab)
    data = struct.unpack_from("<I", cab, folder)[0]
    size = struct.unpack_from("<H", cab, data + 4)[0]
    start = data + 8 + reserve
    for i in range(start + size // 2, start + size):
        cab[i] ^= 0xA5
    return bytes(cab)


def main(argv):
    edits = {"read-only": read_only, "tamper": tamper, "break-data": break_data}
    if len(argv) != 4 or argv[1] not in edits:
        sys.exit(__doc__)
    data = edits[argv[1]](open(argv[2], "rb").read())
    with open(argv[3], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv)
