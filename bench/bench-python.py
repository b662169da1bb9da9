#!/usr/bin/python3
"""The Python module's benchmark: quarnel.scan over Debian's PE files against quarnel-cli --json
and pefile on the same files, and quarnel.dask.scan on a LocalCluster (loopback) of one and of
two single-threaded workers against quarnel.scan with two threads. Prints figures; asserts
nothing about time.

    PYTHONPATH=build/release/python bench/bench-python.py build/release/src/cli/quarnel-cli [ROUNDS]

Build the tree first: cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQUARNEL_PYTHON=ON
and cmake --build build/release --target _quarnel quarnel-cli.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_corpus  # noqa: E402

import distributed  # noqa: E402
import pefile  # noqa: E402

import quarnel  # noqa: E402
import quarnel.dask  # noqa: E402

PEFILE_SUBSET = 150


def main():
    global scan_rate
    cli = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    signs = os.path.join(os.path.dirname(cli), "Signs.txt")
    found, files = pe_corpus.warm_corpus()
    jobs = os.cpu_count() or 1
    print("== " + pe_corpus.describe(found))
    print("== %d processors, load %.1f; Signs.txt %s" % (jobs, os.getloadavg()[0], signs))


    def best(run):
        """The median of `rounds` timings, and the last result."""
        times, result = pe_corpus.timings(rounds, run)
        return statistics.median(times), result


    with tempfile.NamedTemporaryFile("wb", suffix=".list") as names:
        names.write(b"\0".join(os.fsencode(f) for f in files))
        names.flush()

        def run_cli(threads):
            done = subprocess.run([cli, "--json", "--signs", signs, "-j", str(threads), "-0", "--files-from", names.name],
                                  stdout=subprocess.PIPE, check=False)
            return done.stdout.count(b"\n")

        loaded = quarnel.Signatures(signs)
        for threads in sorted({1, jobs}):
            cli_s, cli_n = best(lambda: run_cli(threads))
            scan_s, records = best(lambda: list(quarnel.scan(files, jobs=threads, signs=loaded)))
            text_s, _ = best(lambda: list(quarnel.scan(files, jobs=threads, signs=loaded, json_text=True)))
            assert cli_n == len(records) == len(files)
            print("%d thread(s): quarnel-cli --json %.3f s (%.0f files/s); quarnel.scan dicts %.3f s (%.0f files/s, "
                  "%.2fx the CLI's time); json_text %.3f s (%.2fx)" % (
                      threads, cli_s, len(files) / cli_s, scan_s, len(files) / scan_s, scan_s / cli_s, text_s,
                      text_s / cli_s))
            if threads == jobs:
                scan_rate = len(files) / scan_s


    subset = files[::max(1, len(files) // PEFILE_SUBSET)]


    def pefile_all():
        for path in subset:
            try:
                pe = pefile.PE(path, fast_load=False)
                pe.get_imphash()
                pe.close()
            except pefile.PEFormatError:
                pass


    start = time.perf_counter()
    pefile_all()
    pefile_s = time.perf_counter() - start
    pefile_rate = len(subset) / pefile_s
    print("pefile (full load and imphash, %d of the files): %.2f s, %.1f files/s; quarnel.scan (%d threads) %.0f files/s, "
          "%.0fx pefile's" % (len(subset), pefile_s, pefile_rate, jobs, scan_rate, scan_rate / pefile_rate))

    # Dask: LocalCluster on loopback, workers of one thread each.


    two_threads_s, _ = best(lambda: list(quarnel.scan(files, jobs=2, signs=loaded)))
    for workers in (1, 2):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=None, worker_dashboard_address=None) as cluster:
            with distributed.Client(cluster) as client:
                # Each worker loads the signatures once; a first run warms them and the imports.
                client.compute(quarnel.dask.scan(files, signs=signs, partition_size=200)).result()
                dask_s, records = best(
                    lambda: client.compute(quarnel.dask.scan(files, signs=signs, partition_size=200)).result())
                assert len(records) == len(files)
                print("dask, %d worker(s) of 1 thread: %.3f s (%.0f files/s); %.2fx quarnel.scan with 2 threads "
                      "(%.3f s)" % (workers, dask_s, len(files) / dask_s, dask_s / two_threads_s, two_threads_s))


# Dask's worker processes import this file again: the work runs only in the main process.
if __name__ == "__main__":
    main()
