#!/usr/bin/env bash
# Entry-point scanning against its floor: over one list of Debian's PE files (Wine's programs
# and DLLs of both architectures, the MinGW-w64 runtime, NSIS's stubs and plug-ins, the
# packed samples of clamav-testfiles), warm cache, the same run times
#
#   reader_bench read            open, headers, section table, 1,001 bytes at the entry point,
#                                close: two reads for most files (the first page, the entry point)
#   quarnel-cli -j 1 --json      with the default Signs.txt
#   quarnel-cli -j N --json      N = the machine's cores
#   quarnel-cli -j 1 --json --deep   the same with a deep scan of each entry point's section
#   quarnel-cli -j N --json --deep   and with N threads
#
# and prints files per second, wall-clock and CPU time and their ratios to the reader's
# (targets: -j 1 within 2 times the reader, -j N faster than -j 1, --deep within 3 times
# the same run without it, at -j 1 and at the default -j N; on a machine that other
# work keeps busy the CPU ratio is the steadier figure), quarnel-cli's peak memory with the
# default Signs.txt and with a
# 50,000-line one (target: under 100 MB), and whether the signature index names every file
# as the line scan does. Then the speed-up table: the default run, every group but the hashes,
# --hashes and --deep, each over its own repetition of the list, at -j 1, 2, 4, 8 and the
# machine's cores, beside the mode's floor over the same names at the same thread count:
#
#   default, every group but the hashes   reader_bench read: the headers and the entry point's
#                                         1,001 bytes (the groups read more: their floor here
#                                         is the same reader, so their ratio to it is large)
#   --hashes                              reader_bench whole: each file read whole and digested
#                                         by MD5, SHA-1 and SHA-256 through OpenSSL (not the
#                                         ssdeep, Authenticode and section digests it also takes)
#   --deep                                reader_bench section: the entry point's section read
#                                         whole after the headers
#
# (targets: every group but the hashes and --hashes at least 0.6 N times their -j 1 speed,
# every mode within 1.5 times its floor at the same N); the last column keeps each mode's
# ratio to reader_bench read. Runs alternate mode and floor, the thread counts in turn, so that
# a change in the machine's load falls on both; the load is printed before and after. Figures
# only: nothing here is a test.
#
#   bash bench/bench-reader.sh [ROUNDS] [TABLE_ROUNDS]     (TABLE_ROUNDS 0: no table)
#   QUARNEL_BENCH_CLI=OTHER/quarnel-cli bash bench/bench-reader.sh ...   another build's, same reader
#   QUARNEL_BENCH_BEFORE=OTHER/quarnel-cli bash bench/bench-reader.sh ... also another build's
#                                default run and deep run at -j 1 in the same rounds, in turn with
#                                this build's and the reader's: a change's before and after, one run
#   QUARNEL_BENCH_REPEAT=20 bash bench/bench-reader.sh ...  the first table over the list 20 times
#                                over: runs long enough that the start-up (some 2 ms) and the
#                                timer's grain weigh little
# Builds in the preset release (clang, Release, no sanitizers) and works in build/bench-reader.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/build/build-tree.sh
work=$root/build/bench-reader
rounds=${1:-7}
table_rounds=${2:-3}

command -v /usr/bin/time >/dev/null || { echo "bench: /usr/bin/time is missing; installing"; bash tools/build/setup.sh; }

echo "== building quarnel-cli and reader_bench (clang, Release)"
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target quarnel-cli reader_bench >/dev/null
cli=$(tree_file "$root/build/release" quarnel-cli)
# Another build's quarnel-cli (an earlier commit's, say) timed against the same reader.
cli=${QUARNEL_BENCH_CLI:-$cli}
reader=$(tree_file "$root/build/release" reader_bench)
signs=$(dirname "$cli")/Signs.txt
deep_signs=$(dirname "$cli")/SignsDeep.txt

mkdir -p "$work"
exec /usr/bin/python3 - "$cli" "$reader" "$signs" "$work" "$rounds" "$root" "$deep_signs" "$table_rounds" \
    "${QUARNEL_BENCH_BEFORE:-}" "${QUARNEL_BENCH_REPEAT:-1}" <<'PYTHON'
import collections, os, random, re, statistics, subprocess, sys, time

