#!/usr/bin/env python3
"""The `--all` benchmark: `quarnel-cli --json --all -j 1` over Debian's PE files (the batch
benchmark's folders, bench/pe_corpus.py), warm cache, best of ROUNDS, wall-clock and CPU time;
beside a second quarnel-cli (an earlier build, say) for the ratio, and `--json -j 1` (the default
run) of both. Figures only: nothing here is a test.

    bench-all.py CLI [BEFORE_CLI] [ROUNDS]
    QUARNEL_BENCH_REPEAT=20 bench-all.py ...   the default runs (--json -j 1 and the readable form)
                                               over the list 20 times over: the list once lasts
                                               some 20 ms, start-up and the timer's grain included
    QUARNEL_BENCH_DEFAULT_ONLY=1 bench-all.py ...   the default runs alone, without --all

What --all reads has grown (the security group, ssdeep, every image's Authenticode digest and
its sections' md5 and sha256, the entropy): the ratio says what that costs against the build
named second, whose --all read less.
"""
import os, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_corpus  # noqa: E402

cli = sys.argv[1]
before = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
found, files = pe_corpus.warm_corpus()
size = sum(os.path.getsize(p) for p in files)
print("== %s; %.1f MB" % (pe_corpus.describe(found), size / 1e6))

with tempfile.TemporaryDirectory() as work:
    names = os.path.join(work, "names.txt")
    with open(names, "w") as f:
        f.write("\n".join(files) + "\n")
    repeat = int(os.environ.get("QUARNEL_BENCH_REPEAT", "1"))
    repeated = os.path.join(work, "repeated.txt")
    with open(repeated, "w") as f:
        f.write(("\n".join(files) + "\n") * repeat)
    signs = os.path.join(work, "Signs.txt")  # the same (empty) signature file for both builds
    open(signs, "w").close()

    def best(program, args, listing):
        """The least wall-clock and the least CPU time (user + system) of `rounds` runs."""
        walls, cpus = [], []
        for _ in range(rounds):
            start = time.perf_counter()  # os.times' clock ticks in hundredths of a second
            child = subprocess.Popen([program, "--signs", signs, "--files-from", listing] + args,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _, _, usage = os.wait4(child.pid, 0)
            walls.append(time.perf_counter() - start)
            cpus.append(usage.ru_utime + usage.ru_stime)
        return min(walls), min(cpus)

    rows = []
    default = "" if repeat == 1 else " (list x%d)" % repeat
    runs = [("--json --all -j 1", ["--json", "--all", "-j", "1"], names),
            ("--json -j 1" + default, ["--json", "-j", "1"], repeated),
            ("readable, -j 1" + default, ["-j", "1"], repeated)]
    if os.environ.get("QUARNEL_BENCH_DEFAULT_ONLY"):
        runs = runs[1:]
    for label, args, listing in runs:
        ours = best(cli, args, listing)
        theirs = best(before, args, listing) if before else None
        rows.append((label, ours, theirs))
    print("%-28s %22s %22s %14s" % ("", "this build (wall, CPU)", "before (wall, CPU)", "ratio (CPU)"))
    for label, ours, theirs in rows:
        print("%-28s %10.3f s %9.3f s %10s %11s %14s" % (
            label, ours[0], ours[1], "%.3f s" % theirs[0] if theirs else "-", "%.3f s" % theirs[1] if theirs else "-",
            "%.2f" % (ours[1] / theirs[1]) if theirs else "-"))
