"""Scans spread over a Dask cluster: the file list is cut into partitions, and each worker
runs quarnel.scan over its partitions with signature files it loads once.

    from dask.distributed import Client, LocalCluster
    import quarnel.dask

    client = Client(LocalCluster(n_workers=2, threads_per_worker=1, host="127.0.0.1"))
    records = quarnel.dask.scan("/samples", client, recursive=True).compute()
    frame = quarnel.dask.scan("/samples", client, dataframe=True).compute()
    quarnel.dask.scan("/samples", client, to_folder="/results")   # part-00000.jsonl, ...

The workers open the files by the names listed, and the signature files by their paths: on a
real cluster they must see the same files at the same paths (a shared or copied folder).
"""
import contextlib
import functools
import json
import os
import secrets

import dask
import dask.bag
import dask.base
import dask.dataframe
import dask.highlevelgraph

import quarnel
from quarnel import frames

__all__ = ["scan", "flat_record", "partition_size_for"]


@functools.lru_cache(maxsize=8)
def _signatures(path):
    """A signature file, read and compiled once per worker process."""
    return quarnel.Signatures(path)


def _loaded(options):
    """quarnel.scan's keywords: `options` with the signature files loaded (once per worker)."""
    loaded = dict(options)
    for key in ("signs", "deep_signs"):
        if loaded[key] is not None and loaded[key] is not quarnel.SHIPPED:
            loaded[key] = _signatures(loaded[key])
    return loaded


def _scan_partition(paths, options, jobs, json_text):
    """A partition's records as they come: the steps fused after it in the same task (a
    pluck, a count, a filter) take them one by one, and a partition handed on whole is made a
    list first (reify), as with Dask's own bag.map."""
    return quarnel.scan(paths, jobs=jobs, json_text=json_text, **_loaded(options))


def _records_bag(parts, options, jobs):
    """A bag of the records of the lists of paths `parts`, one partition each. The names are
    in the partition's own task: a task of their own would cost the scheduler as much again."""
    name = "quarnel-scan-" + dask.base.tokenize(parts, options, jobs)
    graph = {(name, i): (dask.bag.core.reify, (_scan_partition, part, options, jobs, False))
             for i, part in enumerate(parts)}
    return dask.bag.Bag(graph, name, len(parts))


def _write_partition(paths, options, jobs, folder, index):
    """Writes a partition's records as JSON lines (quarnel-cli --json's) to its own file;
    returns [(path, records)]. The file appears whole or not at all."""
    target = os.path.join(folder, "part-%05d.jsonl" % index)
    return [(target, _write_whole(target, _scan_partition(paths, options, jobs, True)))]


def _write_whole(target, lines):
    """Writes the lines to a name of its own beside `target` (a retried task may be writing
    the same partition) and renames it to `target` once all are written; removes it when the
    writing fails or is interrupted. Returns the number of lines."""
    partial = "%s.%d-%s.partial" % (target, os.getpid(), secrets.token_hex(4))
    try:
        count = 0
        with open(partial, "x", encoding="utf-8") as out:
            for line in lines:
                out.write(line + "\n")
                count += 1
        os.replace(partial, target)
        return count
    except BaseException:
        with contextlib.suppress(OSError):
            os.remove(partial)
        raise


def flat_record(record, shape):
    """A record as one row: the members of nested objects under dotted names
    (`optional_header.image_base`) where `shape` (a record of the same options) has an
    object, lists (sections, data_directories) left out."""
    row = {}
    for key, model in shape.items():
        if isinstance(model, list):
            continue
        value = record.get(key)
        if isinstance(model, dict):
            value = value if isinstance(value, dict) else {}
            for name, cell in flat_record(value, model).items():
                row[key + "." + name] = cell
        else:
            row[key] = value
    return row


def _frame_columns(options):
    """The columns of a frame of these options: quarnel.frame's, from its one table."""
    return frames._columns(None, {group for group in quarnel.GROUPS if options.get(group) or options.get("all")})


def _frame_partition(paths, options, jobs, names):
    return frames._build(list(_scan_partition(paths, options, jobs, False)), frames._columns(names, ()))


def _file_list(paths_or_folder, recursive):
    if isinstance(paths_or_folder, (str, bytes, os.PathLike)):
        if os.path.isdir(paths_or_folder):
            return quarnel.list_files(paths_or_folder, recursive=recursive)
        return [os.fsdecode(paths_or_folder)]
    return [os.fsdecode(os.fspath(path)) for path in paths_or_folder]


