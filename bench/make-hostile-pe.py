#!/usr/bin/env python3
"""Writes a PE32 image whose section table is as large as the header allows: 65,535 section
headers (2.6 MB of table) and 64 KB of data behind it, for the limits benchmark.

    bench/make-hostile-pe.py OUT.exe [--layout overlapping|same|disjoint] [--sections N]

overlapping: every section's raw data starts at its own offset and runs to the end of the file,
             so each covers most of the file and no two ranges are the same;
same:        every section has the same raw range;
disjoint:    each section covers its own 40 bytes of the table."""

import argparse
import random
import struct

DATA_SIZE = 64 * 1024


def build(sections, layout):
    table_at = 0x40 + 4 + 20 + 224
    headers_end = table_at + 40 * sections
    size_of_headers = (headers_end + 0x1FF) & ~0x1FF
    file_size = size_of_headers + DATA_SIZE
    dos = bytearray(0x40)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x40)
    file_header = struct.pack("<HHIIIHH", 0x14C, sections, 0, 0, 0, 224, 0x0102)
    optional = bytearray(224)
    struct.pack_into("<HBBIIIIIII", optional, 0, 0x10B, 14, 0, DATA_SIZE, 0, 0, 0x1000, 0x1000, 0x1000, 0x400000)
    struct.pack_into("<II", optional, 32, 0x1000, 0x200)  # section and file alignment
    struct.pack_into("<HH", optional, 40, 6, 0)
    struct.pack_into("<II", optional, 56, 0x1000 + 0x1000 * 17, size_of_headers)  # size of image, headers
    struct.pack_into("<H", optional, 68, 2)  # Windows GUI
    struct.pack_into("<I", optional, 92, 16)
    table = bytearray()
    for k in range(sections):
        if layout == "overlapping":
            pointer = (k * 37) % headers_end
            raw = file_size - pointer
        elif layout == "same":
            pointer, raw = size_of_headers, DATA_SIZE
        else:
            pointer, raw = table_at + 40 * k, 40
        name = b".s%05d" % (k % 100000)
        table += struct.pack("<8sIIIIIIHHI", name[:8], 0x1000, 0x1000 + 0x10 * (k % 256), raw, pointer, 0, 0, 0, 0,
                             0xE0000020)
    rng = random.Random(7)
    data = bytes(rng.randrange(256) for _ in range(DATA_SIZE))
    image = bytes(dos) + b"PE\0\0" + file_header + bytes(optional) + bytes(table)
    image += bytes(size_of_headers - len(image))
    return image + data


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--layout", choices=["overlapping", "same", "disjoint"], default="overlapping")
    parser.add_argument("--sections", type=int, default=65535)
    args = parser.parse_args()
    with open(args.out, "wb") as f:
        f.write(build(args.sections, args.layout))


if __name__ == "__main__":
    main()
