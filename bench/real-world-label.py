#!/usr/bin/env python3
"""Labels PE files by evidence read with pefile, never by their names.

    bench/real-world-label.py FILES-DIR [--siblings SIBLINGS.tsv] > labels.tsv

Writes path, family, version (or -) and the evidence that decided, one file a line; files no rule
here can vouch for go to stderr as "unlabelled". The rules are this script's own, read with pefile
and plain byte searches, so that quarnel-cli is scored against a reader that shares none of its
code. SIBLINGS.tsv (written by bench/real-world-corpus.sh) holds, per package folder, the
"rustc version ..." text of the Linux build of the same release.
"""
import argparse
import os
import re
import struct
import sys

import pefile

RUST_COMMIT = re.compile(rb"rustc[/\\]([0-9a-f]{40})[/\\]")
RUST_PANIC = b"called `Option::unwrap()` on a `None` value"
RUST_LIBRARY = re.compile(rb"library[/\\](core|std|alloc)[/\\]src[/\\]|src[/\\]lib(core|std|alloc)[/\\]")
ALL_RUSTC = []  # every (version, short commit) the Linux builds say
GCC_MARK = re.compile(rb"GCC: \([^)]{1,60}\) (\d+(\.\d+)*)")
# The header of Go's pclntab: the magic of its release range, two zero bytes, the instruction
# quantum and the pointer size.
GO_PCLNTAB = re.compile(rb"[\xfb\xfa\xf0\xf1]\xff\xff\xff\x00\x00[\x01\x02\x04][\x04\x08]")
GO_RANGES = {0xFB: (12, 15), 0xFA: (16, 17), 0xF0: (18, 19), 0xF1: (20, 99)}
GO_TEXT = re.compile(rb"go1\.(\d+)(?:\.\d+)?(?=[^0-9.])")
# The panic messages of the safety checks Zig builds into a program; three distinct ones name it.
ZIG_PANICS = [b"attempt to use null value", b"attempt to unwrap error", b"cast causes pointer to be null",
              b"access of union field '", b"index out of bounds: index ", b"integer cast truncated bits",
              b"exact division produced remainder", b"for loop over objects with non-equal lengths"]
# The DOS program LLVM's LLD writes at 0x40, the NT headers right after it at 0x78.
LLD_DOS_PROGRAM = bytes.fromhex("0e1fba0e00b409cd21b8014ccd21") + b"This program cannot be run in DOS mode.$\0\0"
GHC_VERSION = re.compile(rb"(?:x86_64|i386|aarch64)-windows[-\\/]ghc-(\d+\.\d+\.\d+)")
# .NET's apphost: the signature of its bundle placeholder, and its "8.0.26 @Commit: ..." text in UTF-16.
DOTNET_HOST_SIGNATURE = bytes.fromhex("8b1202b96a612038727b930214d7a03213f5b9e6efae3318ee3b2dce24b36aae")
DOTNET_HOST_VERSION = re.compile(rb"((?:[0-9]\x00)(?:[0-9A-Za-z.\-]\x00)*) \x00@\x00C\x00o\x00m\x00m\x00i\x00t\x00:\x00")
# Delphi's RTL states its compiler's version (the CompilerVersion constant of each release).
DELPHI_COMPILER = re.compile(rb"Delphi for Win(?:32|64) compiler version ([0-9]+\.[0-9]) \(")
DELPHI_RELEASES = {"33.0": "10.3", "34.0": "10.4", "35.0": "11", "36.0": "12"}


def overlay_start(pe, size):
    end = 0
    for s in pe.sections:
        if s.SizeOfRawData:
            end = max(end, s.PointerToRawData + s.SizeOfRawData)
    return min(end, size)