# Names per partition when none is asked for: at least four partitions per worker thread, so
# that the last ones keep every thread busy to the end; at most _MOST_NAMES, as a worker holds a
# partition's records while its task runs (some 40 MB of dicts for 4,000 plain records) and the
# client its names; at least _LEAST_NAMES, as a task costs the scheduler some 1.2 ms of the
# run's time on eight local workers and 200 names take a worker some 4 ms.
_PARTITIONS_PER_THREAD = 4
_LEAST_NAMES, _MOST_NAMES = 200, 4000


def _worker_threads(client):
    """The threads of the cluster's workers; without one, this machine's processors."""
    if client is None:
        try:
            import dask.distributed
            client = dask.distributed.default_client()
        except (ImportError, ValueError):
            return os.cpu_count() or 1
    return max(1, sum(client.nthreads().values()))


def partition_size_for(count, threads):
    """The names per partition that scan() takes for `count` names on `threads` worker threads."""
    size = -(-count // (threads * _PARTITIONS_PER_THREAD))
    return max(_LEAST_NAMES, min(_MOST_NAMES, size))


def scan(paths_or_folder, client=None, *, partition_size=None, npartitions=None, jobs=1, signs=quarnel.SHIPPED,
         entropy=False, loader_offsets=False, deep=None, deep_signs=quarnel.SHIPPED, all=False, recursive=False,
         dataframe=False, to_folder=None, **groups):
    """Analyses files on a Dask cluster.

    paths_or_folder  a folder (its files as quarnel.list_files lists them, here on the
                     client), one file, or an iterable of paths; the list is cut into
                     partitions of `partition_size` files, or into `npartitions` of them;
                     by default four partitions per worker thread of the cluster, but no
                     more than 4,000 names (what a worker holds at once) and no fewer than
                     200 (what the scheduler's cost of a task is worth) each: see
                     partition_size_for(count, threads)
    client           a dask.distributed.Client; None: Dask's default scheduler (the
                     current client, if any). Used at once for `to_folder`; the lazy
                     collections are computed wherever you compute them.
    jobs             threads of quarnel.scan in each task; with workers of one thread each,
                     1 (the default) keeps one analysis per worker thread
    signs, deep_signs  paths of signature files, which each worker process reads and
                     compiles once (Signatures objects do not travel between machines);
                     by default each worker's own quarnel package's (quarnel.SHIPPED);
                     signs=None: no `identification`
    entropy, loader_offsets, deep, recursive: as for quarnel.scan
    GROUPS' keywords, all: the groups beyond the headers, as for quarnel.analyze

    Returns a lazy dask.bag.Bag of records (dicts, in the order of the list); with
    `dataframe`, a lazy dask DataFrame with the columns and dtypes of quarnel.frame (one
    table, quarnel.frames.COLUMNS: e.g. `optional_header.image_base` UInt64,
    `hashes.sha256` string, `entropy.packed` boolean, `version.company_name`); with
    `to_folder`, writes each partition's records as JSON lines (as quarnel-cli --json writes
    them) to `to_folder`/part-NNNNN.jsonl now and returns the list of (path, records) in
    order. Concatenated, the parts are quarnel-cli --json's output over the same files.
    """
    def by_path(path):
        if path is None or path is quarnel.SHIPPED:
            return path
        if not isinstance(path, (str, bytes, os.PathLike)):
            raise TypeError("quarnel.dask.scan takes signature files by path: each worker loads its own")
        return os.fsdecode(path)

    options = {"signs": by_path(signs), "entropy": entropy, "loader_offsets": loader_offsets,
               "deep": deep, "deep_signs": by_path(deep_signs), **quarnel._asked(groups, all), "recursive": recursive}
    files = _file_list(paths_or_folder, recursive)
    if npartitions is not None:
        size = -(-len(files) // max(1, npartitions))
    elif partition_size is not None:
        size = partition_size
    else:
        size = partition_size_for(len(files), _worker_threads(client))
    size = max(1, size)
    parts = [files[i:i + size] for i in range(0, len(files), size)]
    if to_folder is not None:
        os.makedirs(to_folder, exist_ok=True)
        tasks = [dask.delayed(_write_partition)(part, options, jobs, os.fspath(to_folder), i)
                 for i, part in enumerate(parts)]
        written = dask.compute(*tasks, scheduler=client.get if client is not None else None)
        return [entry for part in written for entry in part]
    parts = parts or [[]]
    if not dataframe:
        return _records_bag(parts, options, jobs)
    columns = _frame_columns(options)
    names = [column.name for column in columns]  # the columns travel by name: their readers stay here
    return dask.dataframe.from_delayed([dask.delayed(_frame_partition)(part, options, jobs, names)
                                        for part in parts], meta=frames._build([], columns), verify_meta=False)
