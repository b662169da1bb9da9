"""The real PE files a Debian machine holds, for the benchmarks that time reading many of them."""
import collections, os, time

# The batch benchmarks' folders: Wine's own libraries, MinGW-w64's runtime, NSIS's stubs and
# ClamAV's test files, each named by its group.
BATCH_SOURCES = [
    ("wine64", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"),
    ("wine32", "/usr/lib/i386-linux-gnu/wine/i386-windows"),
    ("mingw", "/usr/lib/gcc/i686-w64-mingw32"), ("mingw", "/usr/lib/gcc/x86_64-w64-mingw32"),
    ("mingw", "/usr/i686-w64-mingw32/lib"), ("mingw", "/usr/x86_64-w64-mingw32/lib"),
    ("nsis", "/usr/share/nsis"), ("clamav", "/usr/share/clamav-testfiles"),
]


def find_pe_files(sources):
    """Every PE file ("MZ" ... "PE\\0\\0") below the (group, folder) sources, once, by its real
    path, in the order of the sources and then of the sorted walk: a list of (group, path)."""
    seen, found = set(), []
    for group, top in sources:
        for d, _, names in sorted(os.walk(top)):
            for n in sorted(names):
                real = os.path.realpath(os.path.join(d, n))
                if real in seen or not os.path.isfile(real):
                    continue
                seen.add(real)
                with open(real, "rb") as f:
                    head = f.read(4096)
                lfanew = int.from_bytes(head[60:64], "little") if len(head) >= 64 else 0
                if head[:2] == b"MZ" and head[lfanew:lfanew + 4] == b"PE\0\0":
                    found.append((group, real))
    return found


def describe(found):
    count = collections.Counter(group for group, _ in found)
    return "%d PE files: %s" % (len(found), ", ".join("%s %d" % kv for kv in sorted(count.items())))


def warm(paths):
    """Reads each file whole, so that the timed runs find them in the page cache."""
    for path in paths:
        with open(path, "rb") as f:
            while f.read(1 << 20):
                pass


def warm_corpus(sources=BATCH_SOURCES):
    """The PE files below the sources, read once so that the timed runs find them in the page
    cache: (found, paths), found as find_pe_files gives it."""
    found = find_pe_files(sources)
    paths = [path for _, path in found]
    warm(paths)
    return found, paths


def timings(rounds, run):
    """The wall times of `rounds` calls of run(), and the last call's result."""
    times, result = [], None
    for _ in range(rounds):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
    return times, result
