#!/usr/bin/env python3
"""What lies beyond the headers (imports, exports, resources, version information, debug, TLS,
CLR, Rich header, load configuration), read by quarnel-cli and by Python's pefile over the same
Debian PE files, warm cache, in one run. Figures only: nothing here is a test.

    bench-image.py CLI [ROUNDS]

quarnel-cli runs `--json --all -j 1` and at its default thread count over every file; pefile
(Debian's python3-pefile) parses each file whole and computes the import hash, the Rich header
hash and the version strings, over an evenly spread sample of the files (it is thousands of
times slower), in files per second. The target: quarnel-cli at least 500 times pefile's rate.
"""
import os, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_corpus  # noqa: E402

cli = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
found, files = pe_corpus.warm_corpus()
print("== " + pe_corpus.describe(found))

with tempfile.TemporaryDirectory() as work:
    names = os.path.join(work, "names.txt")
    with open(names, "w") as f:
        f.write("\n".join(files) + "\n")
    signs = os.path.join(work, "Signs.txt")  # empty: the entry-point scan is not what is timed here
    open(signs, "w").close()

    def best(args):
        def run():
            with open(names, "rb") as stdin:
                subprocess.run([cli, "--signs", signs] + args + ["-"], stdin=stdin, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, check=False)
        return min(pe_corpus.timings(rounds, run)[0])

    ours = {}
    for label, args in [("--json -j 1 (headers only)", ["--json", "-j", "1"]),
                        ("--json --all -j 1", ["--json", "--all", "-j", "1"]),
                        ("--json --all", ["--json", "--all"])]:
        seconds = best(args)
        ours[label] = len(files) / seconds
        print("quarnel-cli %-28s %8.0f files/s (%.3f s, best of %d)" % (label, ours[label], seconds, rounds))

sys.path.insert(0, "/usr/lib/python3/dist-packages")
import pefile  # noqa: E402

sample = files[:: max(1, len(files) // 150)]
start = time.perf_counter()
for path in sample:
    try:
        pe = pefile.PE(path)
        pe.get_imphash()
        pe.get_rich_header_hash()
        for info in getattr(pe, "FileInfo", []):
            for entry in info:
                for table in getattr(entry, "StringTable", []):
                    dict(table.entries)
        pe.close()
    except pefile.PEFormatError:
        pass
pefile_rate = len(sample) / (time.perf_counter() - start)
print("pefile full parse, imphash, Rich hash, version strings: %.1f files/s (%d files)" % (pefile_rate, len(sample)))
for label in ("--json --all -j 1", "--json --all"):
    print("ratio quarnel-cli %s / pefile: %.0f (target at least 500)" % (label, ours[label] / pefile_rate))
