#!/usr/bin/python3
"""The Python module's benchmark: quarnel.scan over Debian's PE files against quarnel-cli --json
and pefile on the same files, and quarnel.dask.scan on a LocalCluster (loopback) of one and of
two single-threaded workers against quarnel.scan with two threads. Prints figures; asserts
nothing about time.

    PYTHONPATH=build/release/python bench/bench-python.py build/release/src/cli/quarnel-cli [ROUNDS [SECONDS]]

Build the tree first: cmake --preset release -DQUARNEL_PYTHON=ON and
cmake --build build/release --target _quarnel quarnel-cli.

One pass over the corpus is a fraction of a second, where a process's start, a cluster's task
scheduling and a thread pool's start would weigh as much as the work. The timed work is the
file list repeated until quarnel.scan with two threads takes about SECONDS (default 4), the
files in the page cache. Each figure is the median of ROUNDS runs (default 3). Records are
consumed as they come, as a pipeline would (quarnel-cli's lines are read from its pipe); one
line also shows the cost of keeping every record of one pass in a list.
"""
import collections
import contextlib
import functools
import math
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
# Dask partitions: eight per worker of the larger cluster, so that the workers finish close
# together, each still long enough (a few hundred milliseconds) that scheduling it costs
# next to nothing.
PARTITIONS = 16


def timed(rounds, run):
    """The median of `rounds` timings of run(), and its last result."""
    times, result = pe_corpus.timings(rounds, run)
    return statistics.median(times), result


def consume(records):
    """What a pipeline does with each record, about as little as possible: counts outcomes."""
    return collections.Counter(record["outcome"] for record in records)