cli, reader, signs, work, rounds, root, deep_signs, table_rounds, before, repeat = sys.argv[1:]
rounds, table_rounds, repeat = int(rounds), int(table_rounds), int(repeat)
sys.path.insert(0, os.path.join(root, "bench"))
import pe_corpus  # noqa: E402
SOURCES = [
    ("wine64", "/usr/lib/x86_64-linux-gnu/wine"), ("wine32", "/usr/lib/i386-linux-gnu/wine"),
    ("wine", "/usr/lib/wine"),
    ("mingw", "/usr/lib/gcc/i686-w64-mingw32"), ("mingw", "/usr/lib/gcc/x86_64-w64-mingw32"),
    ("mingw", "/usr/i686-w64-mingw32/lib"), ("mingw", "/usr/x86_64-w64-mingw32/lib"),
    ("nsis", "/usr/share/nsis"), ("clamav", "/usr/share/clamav-testfiles"),
]

# The list: every PE file once, by its real path.
found, files = pe_corpus.warm_corpus(SOURCES)
listing = os.path.join(work, "files.txt")
with open(listing, "w") as f:
    f.write("".join(p + "\n" for p in files * repeat))
cores = os.cpu_count() or 1
print("== %s; %d cores; load average %.1f" % (pe_corpus.describe(found), cores, os.getloadavg()[0]))
if repeat > 1:
    print("== the first table over the list %d times over (%d names)" % (repeat, len(files) * repeat))

output = os.path.join(work, "out.jsonl")
commands = {
    "reader_bench read": [reader, "read", listing],
    "quarnel-cli -j 1 --json": [cli, "-j", "1", "--json", "--signs", signs, "--files-from", listing],
    "quarnel-cli -j %d --json" % cores: [cli, "-j", str(cores), "--json", "--signs", signs, "--files-from", listing],
}
if before:
    # Its own build's Signs.txt: the same lines when both come from one tree's signatures.
    commands["before: quarnel-cli -j 1 --json"] = [before, "-j", "1", "--json", "--signs",
                                                   os.path.join(os.path.dirname(before), "Signs.txt"),
                                                   "--files-from", listing]
names = list(commands)
to_file = "quarnel-cli -j 1 --json > file"
brief = "quarnel-cli -j 1 --brief"
deep = "quarnel-cli -j 1 --json --deep"
deep_many = "quarnel-cli -j %d --json --deep" % cores
extra = {to_file: (commands[names[1]], output),
         brief: ([cli, "-j", "1", "--brief", "--signs", signs, "--files-from", listing], os.devnull),
         deep: ([cli, "-j", "1", "--json", "--deep", "--deep-signs", deep_signs, "--signs", signs, "--files-from", listing],
                os.devnull),
         deep_many: ([cli, "-j", str(cores), "--json", "--deep", "--deep-signs", deep_signs, "--signs", signs,
                      "--files-from", listing], os.devnull)}

if before:
    # The other build's deep run too, with its own deep signatures (the same lines from one tree).
    extra["before: -j 1 --json --deep"] = ([before, "-j", "1", "--json", "--deep", "--deep-signs",
                                             os.path.join(os.path.dirname(before), "SignsDeep.txt"), "--signs",
                                             os.path.join(os.path.dirname(before), "Signs.txt"), "--files-from",
                                             listing], os.devnull)

def run(command, into=os.devnull):
    """Wall-clock and CPU (user + system) seconds of one run."""
    with open(into, "wb") as out:
        start = time.monotonic()
        child = subprocess.Popen(command, stdout=out, stderr=subprocess.DEVNULL)
        _, _, usage = os.wait4(child.pid, 0)
        return time.monotonic() - start, usage.ru_utime + usage.ru_stime

# Rounds of all in turn, the order rotating, so a change in the machine's load falls on all.
# The output goes to /dev/null, as the reader's bytes go nowhere; two more runs show what
# storing the JSON in a file costs, and what the one-line form costs instead of JSON.
wall, cpu = collections.defaultdict(list), collections.defaultdict(list)
for r in range(rounds):
    for name in names[r % len(names):] + names[:r % len(names)]:
        w, c = run(commands[name])
        wall[name].append(w)
        cpu[name].append(c)
    for name, (command, into) in extra.items():
        w, c = run(command, into)
        wall[name].append(w)
        cpu[name].append(c)
