#!/usr/bin/env python3
"""The hashes benchmark (bench/bench-hashes.sh builds quarnel-cli and calls this): md5, sha1 and
sha256 of every PE file of the batch benchmark's folders, warm cache, best of five runs each:

  openssl    `openssl dgst -md5`, then `-sha1`, then `-sha256`, one process each over all files
  -j 1       `quarnel-cli --hashes -j 1 --json`: one pass over each file feeds all three digests
  default    the same at the default thread count

Prints the seconds and the ratios to OpenSSL's time. Figures only: nothing here is a test.

    bench-hashes.py CLI
"""
import os, subprocess, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_corpus  # noqa: E402

cli = sys.argv[1]
found, files = pe_corpus.warm_corpus()
size = sum(os.path.getsize(p) for p in files)
print("== %s; %.1f MB" % (pe_corpus.describe(found), size / 1e6))


def best(commands, runs=5):
    """The best wall time of `runs` runs of the commands one after the other."""
    def run():
        for command in commands:
            subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    return min(pe_corpus.timings(runs, run)[0])


openssl = best([["openssl", "dgst", "-" + name] + files for name in ("md5", "sha1", "sha256")])
single = best([[cli, "--hashes", "-j", "1", "--json"] + files])
default = best([[cli, "--hashes", "--json"] + files])
print("%-34s %8s %10s %8s" % ("", "seconds", "MB/s", "ratio"))
for label, seconds in (("openssl dgst -md5, -sha1, -sha256", openssl), ("quarnel-cli --hashes -j 1", single),
                       ("quarnel-cli --hashes (default -j)", default)):
    print("%-34s %8.3f %10.1f %8.2f" % (label, seconds, size / 1e6 / seconds, seconds / openssl))
print("(ratio: the time over OpenSSL's; the target is at most 1.2 at -j 1 and below 1.0 at the default)")
