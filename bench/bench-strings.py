#!/usr/bin/python3
"""quarnel.Image's reads of the bytes over Debian's PE files, warm cache, in one run: strings()
against the pure-Python regular expressions a notebook would use over the same bytes, and
checksum() against pefile's generate_checksum(). Prints figures; asserts nothing about time.

    PYTHONPATH=build/release/python bench/bench-strings.py [ROUNDS]

Build the tree first: cmake --preset release -DQUARNEL_PYTHON=ON and
cmake --build build/release --target _quarnel.

The regular expressions get the easier task: two patterns, ASCII runs and UTF-16LE runs as
re.finditer finds them (no run at the other parity inside another, no sections named), each
match made an (offset, encoding, text) tuple; strings() also names each text's section. Each
figure is the fastest of ROUNDS passes (default 3) over every file, in MB of files per second.
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_corpus  # noqa: E402

import quarnel  # noqa: E402

ASCII = re.compile(rb"[\x20-\x7e\t]{4,}")
UTF16 = re.compile(rb"(?:[\x20-\x7e\t]\x00){4,}")


def regex_strings(path):
    with open(path, "rb") as f:
        data = f.read()
    found = [(m.start(), "ascii", m.group().decode("ascii")) for m in ASCII.finditer(data)]
    found += [(m.start(), "utf-16le", m.group().decode("utf-16le")) for m in UTF16.finditer(data)]
    found.sort()
    return found


def image_strings(path):
    with quarnel.Image(path) as image:
        return image.strings()


def image_checksum(path):
    with quarnel.Image(path) as image:
        return image.checksum()


def pefile_checksum(path):
    import pefile
    return pefile.PE(path, fast_load=True).generate_checksum()


def best(rounds, run, paths):
    """The fastest of `rounds` passes of run over paths: (wall, CPU) seconds, and how many
    results (texts, checksums) one pass gave."""
    fastest, count = None, 0
    for _ in range(rounds):
        start, cpu = time.perf_counter(), time.process_time()
        count = 0
        for path in paths:  # each file's results looked at, then let go, as a loop over files does
            result = run(path)
            count += len(result) if isinstance(result, list) else 1
        wall, cpu = time.perf_counter() - start, time.process_time() - cpu
        if fastest is None or wall < fastest[0]:
            fastest = (wall, cpu)
    return fastest, count


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    found, paths = pe_corpus.warm_corpus()
    # pefile's checksum is a loop in Python over every dword: an evenly spread sample.
    sample = paths[::25]

    def megabytes(listed):
        return sum(os.path.getsize(p) for p in listed) / 1e6

    print("== %s, %.1f MB (pefile: every 25th file, %.1f MB); quarnel %s from %s" % (
        pe_corpus.describe(found), megabytes(paths), megabytes(sample), quarnel.__version__,
        os.path.dirname(quarnel.__file__)))
    print("%-40s %9s %9s %9s %10s" % ("", "wall s", "CPU s", "MB/s", "results"))
    rates = {}
    for label, run, listed, times in [("Image.strings()", image_strings, paths, rounds),
                                      ("Python regex (re.finditer)", regex_strings, paths, rounds),
                                      ("Image.checksum()", image_checksum, paths, rounds),
                                      ("pefile generate_checksum()", pefile_checksum, sample, 1)]:
        (wall, cpu), count = best(times, run, listed)
        rates[label] = megabytes(listed) / wall
        print("%-40s %9.2f %9.2f %9.1f %10d" % (label, wall, cpu, rates[label], count))
    print("Image.strings(): %.1f times the regex's rate; Image.checksum(): %.0f times pefile's" % (
        rates["Image.strings()"] / rates["Python regex (re.finditer)"],
        rates["Image.checksum()"] / rates["pefile generate_checksum()"]))


if __name__ == "__main__":
    main()