print()
print("median of %d rounds; load average now %.1f" % (rounds, os.getloadavg()[0]))
print("%-31s %8s %9s %7s %9s %7s" % ("", "wall s", "files/s", "ratio", "CPU s", "ratio"))
base_wall, base_cpu = statistics.median(wall[names[0]]), statistics.median(cpu[names[0]])
for name in names + list(extra):
    w, c = statistics.median(wall[name]), statistics.median(cpu[name])
    print("%-31s %8.3f %9.0f %6.2fx %9.3f %6.2fx" % (name, w, len(files) * repeat / w, w / base_wall, c, c / base_cpu))
one, many = statistics.median(wall[names[1]]), statistics.median(wall[names[2]])
one_cpu = statistics.median(cpu[names[1]])
print("target -j 1 within 2x the reader: %s (wall %.2fx, CPU %.2fx)" % (
    "met" if one <= 2 * base_wall else "NOT met", one / base_wall, one_cpu / base_cpu))
print("target -j %d faster than -j 1: %s (%.2f times as fast; CPU %.2fx of -j 1)" % (
    cores, "met" if many < one else "NOT met", one / many, statistics.median(cpu[names[2]]) / one_cpu))
deep_wall, deep_cpu = statistics.median(wall[deep]), statistics.median(cpu[deep])
print("target --deep (the entry point's section) within 3x -j 1 --json: %s (wall %.2fx, CPU %.2fx)" % (
    "met" if deep_wall <= 3 * one else "NOT met", deep_wall / one, deep_cpu / one_cpu))
deep_many_wall = statistics.median(wall[deep_many])
print("target --deep within 3x the same run without it at -j %d: %s (wall %.2fx)" % (
    cores, "met" if deep_many_wall <= 3 * many else "NOT met", deep_many_wall / many))

