#!/usr/bin/python3
"""Differential check of `quarnel-cli --json` against independent PE readers: Python's pefile
and pev's readpe and rva2ofs.

    diff_check.py --cli build/native/src/cli/quarnel-cli --crafted   small images built here
    diff_check.py --cli build/native/src/cli/quarnel-cli --corpus    the Debian files in corpus.tsv

Every header value, data directory and section row, the entry point's section, file offset and
first bytes are compared. Every difference must be one of the kinds in readings.EXPLAINED, each
recognised by a precise test; anything else, or a peer output that cannot be read, fails.
"""

import argparse
import collections
import concurrent.futures
import json
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source folder clean when the test runs

import debian_python  # noqa: E402

debian_python.require_pefile("diff_check")

import corpus  # noqa: E402
import crafted  # noqa: E402
from compare import compare_file  # noqa: E402
from ours import run_quarnel  # noqa: E402
from pev_peer import run_pev  # noqa: E402
from readings import EXPLAINED, Tally  # noqa: E402


def read_all(cli, paths, scratch):
    """quarnel-cli's records, and pev's answers as futures (pev runs one process per file)."""
    signs = os.path.join(scratch, "Signs.txt")  # empty: the signature scan is not compared here
    open(signs, "wb").close()
    pool = concurrent.futures.ThreadPoolExecutor(max(1, min(2, os.cpu_count() or 1)))
    pev = {p: pool.submit(run_pev, p) for p in paths}
    return run_quarnel(cli, paths, signs), pev, pool


def check_crafted(cli, tally):
    """Each image must come out as built and show exactly the known differences it was built
    for, and no unknown one."""
    images = crafted.crafted_images()
    with tempfile.TemporaryDirectory() as scratch:
        paths = []
        for name, image, *_ in images:
            paths.append(os.path.join(scratch, name))
            with open(paths[-1], "wb") as f:
                f.write(image)
        records, pev, pool = read_all(cli, paths, scratch)
        with pool:
            for (name, image, section, offset, kinds), path in zip(images, paths):
                own = Tally()
                record = records.get(path)
                compare_file(own, name, image, record, pev[path])
                if offset is not None:
                    own.check(name, "entry_section as built", (record or {}).get("entry_section"), section, "the image")
                    own.check(name, "entry_file_offset as built", (record or {}).get("entry_file_offset"), offset,
                              "the image")
                if set(own.explained) != kinds:
                    own.fail(name, "explained %s, built for %s" % (sorted(own.explained), sorted(kinds)))
                tally.merge(own)
    print("diff_check: %d crafted images" % len(images))


def check_corpus(cli, tally):
    """The pinned Debian files; one that a Debian update changed is reported and left out."""
    entries = corpus.read_manifest()
    corpus.check_packages(entries)
    formats = collections.Counter()
    compared = {}
    with tempfile.TemporaryDirectory() as scratch:
        records, pev, pool = read_all(cli, [path for _, _, path, _ in entries], scratch)
        with pool:
            for entry in entries:
                path, marks = entry[2], entry[3]
                data = corpus.file_content(path)
                why = corpus.why_changed(entry, data)
                if why:
                    print("skipped %s: %s" % (path, why))
                    continue
                compared[path] = marks
                formats[compare_file(tally, path, data, records.get(path), pev[path], marks) or "not compared"] += 1
            canary = next((p for p, marks in compared.items() if not marks), None)
            if canary:
                check_canary(tally, canary, records[canary], pev[canary])
    if len(compared) < len(entries) // 2:
        tally.fail(corpus.MANIFEST, "only %d of %d files as pinned; run tests/differential/corpus.py --write" %
                   (len(compared), len(entries)))
    print("diff_check: %d of the %d pinned Debian files compared (%s), %d skipped as changed" % (
        len(compared), len(entries), ", ".join("%s %d" % kv for kv in sorted(formats.items())),
        len(entries) - len(compared)))


def check_canary(tally, path, record, pev_answer):
    """The comparison must see a difference: a record with a changed section address and a
    moved entry-point offset has to fail twice."""
    altered = json.loads(json.dumps(record))
    altered["sections"][0]["virtual_address"] += 1
    altered["entry_file_offset"] += 1
    with open(path, "rb") as f:
        data = f.read()
    canary = Tally()
    compare_file(canary, path, data, altered, pev_answer)
    if len(canary.unexplained) < 2:
        tally.fail(path, "the comparison missed a changed section or entry offset: %r" % canary.unexplained)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", required=True, help="the quarnel-cli to check")
    part = parser.add_mutually_exclusive_group(required=True)
    part.add_argument("--crafted", action="store_true", help="the images built here")
    part.add_argument("--corpus", action="store_true", help="the Debian files pinned in corpus.tsv")
    parser.add_argument("-v", "--verbose", action="store_true", help="list every explained difference")
    args = parser.parse_args()
    if not shutil.which("readpe") or not shutil.which("rva2ofs"):
        sys.exit("diff_check: pev's readpe or rva2ofs is missing (Debian package pev; tools/build/setup.sh installs it)")

    tally = Tally()
    (check_crafted if args.crafted else check_corpus)(args.cli, tally)
    for note in tally.notes if args.verbose else []:
        print("explained " + note)
    for line in tally.unexplained:
        print("DIFFERENCE " + line)
    print("diff_check: %d values compared; %d differences explained, %d unexplained" % (
        tally.values, sum(tally.explained.values()), len(tally.unexplained)))
    for kind, count in sorted(tally.explained.items()):
        print("  %5d %-24s %s" % (count, kind, EXPLAINED[kind]))
    return 1 if tally.unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
