#!/usr/bin/env python3
"""Runs the deep signatures over files no packer touched and lists every signature that fires.

    bench/deep-check.py --cli QUARNEL-CLI --deep-signs SIGNSDEEP.TXT [--labels LABELS.TSV] [FOLDER...]

The clean files: the families of the labelled corpus that are plain compiler output or
installer stubs (bench/labelled-corpus.sh), and every PE file below the folders given (by
default Wine's modules, the MinGW-w64 runtime DLLs, NSIS's stubs and plug-ins, and the EFI
images Debian ships). Each is scanned whole (--deep=file). Prints one line per signature that
fired: its line in the file, how many clean files it named, one of them, and the signature's text,
which is what signatures/deep-dropped.txt takes to drop it. Figures only: nothing here is a test.
"""
import argparse
import collections
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import pe_corpus  # noqa: E402

CLEAN_FAMILIES = {"gcc-mingw", "clang-mingw", "go", "rust", "dotnet", "msvc", "efi", "wine", "nsis"}
DEFAULT_FOLDERS = [
    "/usr/lib/x86_64-linux-gnu/wine", "/usr/lib/i386-linux-gnu/wine", "/usr/lib/gcc/i686-w64-mingw32",
    "/usr/lib/gcc/x86_64-w64-mingw32", "/usr/i686-w64-mingw32/lib", "/usr/x86_64-w64-mingw32/lib",
    "/usr/share/nsis", "/usr/lib/systemd/boot/efi", "/usr/lib/shim", "/usr/lib/ipxe", "/usr/share/refind",
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--deep-signs", required=True)
    parser.add_argument("--labels", default=os.path.join(os.path.dirname(__file__), "..", "build", "labelled-corpus",
                                                         "labels.tsv"))
    parser.add_argument("folders", nargs="*", default=DEFAULT_FOLDERS)
    args = parser.parse_args()

    files = []
    if os.path.exists(args.labels):
        with open(args.labels) as f:
            next(f)
            for line in f:
                path, family = line.rstrip("\n").split("\t")[:2]
                if family in CLEAN_FAMILIES:
                    files.append(path)
    files += [path for _, path in pe_corpus.find_pe_files([("clean", d) for d in args.folders if os.path.isdir(d)])]
    files = list(dict.fromkeys(files))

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
