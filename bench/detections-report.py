#!/usr/bin/env python3
"""Scores quarnel-cli's answer to "what made this file" against a labelled corpus.

    bench/detections-report.py --cli QUARNEL-CLI [--labels build/labelled-corpus/labels.tsv]
                               [--save FIGURES.json] [--before FIGURES.json] [--deep] [-v]

For each family of the labels (bench/labelled-corpus.sh writes them) it prints how many files
the entry-point identification names right, leaves Unknown or names wrong, the same for the
detections, how many are right by either, and how many detections carry the version the label
knows. "Wrong" counts any name of another family; on files no packer touched, a packer or
protector detection is wrong whatever its name. --before prints a saved run's figures beside.
Figures only: nothing here is a test.
"""
import argparse
import collections
import json
import os
import re
import subprocess
import sys

# What a right name looks like, per family. A name that matches none of its family's pattern is
# wrong, except the few that say nothing of the maker (kept in NEUTRAL).
FAMILIES = {
    "gcc-mingw": r"\bGCC\b|GNU C|MinGW|gfortran|GNU Fortran",
    "clang-mingw": r"clang|LLVM|\bLLD\b",
    "go": r"\bGo\b",
    "rust": r"\bRust\b",
    "dotnet": r"\.NET|\bCLR\b|Mono",
    "nsis": r"NSIS|Nullsoft",
    "msvc": r"Microsoft Visual C|MSVC|Visual Studio|Microsoft (Linker|Macro Assembler|Resource)",
    "efi": r"EFI|gnu-efi|GRUB|iPXE|GNU ld",
    "wine": r"Wine|\bGCC\b|MinGW",
    "upx": r"\bUPX\b",
    "aspack": r"ASPack",
    "fsg": r"\bFSG\b",
    "mew": r"\bMEW\b|\bMew\b",
    "pespin": r"PESpin",
    "petite": r"Petite",
    "upack": r"Upack",
    "wwpack": r"WWPack",
    "yc": r"yoda|\by[Cc]\b|y0da",
    "installshield": r"InstallShield",
    "delphi": r"Delphi|C\+\+Builder|Borland|Embarcadero",
    "inno": r"Inno Setup",
    "ghc": r"\bGHC\b|Haskell",
    "nim": r"\bNim\b",
    "zig": r"\bZig\b",
    "lld-link": r"\bLLD\b|LLVM|clang",
}
PACKED = {"upx", "aspack", "fsg", "mew", "pespin", "petite", "upack", "wwpack", "yc"}
# Detections that name no maker and so are neither right nor wrong for a family.
NEUTRAL = re.compile(r"^(EFI application|EFI boot service driver|EFI runtime driver|EFI ROM image)$|"
                     r"^(Microsoft Windows|Windows)$")
PACKER_KINDS = {"packer", "protector"}
# Entry-point names of a C runtime's start-up code (MinGW-w64's, Microsoft's) or of the linker
# alone: true of every program linked against that runtime or by that linker, so for a family
# built by another compiler on top of it (clang, Go with cgo, Rust, GHC, Nim) they are no answer,
# neither right nor wrong; nor is the name of the compiler of an installer's or a host's stub
# (Delphi's for Inno Setup, Visual C++'s for InstallShield and .NET's apphost).
MINGW_RUNTIME = r"^MinGW-w64 (i686|x86-64) (GUI|console|DLL)$"
MICROSOFT_RUNTIME = r"^Microsoft Visual C\+\+ [0-9.x]+( to [0-9.x]+)? runtime, |^Microsoft Linker, incremental"
RUNTIME_ONLY = {family: re.compile(pattern) for family, pattern in (
    ("clang-mingw", MINGW_RUNTIME), ("go", MINGW_RUNTIME), ("ghc", MINGW_RUNTIME), ("nim", MINGW_RUNTIME),
    ("rust", MINGW_RUNTIME + "|" + MICROSOFT_RUNTIME), ("inno", r"^Delphi x86 "),
    ("installshield", r"^Microsoft Visual C\+\+$"), ("dotnet", MICROSOFT_RUNTIME),
    ("zig", MICROSOFT_RUNTIME), ("lld-link", MICROSOFT_RUNTIME))}


def read_labels(path):
    rows = []
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            rows.append(dict(zip(header, line.rstrip("\n").split("\t"))))
    return rows


def run_cli(cli, paths, deep):
    listing = "\n".join(paths) + "\n"
    command = [cli, "--json", "--files-from", "-"]
    if deep:
        command.append("--deep")
    done = subprocess.run(command, input=listing.encode(), capture_output=True, check=False)
    results = {}
    for line in done.stdout.decode(errors="replace").splitlines():
        record = json.loads(line)
        results[record["file"]] = record
    return results


def detection_text(d):
    return "%s: %s%s" % (d.get("kind", "?"), d.get("name", "?"), " (%s)" % d["version"] if d.get("version") else "")


