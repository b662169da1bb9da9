#!/usr/bin/env python3
"""Runs the deep signatures over files no packer touched and lists every signature that fires.

    bench/deep-check.py --cli QUARNEL-CLI --deep-signs SIGNSDEEP.TXT [--labels LABELS.TSV]...
                        [--list PATHS.TXT]... [FOLDER...]

The clean files: the families of the labelled corpus that are plain compiler output or
installer stubs (bench/labelled-corpus.sh), and every PE file below the folders given (by
default Wine's modules, the MinGW-w64 runtime DLLs, NSIS's stubs and plug-ins, and the EFI
images Debian ships), and the files a --list names (one path a line). Each is scanned whole (--deep=file). Prints one line per signature that
fired: its line in the file, how many clean files it named, one of them, and the signature's text,
which is what signatures/deep-dropped.txt takes to drop it. With --chance it prints instead, for
every signature, how many chance matches a 16 MB section of 32-bit code would give it: the product
of its fixed bytes' frequencies in the code sections of the clean files (read with pefile), times
the section's places. Figures only: nothing here is a test.
"""
import argparse
import collections
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import pe_corpus  # noqa: E402

CLEAN_FAMILIES = {"gcc-mingw", "clang-mingw", "go", "rust", "dotnet", "msvc", "efi", "wine", "nsis", "inno", "delphi",
                  "ghc", "nim"}
DEFAULT_FOLDERS = [
    "/usr/lib/x86_64-linux-gnu/wine", "/usr/lib/i386-linux-gnu/wine", "/usr/lib/gcc/i686-w64-mingw32",
    "/usr/lib/gcc/x86_64-w64-mingw32", "/usr/i686-w64-mingw32/lib", "/usr/x86_64-w64-mingw32/lib",
    "/usr/share/nsis", "/usr/lib/systemd/boot/efi", "/usr/lib/shim", "/usr/lib/ipxe", "/usr/share/refind",
]


def print_chances(files, deep_signs, section=16 << 20):
    import re
    import pefile
    counts, total = collections.Counter(), 0
    for path in files:
        try:
            pe = pefile.PE(path, fast_load=True)
        except (pefile.PEFormatError, OSError):
            continue
        if pe.FILE_HEADER.Machine != 0x14C:
            continue
        for s in pe.sections:
            if s.Characteristics & 0x20000000:  # code
                data = s.get_data()[:4 << 20]
                counts.update(data)
                total += len(data)
    rows = []
    with open(deep_signs, "rb") as f:
        for number, line in enumerate(f.read().decode("latin-1").split("\n"), 1):
            m = re.match(r"\[(.*)=([0-9A-Fa-f:]+)\]", line.strip())
            if not m:
                continue
            pattern = m.group(2)
            fixed = [int(pattern[i:i + 2], 16) for i in range(0, len(pattern), 2) if pattern[i:i + 2] != "::"]
            chance = section
            for b in fixed:
                chance *= counts[b] / total
            rows.append((chance, len(fixed), number, line.strip()))
    print("%d MB of 32-bit code measured; chance matches in a 16 MB section:" % (total >> 20))
    for chance, fixed, number, text in sorted(rows, reverse=True):
        print("%10.3g  %2d fixed  %4d  %s" % (chance, fixed, number, text[:100]))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--deep-signs", required=True)
    parser.add_argument("--labels", action="append",
                        help="a labelled corpus (default: build/labelled-corpus/labels.tsv); may be given again")
    parser.add_argument("--list", action="append", default=[], help="a file of paths, one a line")
    parser.add_argument("--chance", action="store_true", help="print each signature's chance matches instead")
    parser.add_argument("folders", nargs="*", default=DEFAULT_FOLDERS)
    args = parser.parse_args()

    files = []
    labels = args.labels or [os.path.join(os.path.dirname(__file__), "..", "build", "labelled-corpus", "labels.tsv")]
    for labelled in labels:
        if not os.path.exists(labelled):
            continue
        with open(labelled) as f:
            next(f)
            for line in f:
                path, family = line.rstrip("\n").split("\t")[:2]
                if family in CLEAN_FAMILIES:
                    files.append(path)
    for listing in args.list:
        with open(listing) as f:
            files += [line.rstrip("\n") for line in f if line.strip()]
    files += [path for _, path in pe_corpus.find_pe_files([("clean", d) for d in args.folders if os.path.isdir(d)])]
    files = list(dict.fromkeys(files))

    if args.chance:
        return print_chances(files, args.deep_signs)
    command = [args.cli, "--json", "--deep=file", "--deep-signs", args.deep_signs, "--files-from", "-"]
    done = subprocess.run(command, input=("\n".join(files) + "\n").encode(), capture_output=True, check=False)
    fired = collections.defaultdict(list)
    for line in done.stdout.decode(errors="replace").splitlines():
        record = json.loads(line)
        match = ((record.get("deep") or {}).get("match")) if isinstance(record.get("deep"), dict) else None
        if match:
            fired[(match["line"], match["name"])].append(record["file"])
    with open(args.deep_signs, "rb") as f:
        lines = f.read().split(b"\n")
    print("%d clean files scanned whole; %d deep signatures fired" % (len(files), len(fired)))
    for (number, name), hits in sorted(fired.items(), key=lambda kv: -len(kv[1])):
        text = lines[number - 1].decode("latin-1").rstrip("\r") if 0 < number <= len(lines) else "?"
        print("%6d  %4d files  e.g. %s\n        %s" % (number, len(hits), hits[0], text))
    return 0


if __name__ == "__main__":
    sys.exit(main())
