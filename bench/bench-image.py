#!/usr/bin/env python3
"""What lies beyond the headers (imports, exports, resources, version information, debug, TLS,
CLR, Rich header, load configuration), read by quarnel-cli and by Python's pefile over the same
Debian PE files, warm cache, in one run. Figures only: nothing here is a test.

    bench-image.py CLI [ROUNDS]

quarnel-cli reads every group but the hashes (the target's definition: imports, exports,
resources, version information, debug directory, TLS, CLR header, Rich header, signature) at
`-j 1` and at its default thread count over every file, and `--all` (the same and md5, sha1
and sha256 of every byte) for comparison; pefile (Debian's python3-pefile) parses each file
whole and computes the import hash, the Rich header hash and the version strings, over an
evenly spread sample of the files (it is hundreds of times slower), in files per second. Each
run prints wall-clock and CPU time (user and system): on a machine that other work keeps busy
the CPU figure is the steadier one. The target: quarnel-cli, all groups but the hashes, at
least 500 times pefile's rate.
"""
import os, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_corpus  # noqa: E402

cli = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
# A pass over the corpus takes a fifth of a second: on a virtual machine that is within its
# noise, so the timed runs go over the list this many times (the run with hashes, once).
repeat = int(sys.argv[3]) if len(sys.argv) > 3 else 8
found, files = pe_corpus.warm_corpus()
print("== " + pe_corpus.describe(found) + "; the list %d times over (the run with hashes once)" % repeat)

with tempfile.TemporaryDirectory() as work:
    once, names = os.path.join(work, "once.txt"), os.path.join(work, "names.txt")
    with open(once, "w") as f:
        f.write("\n".join(files) + "\n")
    with open(names, "w") as f:
        f.write("\n".join(files * repeat) + "\n")
    signs = os.path.join(work, "Signs.txt")  # empty: the entry-point scan is not what is timed here
    open(signs, "w").close()

    def best(args, listed):
        """The least wall-clock and the least CPU time (user + system) of `rounds` runs."""
        walls, cpus = [], []
        for _ in range(rounds):
            with open(listed, "rb") as stdin:
                start = time.perf_counter()
                child = subprocess.Popen([cli, "--signs", signs] + args + ["-"], stdin=stdin,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                _, _, usage = os.wait4(child.pid, 0)
                walls.append(time.perf_counter() - start)
                cpus.append(usage.ru_utime + usage.ru_stime)
        return min(walls), min(cpus)

    groups = ["--imports", "--exports", "--resources", "--version-info", "--debug-directory", "--tls", "--clr",
              "--rich", "--signature"]
    ours = {}
    for label, args, listed, count in [
            ("--json -j 1 (headers only)", ["--json", "-j", "1"], names, len(files) * repeat),
            ("all groups but hashes -j 1", ["--json", "-j", "1"] + groups, names, len(files) * repeat),
            ("all groups but hashes", ["--json"] + groups, names, len(files) * repeat),
            ("--json --all -j 1", ["--json", "--all", "-j", "1"], once, len(files))]:
        seconds, cpu = best(args, listed)
        ours[label] = (count / seconds, count / cpu)
        print("quarnel-cli %-28s %8.0f files/s (%.3f s; CPU %.3f s, %.0f files per CPU second; best of %d)" % (
            label, ours[label][0], seconds, cpu, ours[label][1], rounds))

sys.path.insert(0, "/usr/lib/python3/dist-packages")
import pefile  # noqa: E402

sample = files[:: max(1, len(files) // 150)]
start, start_cpu = time.perf_counter(), time.process_time()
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
pefile_cpu_rate = len(sample) / (time.process_time() - start_cpu)
print("pefile full parse, imphash, Rich hash, version strings: %.1f files/s, %.1f files per CPU second (%d files)" % (
    pefile_rate, pefile_cpu_rate, len(sample)))
for label in ("all groups but hashes -j 1", "all groups but hashes"):
    wall_rate, cpu_rate = ours[label]
    print("ratio quarnel-cli %s / pefile: %.0f by wall-clock, %.0f by CPU time (target at least 500)" % (
        label, wall_rate / pefile_rate, cpu_rate / pefile_cpu_rate))
print("ratio quarnel-cli --json --all -j 1 (with the hashes) / pefile: %.0f" % (
    ours["--json --all -j 1"][0] / pefile_rate))