def go_version(pe, data):
    """The version in Go's build information: inline since 1.18, behind pointers before."""
    magic = b"\xff Go buildinf:"
    at = data.find(magic)
    while at != -1 and at % 16:
        at = data.find(magic, at + 1)
    if at == -1:
        return None
    ptr_size, flags = data[at + 14], data[at + 15]
    if flags & 2:
        pos, length, shift = at + 32, 0, 0
        while True:
            b = data[pos]
            pos += 1
            length |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                break
        return data[pos:pos + length].decode("ascii", "replace")
    # Before 1.18: a pointer to the version's string header {pointer, length}.
    fmt = "<Q" if ptr_size == 8 else "<I"
    big = bool(flags & 1)
    if big:
        fmt = ">" + fmt[1:]
    base = pe.OPTIONAL_HEADER.ImageBase

    def read_ptr(va):
        off = pe.get_offset_from_rva(va - base)
        return struct.unpack_from(fmt, data, off)[0]

    try:
        header = struct.unpack_from(fmt, data, at + 16)[0]
        text = read_ptr(header)
        length = read_ptr(header + ptr_size)
        off = pe.get_offset_from_rva(text - base)
        return data[off:off + length].decode("ascii", "replace")
    except Exception:  # a pointer outside the image: no version
        return ""


def clr_version(pe, data):
    clr = pe.OPTIONAL_HEADER.DATA_DIRECTORY[14]
    if not clr.VirtualAddress:
        return None
    try:
        off = pe.get_offset_from_rva(clr.VirtualAddress)
        meta_rva = struct.unpack_from("<I", data, off + 8)[0]
        moff = pe.get_offset_from_rva(meta_rva)
        if data[moff:moff + 4] != b"BSJB":
            return ""
        length = struct.unpack_from("<I", data, moff + 12)[0]
        return data[moff + 16:moff + 16 + length].split(b"\0")[0].decode("ascii", "replace")
    except Exception:
        return ""


def rcdata_names(pe):
    names = set()
    for entry in getattr(getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None), "entries", []):
        if entry.id == 10 and hasattr(entry, "directory"):  # RT_RCDATA
            for e in entry.directory.entries:
                if e.name is not None:
                    names.add(str(e.name))
    return names


def rich_linker(pe):
    rich = pe.parse_rich_header()
    if not rich or not rich.get("values"):
        return None
    return rich