def peak(arguments):
    done = subprocess.run(["/usr/bin/time", "-v", cli] + arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return int(re.search(rb"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1)) / 1024

# A 50,000-line signature file: the default lines, then copies of them with one digit changed.
lines = [l for l in open(signs, "rb").read().split(b"\n") if l.startswith(b"[") and l.rstrip(b"\r").endswith(b"]")]
generator = random.Random(50000)
big = []
while len(big) < 50000:
    line = lines[len(big) % len(lines)].rstrip(b"\r")
    if len(big) >= len(lines):
        name, pattern = line[1:-1].rsplit(b"=", 1)
        digits = [i for i, c in enumerate(pattern) if c != ord(":")]
        if digits:
            i = generator.choice(digits)
            pattern = pattern[:i] + bytes([generator.choice([c for c in b"0123456789ABCDEF" if c != pattern[i]])]) + pattern[i + 1:]
        line = b"[" + name + b" copy %d=" % len(big) + pattern + b"]"
    big.append(line)
big_path = os.path.join(work, "Signs-50000.txt")
with open(big_path, "wb") as f:
    f.write(b"\r\n".join(big) + b"\r\n")
print()
print("peak memory of quarnel-cli -j %d --json over the list (maximum resident set size):" % cores)
print("  default Signs.txt (%d lines): %.1f MB" % (len(lines), peak(["-j", str(cores), "--json", "--signs", signs] + files)))
print("  50,000 lines (%.1f MB):        %.1f MB" % (os.path.getsize(big_path) / 1e6, peak(["-j", str(cores), "--json", "--signs", big_path] + files)))
for path in (signs, big_path):
    print("  " + subprocess.run([reader, "index", path], capture_output=True, text=True).stdout.strip())

# The benchmark's files and the differential check's corpus, each once.
corpus = os.path.join(root, "tests", "differential", "corpus.tsv")
checked = set(files)
if os.path.exists(corpus):
    for line in open(corpus):
        fields = line.rstrip("\n").split("\t")
        if not line.startswith("#") and len(fields) >= 3 and os.path.isfile(fields[2]):
            checked.add(os.path.realpath(fields[2]))
checked_list = os.path.join(work, "checked.txt")
with open(checked_list, "w") as f:
    f.write("".join(p + "\n" for p in sorted(checked)))
print()
print("index against line scan, default Signs.txt, the benchmark's files and the differential check's corpus:")
done = subprocess.run([reader, "compare", signs, checked_list], capture_output=True, text=True)
print("  " + done.stdout.strip().replace("\n", "\n  "))

if table_rounds == 0:
    sys.exit(0)
# The speed-up table. Each mode goes over the list repeated, so that a run at every core still
# lasts long enough to time; --hashes reads every byte (1.4 GB a pass), so once.
counts = sorted({1, 2, 4, 8, cores})
groups = ["--imports", "--exports", "--resources", "--version-info", "--debug-directory", "--tls", "--clr",
          "--rich", "--load-config", "--signature"]
modes = [  # name, the list's repetitions, arguments, the floor (reader_bench's mode)
    ("default", 100, ["--json"], "read"),
    ("every group but the hashes", 20, ["--json"] + groups, "read"),
    ("--hashes", 1, ["--json", "--hashes"], "whole"),
    ("--deep", 20, ["--json", "--deep", "--deep-signs", deep_signs], "section"),
]
print()
print("== speed-up: %d cores; load average %.1f before the table" % (cores, os.getloadavg()[0]))
table_wall, table_cpu = collections.defaultdict(list), collections.defaultdict(list)
# Each run of a floor other than read is followed by one of read over the same names (the
# last column): a mode's ratio to the entry-point reader, as this table gave it before.
for mode, repeat, arguments, floor_mode in modes:
    names = os.path.join(work, "names-%d.txt" % repeat)
    if not os.path.exists(names):
        with open(names, "w") as f:
            f.write("".join(p + "\n" for p in files * repeat))
    kinds = ("cli", "floor") + (("reader",) if floor_mode != "read" else ())
    for r in range(table_rounds):
        for n in (counts if r % 2 == 0 else counts[::-1]):
            for kind in (kinds if r % 2 == 0 else kinds[::-1]):
                command = ([cli, "-j", str(n), "--signs", signs] + arguments + ["--files-from", names]
                           if kind == "cli" else [reader, floor_mode if kind == "floor" else "read", names, str(n)])
                w, c = run(command)
                table_wall[(mode, kind, n)].append(w)
                table_cpu[(mode, kind, n)].append(c)
                if kind == "floor" and floor_mode == "read":
                    table_wall[(mode, "reader", n)].append(w)
print("median of %d rounds; load average now %.1f" % (table_rounds, os.getloadavg()[0]))
print("%-27s %8s %3s %9s %10s %8s %6s %-8s %8s %8s %9s" % (
    "mode", "names", "-j", "wall s", "files/s", "speed-up", "0.6 N", "floor", "floor s", "to floor", "to read"))
verdicts = []
for mode, repeat, _, floor_mode in modes:
    one = statistics.median(table_wall[(mode, "cli", 1)])
    for n in counts:
        w = statistics.median(table_wall[(mode, "cli", n)])
        floor = statistics.median(table_wall[(mode, "floor", n)])
        read = statistics.median(table_wall[(mode, "reader", n)])
        print("%-27s %8d %3d %9.3f %10.0f %7.2fx %5.1fx %-8s %8.3f %7.2fx %8.2fx" % (
            mode, len(files) * repeat, n, w, len(files) * repeat / w, one / w, 0.6 * n, floor_mode, floor, w / floor,
            w / read))
        if n > 1 and mode in ("every group but the hashes", "--hashes"):
            verdicts.append("%s -j %d at least 0.6 N: %s (%.2fx of %.1fx)" % (
                mode, n, "met" if one / w >= 0.6 * n else "NOT met", one / w, 0.6 * n))
        verdicts.append("%s -j %d within 1.5x its floor (reader_bench %s): %s (%.2fx)" % (
            mode, n, floor_mode, "met" if w <= 1.5 * floor else "NOT met", w / floor))
    print("%-27s CPU at -j %d: %.2f s, at -j 1: %.2f s; the floor's: %.2f s, %.2f s" % (
        "", cores, statistics.median(table_cpu[(mode, "cli", cores)]), statistics.median(table_cpu[(mode, "cli", 1)]),
        statistics.median(table_cpu[(mode, "floor", cores)]), statistics.median(table_cpu[(mode, "floor", 1)])))
one_plain = statistics.median(table_wall[("default", "cli", 1)])
one_deep = statistics.median(table_wall[("--deep", "cli", 1)])
print()
for line in verdicts:
    print("target " + line)
print("target default -j 1 within 1.5x the reader: %s (%.2fx)" % (
    "met" if one_plain <= 1.5 * statistics.median(table_wall[("default", "reader", 1)]) else "NOT met",
    one_plain / statistics.median(table_wall[("default", "reader", 1)])))
print("target --deep within 2x the plain run at -j 1 (per name): %s (%.2fx)" % (
    "met" if one_deep / 20 <= 2 * one_plain / 100 else "NOT met", (one_deep / 20) / (one_plain / 100)))
PYTHON