def main():
    cli = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 4.0
    signs_path = os.path.join(os.path.dirname(cli), "Signs.txt")
    found, corpus = pe_corpus.warm_corpus()
    cores = os.cpu_count() or 1
    signs = quarnel.Signatures(signs_path)

    one_pass, _ = timed(1, lambda: consume(quarnel.scan(corpus, jobs=2, signs=signs)))
    repeat = max(1, math.ceil(seconds / one_pass))
    files = corpus * repeat
    print("== " + pe_corpus.describe(found))
    print("== %d processors, load %.1f; Signs.txt %s" % (cores, os.getloadavg()[0], signs_path))
    print("== work: the %d files %d times over, %d names (one pass %.3f s with 2 threads), page cache warm; "
          "median of %d runs" % (len(corpus), repeat, len(files), one_pass, rounds))

    with tempfile.NamedTemporaryFile("wb", suffix=".list") as names:
        names.write(b"\0".join(os.fsencode(f) for f in files))
        names.flush()

        def run_cli(threads):
            done = subprocess.run([cli, "--json", "--signs", signs_path, "-j", str(threads), "-0", "--files-from",
                                   names.name], stdout=subprocess.PIPE, check=False)
            return done.stdout.count(b"\n")

        scan_s = {}
        for threads in sorted({1, 2, cores}):
            cli_s, cli_n = timed(rounds, lambda: run_cli(threads))
            scan_s[threads], counts = timed(rounds, lambda: consume(quarnel.scan(files, jobs=threads, signs=signs)))
            text_s, text_n = timed(rounds, lambda: sum(1 for _ in quarnel.scan(files, jobs=threads, signs=signs,
                                                                                json_text=True)))
            assert cli_n == sum(counts.values()) == text_n == len(files)
            print("%d thread(s): quarnel-cli --json %.3f s (%.0f files/s); quarnel.scan dicts %.3f s (%.0f files/s, "
                  "%.2fx the CLI's time); json_text %.3f s (%.2fx)" % (
                      threads, cli_s, len(files) / cli_s, scan_s[threads], len(files) / scan_s[threads],
                      scan_s[threads] / cli_s, text_s, text_s / cli_s))
        kept_s, kept = timed(rounds, lambda: list(quarnel.scan(corpus, jobs=2, signs=signs)))
        consumed_s = scan_s[2] / repeat
        print("one pass kept in a list (%d dicts), 2 threads: %.3f s, %.2fx consuming them as they come (%.3f s): "
              "the cost of the memory Python's objects take" % (len(kept), kept_s, kept_s / consumed_s, consumed_s))
        del kept

    subset = corpus[::max(1, len(corpus) // PEFILE_SUBSET)]

    def pefile_all():
        for path in subset:
            try:
                pe = pefile.PE(path, fast_load=False)
                pe.get_imphash()
                pe.close()
            except pefile.PEFormatError:
                pass

    pefile_s, _ = timed(1, pefile_all)
    pefile_rate = len(subset) / pefile_s
    scan_rate = len(files) / scan_s[2]
    print("pefile (full load and imphash, %d of the files): %.2f s, %.1f files/s; quarnel.scan (2 threads) "
          "%.0f files/s, %.0fx pefile's" % (len(subset), pefile_s, pefile_rate, scan_rate, scan_rate / pefile_rate))

    # Dask: LocalClusters on loopback of one and of two workers of one thread each, both started
    # before the timing. Two workloads, each against quarnel.scan with two threads doing the
    # same: the records reduced where they are made (outcomes counted on the workers), and the
    # records written as JSON lines to a folder (one file per partition there, one file here).
    # The three take turns within each round, so that a change of the machine's load weighs on
    # all of them alike.
    partition_size = -(-len(files) // PARTITIONS)
    with contextlib.ExitStack() as stack:
        folder = stack.enter_context(tempfile.TemporaryDirectory())
        clients = {}
        for workers in (1, 2):
            cluster = stack.enter_context(distributed.LocalCluster(
                n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None,
                worker_dashboard_address=None))
            clients[workers] = stack.enter_context(distributed.Client(cluster, set_as_default=False))
            # A first run imports the package on the workers and loads their signature sets.
            quarnel.dask.scan(corpus, clients[workers], signs=signs_path, to_folder=folder)

        def local_written():
            with open(os.path.join(folder, "all.jsonl"), "w", encoding="utf-8") as out:
                for line in quarnel.scan(files, jobs=2, signs=signs, json_text=True):
                    out.write(line + "\n")
            return len(files)

        def counted(client):
            bag = quarnel.dask.scan(files, signs=signs_path, partition_size=partition_size)
            return sum(n for _, n in client.compute(bag.pluck("outcome").frequencies()).result())

        def written(client):
            parts = quarnel.dask.scan(files, client, signs=signs_path, partition_size=partition_size,
                                      to_folder=folder)
            return sum(n for _, n in parts)

        runs = {"local counted": lambda: sum(consume(quarnel.scan(files, jobs=2, signs=signs)).values()),
                "local written": local_written}
        for workers, client in clients.items():
            runs["%d counted" % workers] = functools.partial(counted, client)
            runs["%d written" % workers] = functools.partial(written, client)
        times = collections.defaultdict(list)
        for _ in range(rounds):
            for label, run in runs.items():
                start = time.perf_counter()
                assert run() == len(files), label
                times[label].append(time.perf_counter() - start)
        median = {label: statistics.median(values) for label, values in times.items()}
    print("quarnel.scan, 2 threads: outcomes counted %.3f s; JSON lines written %.3f s" % (
        median["local counted"], median["local written"]))
    for workers in (1, 2):
        count_s, write_s = median["%d counted" % workers], median["%d written" % workers]
        print("dask, %d worker(s) of 1 thread, %d partitions: outcomes counted %.3f s (%.0f files/s, %.2fx "
              "quarnel.scan's); JSON lines written %.3f s (%.2fx)" % (
                  workers, -(-len(files) // partition_size), count_s, len(files) / count_s,
                  count_s / median["local counted"], write_s, write_s / median["local written"]))


# Dask's worker processes import this file again: the work runs only in the main process.
if __name__ == "__main__":
    main()