def label(path, rustc):
    with open(path, "rb") as f:
        data = f.read()
    pe = pefile.PE(data=data, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    over = overlay_start(pe, len(data))
    tail = data[over:]
    # Installers: their data in the overlay, found where their own loaders look.
    inno = tail.find(b"Inno Setup Setup Data (")
    if inno != -1:
        m = re.match(rb"Inno Setup Setup Data \(([0-9.]+)\)", tail[inno:inno + 64])
        return "inno", m.group(1).decode() if m else "-", "setup data's ID text in the overlay"
    for step in range(0, len(tail), 512):
        if tail[step + 4:step + 20] == b"\xef\xbe\xad\xdeNullsoftInst":
            m = re.search(rb"Nullsoft Install System v([0-9.]+)", data[max(0, over - 4096):over])
            return "nsis", m.group(1).decode() if m else "-", "NullsoftInst at overlay + %d" % step
    clr = clr_version(pe, data)
    if clr is not None:
        return "dotnet", clr or "-", "CLR header, metadata version %s" % (clr or "?")
    if DOTNET_HOST_SIGNATURE in data and rich_linker(pe):
        host = DOTNET_HOST_VERSION.search(data)
        return "dotnet", host.group(1).decode("utf-16-le") if host else "-", ".NET host's bundle signature%s" % (
            ", its version text" if host else "")
    go = go_version(pe, data)
    if go is not None:
        return "go", go or "-", "Go build information"
    pclntab = GO_PCLNTAB.search(data)
    if pclntab:
        low, high = GO_RANGES[data[pclntab.start()]]
        texts = {m.group(0).decode() for m in GO_TEXT.finditer(data) if low <= int(m.group(1)) <= high}
        if len(texts) == 1:
            return "go", texts.pop(), "pclntab of Go 1.%d-1.%d and the runtime's version text" % (low, high)
    # Before Rust: a Zig program may link a Rust library (bun links lol-html).
    zig = [t for t in ZIG_PANICS if t in data]
    if len(zig) >= 3:
        return "zig", "-", "%d of Zig's safety-check texts" % len(zig)
    commit = RUST_COMMIT.search(data)
    if commit or (RUST_PANIC in data and RUST_LIBRARY.search(data)):
        version = "-"
        evidence = "Rust's panic text and library paths"
        if commit:
            c = commit.group(1).decode()
            evidence = "rustc commit %s in a panic path" % c
            # The same release's Linux build first, then any other package's that names the commit.
            for said in ([rustc] if rustc else []) + sorted(set(ALL_RUSTC)):
                if c.startswith(said[1]):
                    version = said[0]
                    evidence += ", a Linux build's .comment says rustc %s (%s)" % said
                    break
        return "rust", version, evidence
    ghc = GHC_VERSION.search(data)
    if ghc or b"GHC RTS" in data or b"ghc-prim" in data:
        return "ghc", ghc.group(1).decode() if ghc else "-", "GHC's runtime texts"
    if b"fatal.nim" in data or b"NimMain" in data:
        return "nim", "-", "Nim's runtime texts"
    rc = rcdata_names(pe)
    if "DVCLAL" in rc or "PACKAGEINFO" in rc:
        evidence = "RCDATA %s" % ", ".join(sorted(rc & {"DVCLAL", "PACKAGEINFO"}))
        compiler = DELPHI_COMPILER.search(data)
        if compiler and compiler.group(1).decode() in DELPHI_RELEASES:
            return "delphi", DELPHI_RELEASES[compiler.group(1).decode()], evidence + ", %s" % compiler.group(0).decode()
        return "delphi", "-", evidence
    if rich_linker(pe):
        oh = pe.OPTIONAL_HEADER
        return "msvc", "%d.%02d" % (oh.MajorLinkerVersion, oh.MinorLinkerVersion), "Rich header"
    oh = pe.OPTIONAL_HEADER
    names = {s.Name.rstrip(b"\0") for s in pe.sections}
    if (oh.MajorLinkerVersion, oh.MinorLinkerVersion) == (14, 0) and b".buildid" in names and not GCC_MARK.search(data):
        return "clang-mingw", "-", "linker 14.0 without a Rich header and a .buildid section, as LLD writes for MinGW"
    lld = data[0x40:0x78] == LLD_DOS_PROGRAM and pe.DOS_HEADER.e_lfanew == 0x78
    if (oh.MajorLinkerVersion, oh.MinorLinkerVersion) == (14, 0) and lld and not GCC_MARK.search(data):
        return "lld-link", "-", "LLD's DOS program and linker 14.0 without a Rich header or GCC's marks"
    gcc = GCC_MARK.search(data)
    if gcc:
        return "gcc-mingw", gcc.group(1).decode(), "GCC's marks without a Rich header"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files")
    parser.add_argument("--siblings")
    args = parser.parse_args()
    siblings = {}
    if args.siblings and os.path.exists(args.siblings):
        with open(args.siblings) as f:
            for line in f:
                folder, text = line.rstrip("\n").split("\t")
                m = re.match(r"rustc version (\S+) \(([0-9a-f]+) ", text)
                if m:
                    siblings[folder] = (m.group(1), m.group(2))
                    ALL_RUSTC.append(siblings[folder])
    print("path\tfamily\tversion\torigin")
    for root, _, names in sorted(os.walk(args.files)):
        for name in sorted(names):
            path = os.path.join(root, name)
            folder = os.path.relpath(root, args.files).split(os.sep)[0]
            try:
                found = label(path, siblings.get(folder))
            except pefile.PEFormatError as e:
                print("unlabelled\t%s\t%s" % (path, e), file=sys.stderr)
                continue
            if not found:
                print("unlabelled\t%s" % path, file=sys.stderr)
                continue
            family, version, evidence = found
            print("%s\t%s\t%s\t%s: %s" % (path, family, version, folder, evidence))
    return 0


if __name__ == "__main__":
    sys.exit(main())
