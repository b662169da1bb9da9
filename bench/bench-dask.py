#!/usr/bin/python3
"""quarnel.dask.scan at scale: Debian's PE files repeated to 1,000,000 names, on LocalClusters
(loopback) of 1, 2, 4 and 8 single-threaded worker processes, partitions sized automatically;
the records are counted on the workers (nothing gathered to the client). Prints each run's
wall-clock time, files per second and speed-up over one worker, the client's peak memory and
each worker's own memory after the run, then how the scheduler's cost grows with the partition count (the same names on
the largest cluster cut into ever more partitions). Figures only: nothing here is a test.

    PYTHONPATH=build/release/python bench/bench-dask.py [NAMES [WORKERS...]]

Build first: cmake --preset release -DQUARNEL_PYTHON=ON && cmake --build build/release --target _quarnel.
"""
import os, resource, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_corpus  # noqa: E402

import distributed  # noqa: E402

import quarnel  # noqa: E402
import quarnel.dask  # noqa: E402


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def worker_own_mb():
    """A worker's own memory after its tasks (pages it shares with no other process: a worker
    forked from the client shares the client's, and its peak resident size counts them)."""
    import psutil
    return psutil.Process().memory_full_info().uss / (1 << 20)


def cluster(workers):
    return distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                    dashboard_address=None, worker_dashboard_address=None)


def timed_count(client, names, **options):
    bag = quarnel.dask.scan(names, client, **options)
    start = time.monotonic()
    counted = client.compute(bag.count()).result()
    assert counted == len(names), counted
    return time.monotonic() - start, bag.npartitions


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    sizes = [int(n) for n in sys.argv[2:]] or [1, 2, 4, 8]
    found, files = pe_corpus.warm_corpus()
    names = (files * (count // len(files) + 1))[:count]
    print("== %s; %d names; %d cores; load average %.1f" % (pe_corpus.describe(found), len(names), os.cpu_count(),
                                                             os.getloadavg()[0]))
    print("%8s %11s %9s %10s %8s %14s %16s" % ("workers", "partitions", "wall s", "files/s", "speed-up",
                                               "client peak MB", "worker own MB"))
    one = None
    for workers in sizes:
        with cluster(workers) as local, distributed.Client(local) as client:
            seconds, partitions = timed_count(client, names)
            one = one or seconds * workers / sizes[0]
            peaks = client.run(worker_own_mb)
            print("%8d %11d %9.2f %10.0f %7.2fx %14.0f %16.0f" % (
                workers, partitions, seconds, len(names) / seconds, one / seconds, peak_rss_mb(),
                max(peaks.values())))
    print("load average now %.1f" % os.getloadavg()[0])

    # The scheduler's share: the same names on the largest cluster in more and more partitions.
    workers = sizes[-1]
    print()
    print("the scheduler's cost, %d workers: the same %d names in more partitions" % (workers, len(names)))
    print("%11s %9s %10s %20s" % ("partitions", "wall s", "names/part", "ms a partition more"))
    with cluster(workers) as local, distributed.Client(local) as client:
        base = None
        for size in (quarnel.dask.partition_size_for(len(names), workers), 1000, 250):
            seconds, partitions = timed_count(client, names, partition_size=size)
            extra = ""
            if base is None:
                base = (seconds, partitions)
            else:
                extra = "%.2f" % (1000 * (seconds - base[0]) / max(1, partitions - base[1]))
            print("%11d %9.2f %10d %20s" % (partitions, seconds, size, extra))
    print("load average now %.1f; client peak %.0f MB" % (os.getloadavg()[0], peak_rss_mb()))


if __name__ == "__main__":
    main()
