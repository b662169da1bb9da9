#!/usr/bin/python3
"""quarnel.frame() against quarnel.scan() producing dicts over Debian's PE files, warm cache, in
one run: the headers alone, and every group (all=True). Prints figures; asserts nothing about time.

    PYTHONPATH=build/release/python bench/bench-frame.py [ROUNDS]

Build the tree first: cmake --preset release -DQUARNEL_PYTHON=ON and
cmake --build build/release --target _quarnel. The target: the frame within 2 times the
scan's time. Each figure is the fastest of ROUNDS runs (default 3), with the machine's threads.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_corpus  # noqa: E402

import quarnel  # noqa: E402


def best(rounds, run):
    fastest = None
    for _ in range(rounds):
        start, cpu = time.perf_counter(), time.process_time()
        result = run()
        took = (time.perf_counter() - start, time.process_time() - cpu)
        if fastest is None or took[0] < fastest[0]:
            fastest = took
    return fastest, result


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    found, paths = pe_corpus.warm_corpus()
    print("== %s; quarnel %s from %s, %d threads" % (pe_corpus.describe(found), quarnel.__version__,
                                                     os.path.dirname(quarnel.__file__), os.cpu_count()))
    print("%-34s %9s %9s %8s %s" % ("", "wall s", "CPU s", "ratio", "shape"))
    for label, options in [("headers", {}), ("every group (all=True)", {"all": True})]:
        (scan_wall, scan_cpu), records = best(rounds, lambda: list(quarnel.scan(paths, **options)))
        (frame_wall, frame_cpu), frame = best(rounds, lambda: quarnel.frame(paths, **options))
        print("%-34s %9.2f %9.2f %8s %d records" % ("scan, dicts: " + label, scan_wall, scan_cpu, "", len(records)))
        print("%-34s %9.2f %9.2f %8.2f %d x %d" % ("frame: " + label, frame_wall, frame_cpu, frame_wall / scan_wall,
                                                  *frame.shape))


if __name__ == "__main__":
    main()
