#!/usr/bin/env python3
"""Writes the image fuzzer's seeds for the evidence readers of the detections into
src/core/fuzz/image-corpus: one small image per reader, each holding what the reader looks for
where it looks (built with python/quarnel/pebuild.py, no engine needed).

    python3 tools/fuzz/make-detection-seeds.py
"""
import os
import sys
import struct
import zlib

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
# The package's image builder, imported from its folder: importing the quarnel package would
# need its built engine.
sys.path.append(os.path.join(root, "python", "quarnel"))
import pebuild  # noqa: E402
Section = pebuild.Section
READ_ONLY = 0x40000040
out = os.path.join(root, "src", "core", "fuzz", "image-corpus")


def resources(rva, entries):
    """A resource tree at `rva`: entries of (type id, name (a number or a text), data), one
    language each; the tree, its names and data in 0x1000 bytes."""
    tree = bytearray(0x1000)
    types = sorted({t for t, _, _ in entries})
    struct.pack_into("<H", tree, 14, len(types))
    directory = 0x10 + 8 * len(types)
    names_at, leaves_at, data_at = 0x400, 0x600, 0x800
    for i, kind in enumerate(types):
        mine = [(n, d) for t, n, d in entries if t == kind]
        struct.pack_into("<II", tree, 0x10 + 8 * i, kind, 0x80000000 | directory)
        named = [e for e in mine if isinstance(e[0], str)]
        numbered = [e for e in mine if not isinstance(e[0], str)]
        struct.pack_into("<HH", tree, directory + 12, len(named), len(numbered))
        at = directory + 16
        directory += 16 + 8 * len(mine)
        for name, data in named + numbered:
            if isinstance(name, str):
                text = name.encode("utf-16-le")
                struct.pack_into("<H", tree, names_at, len(name))
                tree[names_at + 2:names_at + 2 + len(text)] = text
                key = 0x80000000 | names_at
                names_at += 4 + len(text)
            else:
                key = name
            struct.pack_into("<II", tree, at, key, 0x80000000 | directory)
            struct.pack_into("<HHII", tree, directory + 12, 0, 1, 0x409, leaves_at)
            directory += 24
            struct.pack_into("<II", tree, leaves_at, rva + data_at, len(data))
            tree[data_at:data_at + len(data)] = data
            leaves_at += 16
            data_at += (len(data) + 15) & ~15
            at += 8
    return bytes(tree)


def write(name, image):
    with open(os.path.join(out, name), "wb") as f:
        f.write(image)
    print("%s: %d bytes" % (name, len(image)))


panic = b"called `Option::unwrap()` on a `None` value"
commit = b"eeb90cda1969383f56a2637cbd3037bdf598841c"
# Rust linked by LLD for MSVC: the panic path with backslashes at the start of a large .rdata.
write("rust-msvc-paths.dll", pebuild.pe_image(linker_version=(14, 0), sections=[
    pebuild.TEXT, Section(b".rdata", 0x2000, 0x3000, READ_ONLY, panic + b"/rustc/" + commit +
                          b"\\library\\core\\src\\str\\mod.rs\0")]))
# GHC's runtime linked by GNU ld, no GCC marks.
write("ghc-runtime.exe", pebuild.pe_image(linker_version=(2, 37), sections=[
    pebuild.TEXT, Section(b".rdata", 0x2000, 0x3000, READ_ONLY,
                          b"x86_64-windows-ghc-9.2.5\\base\0[(\"GHC RTS\", \"YES\")\n,(\"GHC version\", \"9.2.5\")")]))
# Go without build information: the pclntab of Go 1.20 and later, the runtime's version.
write("go-pclntab.exe", pebuild.pe_image(linker_version=(3, 0), sections=[
    pebuild.TEXT, Section(b".rdata", 0x2000, 0x400, READ_ONLY,
                          b"\xf1\xff\xff\xff\0\0\x01\x08" + bytes(24) + b"go1.26.5\0")]))
# Go 1.16's build information: pointers to the version's string header.
data = bytearray(0x400)
data[0:16] = b"\xff Go buildinf:\x08\x00"
struct.pack_into("<Q", data, 16, 0x402100)
struct.pack_into("<QQ", data, 0x100, 0x402200, 8)
data[0x200:0x208] = b"go1.16.3"
write("go-old-buildinfo.exe", pebuild.pe_image(linker_version=(3, 0), sections=[
    pebuild.TEXT, Section(b".data", 0x2000, 0x400, pebuild.SCN_DATA_READ_WRITE, bytes(data))]))
# Delphi: Borland's linker, .itext, RCDATA DVCLAL and PACKAGEINFO (Delphi's producer flags, the
# runtime package it requires), the compiler's version text in .rdata.
write("delphi.exe", pebuild.pe_image(linker_version=(2, 25), directories={2: (0x3000, 0x1000)}, sections=[
    pebuild.TEXT, Section(b".itext", 0x2000, 0x200), Section(b".rsrc", 0x3000, 0x1000, READ_ONLY, resources(0x3000, [
        (10, "DVCLAL", bytes(16)), (10, "PACKAGEINFO", b"\0\0\0\x0c\x02\0\0\0\x11vcl280\0\x22rtl280\0" + bytes(4))])),
    Section(b".rdata", 0x4000, 0x200, READ_ONLY,
            bytes(36) + b"Embarcadero Delphi for Win32 compiler version 35.0 (28.0.48361.3236)\0")]))