def score(family, version, record):
    pattern = re.compile(FAMILIES.get(family, "^$"))
    ident = record.get("identification") or "Unknown"
    if ident == "Unknown" or (family in RUNTIME_ONLY and RUNTIME_ONLY[family].search(ident)):
        ident_score = "none"
    else:
        ident_score = "right" if pattern.search(ident) else "wrong"

    detections = record.get("detections") or []
    named = [d for d in detections if not NEUTRAL.search(d.get("name", ""))]
    right = [d for d in named if pattern.search(d.get("name", ""))]
    foreign = [d for d in named if not pattern.search(d.get("name", ""))
               and (d.get("kind") in PACKER_KINDS or d.get("kind") in ("compiler", "installer", "sfx", "runtime"))]
    false_packer = family not in PACKED and family != "installshield" and any(
        d.get("kind") in PACKER_KINDS for d in detections)
    if false_packer or (foreign and not right):
        det_score = "wrong"
    elif right:
        det_score = "right"
    else:
        det_score = "none"

    version_score = None
    if version and version != "-":
        carried = [d.get("version", "") for d in right if d.get("version")]
        want = version.lstrip("v").lower()
        ok = any(c.lstrip("v").lower() == want or want.startswith(c.lstrip("v").lower() + ".")
                 or want.startswith(c.lstrip("v").lower() + "-")
                 or c.lstrip("v").lower().startswith(want + ".")
                 or want.replace("go", "") == c.lower().replace("go", "") for c in carried)
        version_score = "right" if ok else "missing"
    maker = record.get("maker")
    maker_score = "none" if not maker else "right" if pattern.search(maker) else "wrong"
    return ident_score, det_score, version_score, false_packer, maker_score


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--labels", default=os.path.join(os.path.dirname(__file__), "..", "build", "labelled-corpus",
                                                         "labels.tsv"))
    parser.add_argument("--save")
    parser.add_argument("--before")
    parser.add_argument("--deep", action="store_true", help="run quarnel-cli with --deep")
    parser.add_argument("-v", "--verbose", action="store_true", help="list every file not named right")
    args = parser.parse_args()

    rows = read_labels(args.labels)
    results = run_cli(args.cli, [r["path"] for r in rows], args.deep)
    table = collections.OrderedDict()
    total = collections.Counter()
    misses = []
    for r in rows:
        record = results.get(r["path"], {})
        ident, det, ver, false_packer, maker = score(r["family"], r["version"], record)
        c = table.setdefault(r["family"], collections.Counter())
        c["files"] += 1
        c["ident_" + ident] += 1
        c["det_" + det] += 1
        c["maker_" + maker] += 1
        either = ident == "right" or det == "right"
        c["either"] += either
        c["false_packer"] += false_packer
        if ver:
            c["versioned"] += 1
            c["version_right"] += ver == "right"
        if not either or ident == "wrong" or det == "wrong":
            misses.append((r["family"], r["path"], record.get("identification"),
                           [detection_text(d) for d in record.get("detections") or []]))
    for c in table.values():
        total.update(c)

    before = {}
    if args.before:
        with open(args.before) as f:
            before = json.load(f)

    def line(name, c, b):
        cells = [name, str(c["files"]),
                 "%d/%d/%d" % (c["ident_right"], c["ident_none"], c["ident_wrong"]),
                 "%d/%d/%d" % (c["det_right"], c["det_none"], c["det_wrong"]),
                 "%d/%d/%d" % (c["maker_right"], c["maker_none"], c["maker_wrong"]),
                 "%d (%d%%)" % (c["either"], round(100 * c["either"] / c["files"]) if c["files"] else 0),
                 "%d/%d" % (c["version_right"], c["versioned"]) if c["versioned"] else "-",
                 str(c["false_packer"])]
        if before:
            cells.append("%d/%d/%d | %d/%d/%d | %d" % (b.get("ident_right", 0), b.get("ident_none", 0),
                                                       b.get("ident_wrong", 0), b.get("det_right", 0),
                                                       b.get("det_none", 0), b.get("det_wrong", 0),
                                                       b.get("either", 0)) if b else "-")
        return cells

    head = ["family", "files", "ident r/n/w", "detect r/n/w", "maker r/n/w", "right by either", "versions",
            "false packer"]
    if before:
        head.append("before: ident | detect | either")
    lines = [head] + [line(k, c, before.get(k, {})) for k, c in table.items()]
    lines.append(line("all", total, before.get("all", {})))
    widths = [max(len(l[i]) for l in lines) for i in range(len(head))]
    for l in lines:
        print("  ".join(cell.ljust(w) for cell, w in zip(l, widths)).rstrip())
    if args.verbose:
        print()
        for family, path, ident, dets in misses:
            print("%s\t%s\t%s\t%s" % (family, path, ident, "; ".join(dets) or "-"))
    if args.save:
        figures = {k: dict(c) for k, c in table.items()}
        figures["all"] = dict(total)
        with open(args.save, "w") as f:
            json.dump(figures, f, indent=1, sort_keys=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
