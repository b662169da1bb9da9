#!/usr/bin/python3
"""The Debian files the corpus part compares, pinned in corpus.tsv (package, sha256, path) so
that every machine compares the same files.

    tests/differential/corpus.py --write    picks the files again from the installed packages
                                            (after a Debian update changed many of them)
"""

import argparse
import hashlib
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

MANIFEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus.tsv")

# Where the files come from and how many of each; a package named here is installed by
# tools/build/setup.sh (the Wine libraries come with wine64 and wine32:i386, the mingw-w64 runtime
# DLLs with the cross compilers). None: every PE file the package ships.
QUOTAS = [
    ("libwine:amd64", 80),
    ("libwine:i386", 80),
    ("nsis-common", 40),
    ("clamav-testfiles", None),
    ("systemd-boot-efi", None),
    ("gcc-mingw-w64-i686-posix-runtime", None),
    ("gcc-mingw-w64-x86-64-posix-runtime", None),
    ("mingw-w64-i686-dev", None),
    ("mingw-w64-x86-64-dev", None),
]
# The sanitizer build reads a few MB/s; larger files would make the run long for little gain.
MAX_SIZE = 4 << 20


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def installed(packages):
    """Which of the packages ("name" or "name:arch") are installed, in one dpkg-query."""
    run = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Architecture} ${Status}\\n"] + sorted(packages),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    found = set()
    for line in run.stdout.decode().splitlines():
        name, arch, status = line.split(" ", 2)
        if status == "install ok installed":
            found |= {name, name + ":" + arch}
    return found & set(packages)


def read_manifest(path=MANIFEST):
    """[(package, sha256, path, marks)] in the manifest's order; marks is a set of known
    peer failures on that exact file ("readpe-crash")."""
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) not in (3, 4) or len(fields[1]) != 64:
                raise SystemExit("%s:%d: expected package, sha256, path and marks separated by tabs" % (path, number))
            marks = frozenset(fields[3].split(",")) if len(fields) == 4 and fields[3] else frozenset()
            entries.append((fields[0], fields[1], fields[2], marks))
    return entries


def check_packages(entries):
    """Exits, naming them, when packages are missing: a file that is not there because its
    package is missing is not a Debian update."""
    wanted = {package for package, *_ in entries}
    missing = sorted(wanted - installed(wanted))
    if missing:
        raise SystemExit("diff_check: the corpus needs the Debian package(s) %s; install them "
                         "(bash tools/build/setup.sh installs all of them)" % ", ".join(missing))


def why_changed(entry, data):
    """Why a pinned file cannot be compared (a Debian update changed or dropped it), or None.
    `data` is the file's content, None when it is not there."""
    package, digest, _, _ = entry
    if data is None:
        return "no longer shipped by %s" % package
    if hashlib.sha256(data).hexdigest() != digest:
        return "changed by an update of %s" % package
    return None


def file_content(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def pinned_paths(program):
    """The pinned files that are still as pinned, and the manifest; ends `program` when fewer
    than half are (a Debian update changed them: run corpus.py --write)."""
    manifest = read_manifest()
    check_packages(manifest)
    paths = [entry[2] for entry in manifest if why_changed(entry, file_content(entry[2])) is None]
    if len(paths) * 2 < len(manifest):
        sys.exit("%s: only %d of the %d pinned files are as pinned; run corpus.py" % (program, len(paths),
                                                                                      len(manifest)))
    return paths, manifest


def package_pe_files(package):
    listing = subprocess.run(["dpkg", "-L", package], stdout=subprocess.PIPE, check=True).stdout.decode()
    found = []
    for path in listing.splitlines():
        if os.path.isfile(path) and not os.path.islink(path) and os.path.getsize(path) <= MAX_SIZE:
            with open(path, "rb") as f:
                if f.read(2) == b"MZ":
                    found.append(path)
    return found


def pick():
    """A spread of each package's PE files: ordered by a hash of the path, which mixes the
    folders and kinds of file, and cut to the package's quota."""
    from pev_peer import readpe_crashes

    missing = sorted({package for package, _ in QUOTAS} - installed({package for package, _ in QUOTAS}))
    if missing:
        raise SystemExit("corpus: %s not installed (bash tools/build/setup.sh)" % ", ".join(missing))
    entries = []
    for package, quota in QUOTAS:
        files = sorted(package_pe_files(package), key=lambda p: hashlib.sha1(p.encode()).hexdigest())[:quota]
        for path in sorted(files):
            marks = frozenset({"readpe-crash"} if readpe_crashes(path) else ())
            entries.append((package, sha256(path), path, marks))
    return entries


def write_manifest(entries, path=MANIFEST):
    with open(path, "w", encoding="utf-8") as f:
        f.write("# The Debian files the differential check compares: package, sha256, path and the known\n")
        f.write("# failures of a peer on that exact file (tab-separated). Written by corpus.py --write.\n")
        for package, digest, path, marks in entries:
            f.write("\t".join([package, digest, path] + ([",".join(sorted(marks))] if marks else [])) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--write", action="store_true", help="pick the files again and rewrite corpus.tsv")
    args = parser.parse_args()
    if args.write:
        entries = pick()
        write_manifest(entries)
        print("corpus: %d files written to %s" % (len(entries), MANIFEST))
    else:
        entries = read_manifest()
        check_packages(entries)
        changed = [(e[2], why_changed(e, file_content(e[2]))) for e in entries]
        for path, why in changed:
            if why:
                print("skipped %s: %s" % (path, why))
        print("corpus: %d files pinned, %d changed" % (len(entries), sum(1 for _, why in changed if why)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
