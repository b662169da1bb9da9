#!/usr/bin/env python3
"""The fuzzy hash benchmark: bench/FuzzyBench.cpp (ours and libfuzzy's, in memory, one core) over
Debian's PE files (the batch benchmark's folders, bench/pe_corpus.py), then Debian's `ssdeep -s`
over the same files (a process that reads them too) for scale. Figures only: nothing here is a
test.

    bench-fuzzy.py FUZZY_BENCH      (build/release/bench/fuzzy_bench)
"""
import os, subprocess, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_corpus  # noqa: E402

found, files = pe_corpus.warm_corpus()
size = sum(os.path.getsize(p) for p in files)
print("== %s; %.1f MB" % (pe_corpus.describe(found), size / 1e6))
subprocess.run([sys.argv[1]] + files, check=True)
child = subprocess.Popen(["ssdeep", "-s"] + files, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, _, usage = os.wait4(child.pid, 0)
cpu = usage.ru_utime + usage.ru_stime
print("ssdeep -s  %8.3f s CPU %8.2f GB/s   (the tool, reading the files too)" % (cpu, size / cpu / 1e9))