# .NET's apphost made a single-file bundle: the placeholder's signature in .data with the bundle
# header's offset before it, the host's version in UTF-16 in .rdata, the header behind the image.
signature = bytes.fromhex("8b1202b96a612038727b930214d7a03213f5b9e6efae3318ee3b2dce24b36aae")
rich = b"DanS" + bytes(12) + struct.pack("<IIII", 0x01048568, 12, 0x01028568, 1) + b"Rich" + bytes(4)
host = pebuild.pe_image(linker_version=(14, 44), sections=[
    pebuild.TEXT, Section(b".data", 0x2000, 0x200, pebuild.SCN_DATA_READ_WRITE, bytes(0x118) + struct.pack("<Q", 0x800) + signature),
    Section(b".rdata", 0x3000, 0x200, READ_ONLY, "8.0.26 @Commit: ace9703c".encode("utf-16-le"))])
# Microsoft's linker: a Rich header (key 0) between the DOS header and the NT headers, moved to 0x80.
host = bytearray(host)
host[0x80:0x200] = host[0x40:0x1C0]
host[0x40:0x80] = rich.ljust(0x40, b"\0")
struct.pack_into("<I", host, 0x3C, 0x80)
write("dotnet-apphost.exe", bytes(host) + struct.pack("<III", 6, 0, 3))
# Nim's C compiled by GCC, linked by GNU ld: its system library's texts at the start of a .rdata
# larger than the end read alone, MinGW-w64 runtime text and GCC's mark at its end; the path of
# choosenim's toolchain.
rdata = bytearray(0x3000)
text = b"OverflowDefect\0sysFatal\0C:\\nim\\nim-1.6.10\\lib\\system\\fatal.nim\0"
rdata[0x100:0x100 + len(text)] = text
rdata[0x2F80:0x2F9C] = b"Mingw-w64 runtime failure:\n\0"
rdata[0x2FC0:0x2FD4] = b"GCC: (GNU) 12-posix\0"
write("nim-runtime.exe", pebuild.pe_image(linker_version=(2, 40), sections=[
    pebuild.TEXT, Section(b".rdata", 0x2000, 0x3000, READ_ONLY, bytes(rdata))]))
# Inno Setup 5.1.5 and later: the 44-byte loader table in RCDATA 11111, the setup data behind.
overlay_at = 0x1400  # the headers, .text and .rsrc before it
table = bytearray(b"rDlPtS\xcd\xe6\xd7\x7b\x0b\x2a" + bytes(32))
struct.pack_into("<I", table, 12, 1)
struct.pack_into("<I", table, 32, overlay_at)
struct.pack_into("<I", table, 36, overlay_at + 0x40)
struct.pack_into("<I", table, 40, zlib.crc32(bytes(table[:40])))
write("inno-loader-table.exe", pebuild.pe_image(linker_version=(2, 25), directories={2: (0x2000, 0x1000)}, sections=[
    pebuild.TEXT, Section(b".rsrc", 0x2000, 0x1000, READ_ONLY, resources(0x2000, [(10, 11111, bytes(table))]))],
    overlay=b"Inno Setup Setup Data (6.3.0)".ljust(0x40, b"\0")))
# NSIS's data 2,560 bytes into the overlay, at one of its loader's 512-byte steps.
nsis = struct.pack("<II", 0, 0xDEADBEEF) + b"NullsoftInst" + struct.pack("<II", 0xCF4, 0x1D3)
write("nsis-step.exe", pebuild.pe_image(linker_version=(2, 40), sections=[pebuild.TEXT],
                                        overlay=bytes(2560) + nsis))
# LLD for MinGW: linker 14.0, a .buildid section, no Rich header.
write("lld-buildid.dll", pebuild.pe_image(linker_version=(14, 0), sections=[
    pebuild.TEXT, Section(b".buildid", 0x2000, 0x200, READ_ONLY, b"\x02\0\0\0")]))
# Zig linked by lld-link: LLD's own DOS program at 0x40 with the NT headers moved after it to 0x78,
# linker 14.0, no Rich header; three of Zig's safety-check texts in .rdata.
zig_texts = b"attempt to use null value\0cast causes pointer to be null\0index out of bounds: index {d}, len {d}\0"
zig = bytearray(pebuild.pe_image(linker_version=(14, 0), sections=[
    pebuild.TEXT, Section(b".rdata", 0x2000, 0x200, READ_ONLY, zig_texts)]))
zig[0x78:0x1F8] = zig[0x40:0x1C0]
zig[0x40:0x78] = bytes.fromhex("0e1fba0e00b409cd21b8014ccd21") + b"This program cannot be run in DOS mode.$\0\0"
struct.pack_into("<I", zig, 0x3C, 0x78)
write("zig-lld-link.exe", bytes(zig))
