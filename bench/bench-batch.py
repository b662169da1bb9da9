#!/usr/bin/env python3
"""The batch benchmark's measurements and comparison (bench/bench-batch.sh builds the programs
and calls this): quarnel-cli, pepack and YARA over one folder of real PE files.

    bench-batch.py CLI IMPORTER IMPORTED-SIGNS DATABASE WORK-FOLDER
"""
import collections, json, os, re, shutil, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_corpus  # noqa: E402

cli, importer, imported, database, work = sys.argv[1:]


def safe_names(raw_names):
    """pepack prints the database's own names; ours are made safe for the signature format.
    The importer itself says what each becomes: one entry per name, with the name's index as
    its pattern. A name the importer drops maps to None."""
    raw_names = sorted(set(raw_names))
    names = os.path.join(work, "pepack-names.txt")
    with open(names, "wb") as f:
        for i, name in enumerate(raw_names):
            f.write(b"[%s]\nsignature = %08X\nep_only = true\n" % (name, i))
    lines, deep = os.path.join(work, "pepack-names-signs.txt"), os.path.join(work, "pepack-names-deep.txt")
    subprocess.run([importer, names, "--output", lines, "--deep-output", deep], check=True, stderr=subprocess.DEVNULL)
    safe = dict.fromkeys(raw_names)
    for line in open(lines, "rb").read().splitlines():
        name, index = line[1:-1].rsplit(b"=", 1)
        safe[raw_names[int(index, 16)]] = name
    return safe


# The folder: one link per PE file, named after its source.
folder = os.path.join(work, "files")
shutil.rmtree(folder, ignore_errors=True)
os.makedirs(folder)
found = pe_corpus.find_pe_files(pe_corpus.BATCH_SOURCES)
for i, (group, real) in enumerate(found, 1):
    os.symlink(real, os.path.join(folder, "%s-%05d-%s" % (group, i, os.path.basename(real))))
files = sorted(os.path.join(folder, n) for n in os.listdir(folder))
pe_corpus.warm(files)
print("== " + pe_corpus.describe(found))

# The imported signatures as YARA rules, in the same order.
lines = [l for l in open(imported, "rb").read().split(b"\n") if l.startswith(b"[")]
rules, names = [], {}
for i, line in enumerate(lines):
    name, pattern = line[1:-1].rsplit(b"=", 1)
    pattern = pattern.decode().replace(":", "?")
    names["s%04d" % i] = name
    rules.append("rule s%04d {\n strings:\n  $sig = { %s }\n condition:\n  $sig at pe.entry_point\n}\n" % (
        i, " ".join(pattern[k:k + 2] for k in range(0, len(pattern), 2))))
source = os.path.join(work, "signs.yar")
with open(source, "w") as f:
    f.write('import "pe"\n' + "".join(rules))
compiled = subprocess.run(["yarac", source, os.path.join(work, "signs.yarc")], capture_output=True, text=True)
if compiled.returncode != 0:
    sys.exit("bench: yarac failed: " + compiled.stderr)
print("== %d signatures, the same as %d YARA rules" % (len(lines), len(rules)))
cores = os.cpu_count() or 1

def timed(command, **kwargs):
    start = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    return time.monotonic() - start, done

# quarnel-cli, under /usr/bin/time -v for its peak memory.
seconds_ours, run = timed(["/usr/bin/time", "-v", cli, "-r", "--json", "--signs", imported, folder])
peak_kb = int(re.search(rb"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))
ours = {}
for line in run.stdout.decode("utf-8").splitlines():
    record = json.loads(line)
    name = record.get("information", "Unknown")
    ours[record["file"]] = None if name == "Unknown" else name.encode("latin-1")

# pepack, one process per file.
printed, start = {}, time.monotonic()
for path in files:
    done = subprocess.run(["pepack", "-d", database, path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    m = re.match(rb"packer:\s+(.*?)\s*$", done.stdout)
    found = m.group(1) if m else None
    printed[path] = None if found in (None, b"no packer found") else found
seconds_pepack = time.monotonic() - start
safe = safe_names(name for name in printed.values() if name is not None)
theirs = {path: None if name is None else safe[name] for path, name in printed.items()}

# YARA over the folder, every core; the first rule in file order stands for the name.
seconds_yara, run = timed(["yara", "-C", "-r", "-p", str(cores), os.path.join(work, "signs.yarc"), folder])
first = {}
for line in run.stdout.decode("latin-1").splitlines():
    rule, path = line.split(" ", 1)
    if path not in first or rule < first[path]:
        first[path] = rule
yara = {p: names[first[p]] if p in first else None for p in files}

print()
print("%-22s %8s %10s %10s" % ("tool", "seconds", "files/s", "vs ours"))
for tool, seconds in (("quarnel-cli -r --json", seconds_ours), ("pepack (per file)", seconds_pepack),
                      ("yara -r -p %d" % cores, seconds_yara)):
    print("%-22s %8.2f %10.0f %9.1fx" % (tool, seconds, len(files) / seconds, seconds / seconds_ours if tool[0] != "q" else 1.0))
print("quarnel-cli peak memory: %.1f MB (maximum resident set size)" % (peak_kb / 1024))
print("speed-up: %.1f times pepack, %.1f times yara" % (seconds_pepack / seconds_ours, seconds_yara / seconds_ours))

print()
named = lambda d: sum(1 for p in files if d.get(p))
same = lambda a, b: sum(1 for p in files if a.get(p) == b.get(p))
print("files named: quarnel-cli %d, pepack %d, yara %d (of %d)" % (named(ours), named(theirs), named(yara), len(files)))
print("same name (or both none): quarnel-cli/pepack %d, quarnel-cli/yara %d, pepack/yara %d" % (
    same(ours, theirs), same(ours, yara), same(theirs, yara)))
against = [p for p in files if theirs.get(p) == yara.get(p) and ours.get(p) != theirs.get(p)]
print("files where pepack and yara agree and quarnel-cli differs: %d" % len(against))
for p in against:
    print("  %s: ours %r, theirs %r" % (os.path.basename(p), ours.get(p), theirs.get(p)))
diffs = collections.Counter()
for p in files:
    if ours.get(p) != theirs.get(p) or ours.get(p) != yara.get(p):
        diffs[(ours.get(p), theirs.get(p), yara.get(p))] += 1
print("every difference, by kind (files: quarnel-cli | pepack | yara):")
for (a, b, c), n in diffs.most_common():
    print("  %4d  %s | %s | %s" % (n, a, b, c))
