#!/usr/bin/env python3
"""Writes a PE32 image whose section table is as large as the header allows: 65,535 section
headers (2.6 MB of table) and 64 KB of data behind it, for the limits benchmark.

    bench/make-hostile-pe.py OUT.exe [--layout overlapping|same|disjoint] [--sections N]

overlapping: every section's raw data starts at its own offset and runs to the end of the file,
             so each covers most of the file and no two ranges are the same;
same:        every section has the same raw range;
disjoint:    each section covers its own 40 bytes of the table."""

import argparse
import os
import sys
import random

DATA_SIZE = 64 * 1024


# The package's image builder, imported from its folder: importing the quarnel package
# would need its built engine.
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python", "quarnel"))
import pebuild  # noqa: E402


def build(sections, layout):
    table_at = pebuild.section_table_offset()
    headers_end = table_at + pebuild.SECTION_HEADER_SIZE * sections
    size_of_headers = (headers_end + 0x1FF) & ~0x1FF
    file_size = size_of_headers + DATA_SIZE
    table = []
    for k in range(sections):
        if layout == "overlapping":
            pointer = (k * 37) % headers_end
            raw = file_size - pointer
        elif layout == "same":
            pointer, raw = size_of_headers, DATA_SIZE
        else:
            pointer, raw = table_at + pebuild.SECTION_HEADER_SIZE * k, 40
        name = b".s%05d" % (k % 100000)
        table.append(pebuild.Section(name[:8], 0x1000 + 0x10 * (k % 256), raw, pebuild.SCN_CODE_EXECUTE_READ_WRITE,
                                     virtual_size=0x1000, raw_pointer=pointer))
    image = bytearray(pebuild.pe_image(sections=table, time_date_stamp=0, size_of_image=0x1000 + 0x1000 * 17,
                                       size_of_headers=size_of_headers, file_size=file_size))
    rng = random.Random(7)
    image[size_of_headers:] = bytes(rng.randrange(256) for _ in range(DATA_SIZE))
    return bytes(image)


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
