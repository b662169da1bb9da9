#!/usr/bin/python3
"""Differential check of `quarnel-cli --json` against independent PE readers.

Runs over the PE files that the machine's Debian packages ship (Wine's libraries and programs,
the mingw-w64 runtime DLLs, NSIS's installer stubs and plug-ins, and any other installed file
named .exe, .dll, .efi and the like) and over a dozen small images crafted here to hit the
edges of the entry-point rule. For each it compares every header value the program shows
(the 26 details values, the entry point, linker info and subsystem), every section row, the
entry-point section, its file offset and the first bytes there with what Python's pefile and
pev's readpe and rva2ofs read from the same file.

The program's entry-point rule, which the expected values follow: the entry point is taken
as signed 32-bit; a section holds it when VA <= EP <= VA + VirtualSize (the sum modulo 2^32,
both bounds inclusive); the last such section in table order wins; the file offset is
EP - VA + PointerToRawData modulo 2^32, or 0 when no section holds it. The section table
starts at e_lfanew + 24 + SizeOfOptionalHeader; only headers wholly inside the file are
listed. A 64-bit image (Magic 0x20B) shows its details from the 64-bit optional header:
ImageBase in 16 digits, BaseOfData empty.

Every difference must be one of the kinds in EXPLAINED, each recognised by a precise test;
anything else fails the run. The installed files are a deterministic sample (the same files
on every run of the same machine), capped so the run stays short against a sanitizer build.

    tools/diff-check.py --cli build/native/src/cli/quarnel-cli [--limit N] [--all] [-v]
"""

import argparse
import collections
import concurrent.futures
import glob
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

DEBIAN_PYTHON = "/usr/bin/python3"

try:
    import pefile
except ImportError:
    # Debian's python3-pefile lives in the system interpreter's path; a python3 earlier in
    # PATH (pyenv, a virtualenv) does not see it.
    if os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON) and os.path.exists(DEBIAN_PYTHON):
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON] + sys.argv)
    sys.exit("diff-check: Python's pefile is missing (Debian package python3-pefile; tools/setup.sh installs it)")

# The kinds of difference that are understood. Each is recognised by a precise test below,
# never by the field name alone.
EXPLAINED = {
    "readpe-name-7": "readpe 0.81 prints at most 7 characters of a section name",
    "readpe-failed": "readpe 0.81 crashed or printed no usable JSON; the file is still checked against pefile",
    "readpe-directories": "readpe lists only the NumberOfRvaAndSizes directories; we read all 16 slots of the layout",
    "readpe-sections-outside": "readpe lists section headers past the end of the file; we list only those wholly inside it",
    "pefile-directories": "pefile reads only the NumberOfRvaAndSizes directories; we read all 16 slots of the layout",
    "pefile-table-cut": "pefile refuses a section table that runs past the end of the file; checked again with the table padded",
    "pefile-sections-outside": "pefile lists section headers past the end of the file; we list only those wholly inside it",
    "pefile-headers-offset": "entry point in no section: pefile takes the RVA as the offset (the headers map 1:1); we show 0",
    "pefile-signed-entry": "we take the entry point as signed, so 0x80000000 and above lie in no section; pefile does not",
    "pefile-aligned-raw": "pefile rounds PointerToRawData (and VirtualAddress) as the loader does; we use them as stored",
    "pefile-other-section": "pefile picks the entry point's section as the loader does (exclusive end, raw size, "
                            "overlaps cut at the next section); ours is the last section with VA <= EP <= VA+VS",
    "rva2ofs-zero": "pev's rva2ofs refuses the RVA 0 (an entry point of 0: resource-only libraries) and prints nothing",
    "rva2ofs-failed": "pev's rva2ofs crashed or printed no offset; the file is still checked against pefile",
    "rva2ofs-identity": "pev's rva2ofs gives an RVA in none of its sections back unchanged; we show 0, or found the "
                        "section by our inclusive end",
    "rva2ofs-other-section": "pev's rva2ofs takes the first section with VA <= RVA < VA+VS (the raw size when VS is 0, "
                             "the RVA unsigned, a lone section always); ours is the last with VA <= EP <= VA+VS",
}

SUBSYSTEMS = {1: "Native", 2: "Win32 GUI", 3: "Win32 Console", 5: "OS/2 Console", 7: "POSIX Console"}
# Details-window directories: label, index in the data directory table.
DIRECTORIES = [("ExportTable", 0), ("ImportTable", 1), ("Resource", 2), ("TLSTable", 9), ("Debug", 6)]
READPE_DIRECTORIES = {
    "IMAGE_DIRECTORY_ENTRY_EXPORT": "ExportTable",
    "IMAGE_DIRECTORY_ENTRY_IMPORT": "ImportTable",
    "IMAGE_DIRECTORY_ENTRY_RESOURCE": "Resource",
    "IMAGE_DIRECTORY_ENTRY_TLS": "TLSTable",
    "IMAGE_DIRECTORY_ENTRY_DEBUG": "Debug",
}
U32 = 0xFFFFFFFF


def hex8(value):
    return "%08X" % (value & U32)


def latin1(raw):
    # The program's texts are 8-bit; its JSON carries each byte as the code point of that value.
    return raw.decode("latin-1")


# ---------------------------------------------------------------------------------------------
# The file set


# Where Debian installs PE files: Wine's libraries and programs, the mingw-w64 runtime DLLs, and
# NSIS's installer stubs and plug-ins (the stubs have no extension).
def candidate_roots():
    roots = ["/usr/lib/x86_64-linux-gnu/wine", "/usr/lib/i386-linux-gnu/wine"]
    roots += sorted(glob.glob("/usr/lib/gcc/*-w64-mingw32"))
    roots += sorted(glob.glob("/usr/*-w64-mingw32/lib"))
    roots += ["/usr/share/nsis"]
    return [r for r in roots if os.path.isdir(r)]


PE_NAME = re.compile(r"\.(exe|dll|efi|sys|ocx|cpl|drv|scr|acm|ax|tlb|mui)(\.signed)?$", re.IGNORECASE)


def dpkg_listed_pe_names():
    """Every installed file whose name says PE, EFI applications included."""
    names = []
    for listing in sorted(glob.glob("/var/lib/dpkg/info/*.list")):
        try:
            with open(listing, encoding="utf-8", errors="surrogateescape") as f:
                names += [line.rstrip("\n") for line in f if PE_NAME.search(line.rstrip("\n"))]
        except OSError:
            continue
    return names


def starts_with_mz(path):
    try:
        with open(path, "rb") as f:
            return f.read(2) == b"MZ"
    except OSError:
        return False


def group_of(path):
    if "/wine/" in path:
        return "wine-" + ("x86_64" if "x86_64-windows" in path else "i386" if "i386-windows" in path else "other")
    if "w64-mingw32" in path:
        return "mingw"
    if "/nsis/" in path:
        return "nsis"
    return "other"


def find_pe_files():
    """Every installed file that starts with "MZ", once, grouped by where it comes from."""
    seen = set()
    groups = collections.defaultdict(list)

    def add(path):
        if not os.path.isfile(path):
            return
        real = os.path.realpath(path)
        if real in seen:
            return
        seen.add(real)
        if starts_with_mz(real):
            groups[group_of(real)].append(real)

    for root in candidate_roots():
        for folder, _, files in os.walk(root):
            for name in files:
                add(os.path.join(folder, name))
    for path in dpkg_listed_pe_names():
        add(path)
    return groups


def sample(groups, limit, max_size):
    """A deterministic sample: each group in an order fixed by a hash of the path, taken in
    turns so that the small groups (mingw, NSIS, others) are all in and the big Wine groups share the
    rest. Files above max_size are left out (the sanitizer build reads a few MB/s)."""
    ordered = {}
    skipped = 0
    for name, paths in groups.items():
        keep = []
        for p in paths:
            if max_size and os.path.getsize(p) > max_size:
                skipped += 1
            else:
                keep.append(p)
        ordered[name] = sorted(keep, key=lambda p: hashlib.sha1(p.encode("utf-8", "surrogateescape")).hexdigest())
    chosen = []
    while len(chosen) < limit and any(ordered.values()):
        for name in sorted(ordered):
            if ordered[name] and len(chosen) < limit:
                chosen.append(ordered[name].pop(0))
    return sorted(chosen), skipped


# ---------------------------------------------------------------------------------------------
# Crafted images: installed files seldom reach the edges of the entry-point rule and the
# section table, so small images built here do.


def build_image(sections, entry_point, wide=False, optional_size=None, directories=16, layout_dirs=None,
                file_size=None):
    """A PE image: DOS header, NT headers at 0x40, section table behind the optional header,
    raw data zero-filled up to the last section's raw end (or cut to file_size)."""
    optional_size = optional_size if optional_size is not None else (240 if wide else 224)
    dirs = layout_dirs or {1: (0x2000, 0x28), 2: (0x3000, 0x10)}
    opt = bytearray(max(optional_size, 240 if wide else 224))
    struct.pack_into("<HBB", opt, 0, 0x20B if wide else 0x10B, 2, 25)
    struct.pack_into("<III", opt, 16, entry_point, 0x1000, 0x2000)  # EP, BaseOfCode, BaseOfData
    if wide:
        struct.pack_into("<Q", opt, 24, 0x140000000)
    else:
        struct.pack_into("<I", opt, 28, 0x400000)
    struct.pack_into("<II", opt, 32, 0x1000, 0x200)
    struct.pack_into("<III", opt, 56, 0x10000, 0x400, 0x1234)  # SizeOfImage, SizeOfHeaders, CheckSum
    struct.pack_into("<H", opt, 68, 3)
    base = 112 if wide else 96
    struct.pack_into("<I", opt, base - 4, directories)
    for index, (rva, size) in dirs.items():
        struct.pack_into("<II", opt, base + 8 * index, rva, size)
    opt = bytes(opt[:optional_size]) + bytes(max(0, optional_size - len(opt)))
    head = bytearray(0x40)
    head[0:2] = b"MZ"
    struct.pack_into("<I", head, 60, 0x40)
    coff = struct.pack("<4sHHIIIHH", b"PE\0\0", 0x8664 if wide else 0x14C, len(sections), 0x5F000000, 0, 0,
                       optional_size, 0x102)
    table = b""
    for name, va, vs, raw_ptr, raw_size in sections:
        table += struct.pack("<8sIIIIIIHHI", name, vs, va, raw_size, raw_ptr, 0, 0, 0, 0, 0x60000020)
    image = bytearray(bytes(head) + coff + opt + table)
    end = max([0x400] + [p + n for _, _, _, p, n in sections])
    image += bytes(max(0, end - len(image)))
    for k in range(0x400, len(image), 4):
        struct.pack_into("<I", image, k, k)  # every offset shows up in the first bytes
    return bytes(image[:file_size] if file_size is not None else image)


def crafted_images():
    """(file name, bytes, expected EP section, expected file offset, the explained kinds of
    difference the image must produce)."""
    text = (b".text", 0x1000, 0x200, 0x400, 0x200)
    data = (b".data", 0x2000, 0x100, 0x600, 0x200)
    return [
        ("plain.exe", build_image([text, data], 0x1010), ".text", 0x410, set()),
        # Both bounds are inclusive; pefile's end is exclusive.
        ("ep-at-section-end.exe", build_image([text, data], 0x1200), ".text", 0x600,
         {"pefile-other-section", "rva2ofs-identity"}),
        ("ep-in-headers.exe", build_image([text, data], 0x0100), "", 0, {"pefile-headers-offset", "rva2ofs-identity"}),
        # The loader maps the raw size when it exceeds the virtual size; we go by VirtualSize.
        ("ep-past-virtual-size.exe", build_image([(b".text", 0x1000, 0x80, 0x400, 0x200), data], 0x1100), "", 0,
         {"pefile-other-section", "rva2ofs-identity"}),
        ("ep-signed.exe", build_image([(b".high", 0x80000000, 0x2000, 0x400, 0x200)], 0x80000010), "", 0,
         {"pefile-signed-entry", "rva2ofs-other-section"}),
        ("unaligned-raw.exe", build_image([(b".text", 0x1000, 0x200, 0x410, 0x200), data], 0x1010), ".text", 0x420,
         {"pefile-aligned-raw"}),
        ("overlap-last-wins.exe", build_image([(b".inner", 0x1800, 0x100, 0x400, 0x200),
                                               (b".outer", 0x1000, 0x2000, 0x600, 0x200)], 0x1800), ".outer", 0xE00,
         {"pefile-other-section", "rva2ofs-other-section"}),
        ("eight-char-name.exe", build_image([(b".longest", 0x1000, 0x200, 0x400, 0x200)], 0x1010), ".longest", 0x410,
         {"readpe-name-7"}),
        ("few-directories.exe", build_image([text, data], 0x1010, directories=6,
                                            layout_dirs={0: (0, 0x10), 1: (0x2000, 0x28), 9: (0x2100, 0x18)}),
         ".text", 0x410, {"pefile-directories", "readpe-directories"}),
        ("long-optional-header.exe", build_image([text, data], 0x1010, optional_size=0x100), ".text", 0x410, set()),
        ("pe32plus.exe", build_image([text, data], 0x1010, wide=True), ".text", 0x410, set()),
        # "MZ" but no PE signature at e_lfanew: pefile refuses it, and the program shows no PE values.
        ("mz-without-pe.exe", b"MZ" + bytes(58) + struct.pack("<I", 0x40) + b"NE" + bytes(0x3BE), "", 0, set()),
        ("table-cut-short.exe", build_image([text, data, (b".rsrc", 0x3000, 0x100, 0x800, 0x200)], 0x1010,
                                            file_size=0x40 + 24 + 224 + 2 * 40 + 20), ".text", 0x410,
         {"pefile-table-cut", "pefile-sections-outside", "readpe-sections-outside"}),
    ]


# ---------------------------------------------------------------------------------------------
# The three readers


def run_ours(cli, paths, signs):
    """One JSON object per file, keyed by the path as given."""
    results = {}
    chunk = 200
    for i in range(0, len(paths), chunk):
        part = paths[i : i + chunk]
        run = subprocess.run([cli, "--json=texts", "--signs", signs] + part, stdout=subprocess.PIPE, check=False)
        if run.returncode not in (0, 1):
            raise SystemExit("diff-check: %s failed with status %d" % (cli, run.returncode))
        for line in run.stdout.decode("utf-8").splitlines():
            record = json.loads(line)
            results[record["file"]] = record
    return results


def run_pev(path):
    """readpe's JSON for the headers, directories and sections, and rva2ofs's offset for the
    entry point; None for either that fails."""

    def run(command):
        try:
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30, check=False)
        except subprocess.TimeoutExpired:
            return None
        return done.stdout.decode("latin-1") if done.returncode == 0 else None

    info = None
    text = run(["readpe", "-f", "json", "-H", "-d", "-S", path])
    if text is not None:
        try:
            info = json.loads(text, strict=False)
        except ValueError:
            pass
    offset = None
    with open(path, "rb") as f:
        head = f.read(4096)
    lfanew = struct.unpack_from("<I", head.ljust(64, b"\0"), 60)[0]
    with open(path, "rb") as f:
        f.seek(lfanew + 40)
        raw = f.read(4)
    if len(raw) == 4:
        text = run(["rva2ofs", "0x%x" % struct.unpack("<I", raw)[0], path])
        try:
            offset = int(text.split()[0], 16) if text else None
        except (ValueError, IndexError):
            pass
    return info, offset


def readpe_number(text):
    """readpe prints "0x1a2b", "17" or "0x2 (IMAGE_SUBSYSTEM_WINDOWS_GUI)"."""
    first = str(text).split()[0]
    return int(first, 16) if first.lower().startswith("0x") else int(first)


# ---------------------------------------------------------------------------------------------
# Expected values


def entry_by_our_rule(entry_point, sections):
    """The program's rule: EP signed 32-bit; a section holds it when VA <= EP <= VA+VS, the end
    taken modulo 2^32 and both bounds inclusive; the last such section in table order wins;
    file offset EP - VA + PointerToRawData modulo 2^32; none: empty name and offset 0."""
    signed = entry_point - (1 << 32) if entry_point & 0x80000000 else entry_point
    found = None
    for index, s in enumerate(sections):
        end = (s.VirtualAddress + s.Misc_VirtualSize) & U32
        if s.VirtualAddress <= signed <= end:
            found = index
    if found is None:
        return None, "", 0
    s = sections[found]
    return found, section_name(s), (entry_point - s.VirtualAddress + s.PointerToRawData) & U32


def section_name(section):
    raw = bytes(section.Name)[:8]
    return latin1(raw.split(b"\0", 1)[0])


def expected_details(pe, data):
    """The 26 details values from pefile's headers; directories pefile did not read come from
    the fixed layout position, which is what the program shows."""
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    wide = oh.Magic == 0x20B
    details = collections.OrderedDict()
    details["EntryPoint"] = hex8(oh.AddressOfEntryPoint)
    details["ImageBase"] = "%016X" % oh.ImageBase if wide else hex8(oh.ImageBase)
    details["SizeOfImage"] = hex8(oh.SizeOfImage)
    details["BaseOfCode"] = hex8(oh.BaseOfCode)
    details["BaseOfData"] = "" if wide else hex8(oh.BaseOfData)
    details["SectionAlignment"] = hex8(oh.SectionAlignment)
    details["FileAlignment"] = hex8(oh.FileAlignment)
    details["Magic"] = hex8(oh.Magic)
    details["SubSystem"] = hex8(oh.Subsystem)
    details["NumberOfSections"] = hex8(fh.NumberOfSections)
    details["TimeDateStamp"] = hex8(fh.TimeDateStamp)
    details["SizeOfHeaders"] = hex8(oh.SizeOfHeaders)
    details["Characteristics"] = hex8(fh.Characteristics)
    details["Checksum"] = hex8(oh.CheckSum)
    details["SizeOfOptionalHeader"] = hex8(fh.SizeOfOptionalHeader)
    details["NumOfRvaAndSizes"] = hex8(oh.NumberOfRvaAndSizes)
    from_layout = set()
    table = pe.DOS_HEADER.e_lfanew + 24 + (112 if wide else 96)
    sizes = {}
    for label, index in DIRECTORIES:
        if index < len(oh.DATA_DIRECTORY):
            rva, size = oh.DATA_DIRECTORY[index].VirtualAddress, oh.DATA_DIRECTORY[index].Size
        else:
            raw = data[table + 8 * index : table + 8 * index + 8].ljust(8, b"\0")
            rva, size = struct.unpack("<II", raw)
            from_layout.add(label)
        details[label + ".RVA"] = hex8(rva)
        sizes[label + ".SIZE"] = hex8(size)
    details.update(sizes)  # the window's field order: the five addresses, then the five sizes
    return details, from_layout


def sections_wholly_inside(pe, data):
    table = pe.DOS_HEADER.e_lfanew + 24 + pe.FILE_HEADER.SizeOfOptionalHeader
    inside = max(0, (len(data) - table) // 40) if table <= len(data) else 0
    return min(pe.FILE_HEADER.NumberOfSections, inside)


# ---------------------------------------------------------------------------------------------
# Comparison


class Tally:
    def __init__(self):
        self.values = 0
        self.explained = collections.Counter()
        self.unexplained = []
        self.notes = []

    def check(self, path, what, ours, theirs, reader):
        self.values += 1
        if ours != theirs:
            self.unexplained.append("%s: %s: ours %r, %s %r" % (path, what, ours, reader, theirs))
            return False
        return True

    def explain(self, path, kind, detail):
        self.explained[kind] += 1
        self.notes.append("%s: [%s] %s" % (path, kind, detail))


def parse_with_pefile(path, data, ours, tally):
    """pefile's reading of the image, or None (having checked that the program saw no PE image
    either) when pefile refuses the file."""
    try:
        return pefile.PE(data=data, fast_load=True)
    except pefile.PEFormatError as error:
        refusal = str(error)
    lfanew = struct.unpack_from("<I", data.ljust(64, b"\0"), 60)[0]
    nt = data[lfanew : lfanew + 24]
    if nt[:4] == b"PE\0\0" and len(nt) == 24:
        count, optional_size = struct.unpack_from("<H", nt, 6)[0], struct.unpack_from("<H", nt, 20)[0]
        table_end = lfanew + 24 + optional_size + 40 * count
        if table_end > len(data):
            try:
                pe = pefile.PE(data=data + bytes(table_end - len(data)), fast_load=True)
            except pefile.PEFormatError:
                pe = None
            if pe is not None:
                tally.explain(path, "pefile-table-cut", refusal)
                return pe
    # No PE image for pefile: then the program must not show PE values either (it analyses an
    # "MZ" file without a PE signature that way).
    tally.check(path, "PE values for a file pefile refuses (%s)" % refusal,
                "entrypoint" in ours or nt[:4] == b"PE\0\0", False, "pefile")
    return None


def loader_difference(pe, table, ep, index, loader_section, loader_offset):
    """Why pefile's offset for the entry point differs from ours, or None when no known reason
    applies. `table` is the section table in file order, `index` our section in it."""
    ours_section = table[index] if index is not None else None
    if ours_section is None and loader_section is None:
        return "pefile-headers-offset" if loader_offset in (ep, None) else None
    if ours_section is None and ep & 0x80000000:
        return "pefile-signed-entry"
    if loader_section is ours_section:
        s = ours_section
        adjusted = ep - s.get_VirtualAddress_adj() + s.get_PointerToRawData_adj()
        moved = s.get_PointerToRawData_adj() != s.PointerToRawData or s.get_VirtualAddress_adj() != s.VirtualAddress
        return "pefile-aligned-raw" if moved and loader_offset == adjusted else None
    at_end = ours_section is not None and ep == (ours_section.VirtualAddress + ours_section.Misc_VirtualSize) & U32
    overlapping = ours_section is not None and any(
        t is not ours_section
        and t.VirtualAddress < ours_section.VirtualAddress + ours_section.Misc_VirtualSize
        and ours_section.VirtualAddress < t.VirtualAddress + t.Misc_VirtualSize
        for t in table)
    raw_size = (loader_section is not None
                and loader_section.Misc_VirtualSize <= ep - loader_section.VirtualAddress < loader_section.SizeOfRawData)
    return "pefile-other-section" if at_end or overlapping or raw_size else None


def compare_with_pefile(path, data, ours, tally):
    pe = parse_with_pefile(path, data, ours, tally)
    if pe is None:
        return None

    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    ep = oh.AddressOfEntryPoint
    tally.check(path, "entrypoint", ours.get("entrypoint"), hex8(ep), "pefile")
    tally.check(path, "linker_info", ours.get("linker_info"), "%d.%d" % (oh.MajorLinkerVersion, oh.MinorLinkerVersion), "pefile")
    tally.check(path, "subsystem", ours.get("subsystem"), SUBSYSTEMS.get(oh.Subsystem, "Unknown"), "pefile")
    tally.check(path, "sections_label", ours.get("sections_label"), "Number of sections: %d" % fh.NumberOfSections, "pefile")

    details, from_layout = expected_details(pe, data)
    ours_details = ours.get("details", {})
    tally.check(path, "details keys", list(ours_details), list(details), "pefile")
    for key, value in details.items():
        tally.check(path, "details." + key, ours_details.get(key), value, "pefile")
    for label in sorted(from_layout):
        if details[label + ".RVA"] != "00000000" or details[label + ".SIZE"] != "00000000":
            tally.explain(path, "pefile-directories", "%s beyond NumberOfRvaAndSizes %d" % (label, oh.NumberOfRvaAndSizes))

    # pefile sorts its sections by address; the program lists them in table order.
    table = sorted(pe.sections, key=lambda s: s.get_file_offset())
    rows = ours.get("sections", [])
    present = sections_wholly_inside(pe, data)
    if len(table) > present:
        tally.explain(path, "pefile-sections-outside", "pefile %d headers, %d inside the file" % (len(table), present))
    tally.check(path, "section count", len(rows), min(present, len(table)), "pefile")
    for k, (row, s) in enumerate(zip(rows, table)):
        expected = [section_name(s), hex8(s.VirtualAddress), hex8(s.Misc_VirtualSize), hex8(s.PointerToRawData),
                    hex8(s.SizeOfRawData), hex8(s.Characteristics)]
        tally.check(path, "section %d" % k, row, expected, "pefile")

    # The entry point by the program's rule, worked out here over pefile's table.
    index, name, offset = entry_by_our_rule(ep, table[:present])
    tally.check(path, "ep_section", ours.get("ep_section"), name, "the rule over pefile's sections")
    tally.check(path, "file_offset", ours.get("file_offset"), hex8(offset), "the rule over pefile's sections")
    first = data[offset : offset + 4].ljust(4, b"\0")
    tally.check(path, "first_bytes", ours.get("first_bytes"), first.hex().upper(), "the file's bytes")

    # And pefile's own answer, the loader's view, which may differ only for known reasons.
    try:
        loader_offset = pe.get_offset_from_rva(ep)
    except pefile.PEFormatError:
        loader_offset = None
    tally.values += 1
    if loader_offset != offset:
        loader_section = pe.get_section_by_rva(ep)
        kind = loader_difference(pe, table[:present], ep, index, loader_section, loader_offset)
        detail = "EP %08X: pefile %s in %r, ours %08X in %r" % (
            ep, "none" if loader_offset is None else hex8(loader_offset),
            section_name(loader_section) if loader_section else "", offset, name)
        if kind:
            tally.explain(path, kind, detail)
        else:
            tally.unexplained.append("%s: entry-point file offset: %s" % (path, detail))
    return pe


def compare_with_readpe(path, ours, info, tally):
    if info is None:
        tally.explain(path, "readpe-failed", "no output")
        return
    try:
        coff = info["COFF/File header"]
        opt = info["Optional/Image header"]
    except (KeyError, TypeError):
        tally.explain(path, "readpe-failed", "no headers in its output")
        return
    wide = readpe_number(opt["Magic number"]) == 0x20B
    d = ours.get("details", {})
    pairs = [
        ("EntryPoint", opt.get("Entrypoint")),
        ("SizeOfImage", opt.get("Size of image")),
        ("BaseOfCode", opt.get("Address of .text section")),
        ("SectionAlignment", opt.get("Alignment of sections")),
        ("FileAlignment", opt.get("Alignment factor")),
        ("Magic", opt.get("Magic number")),
        ("SubSystem", opt.get("Subsystem required")),
        ("NumberOfSections", coff.get("Number of sections")),
        ("TimeDateStamp", coff.get("Date/time stamp")),
        ("SizeOfHeaders", opt.get("Size of headers")),
        ("Characteristics", coff.get("Characteristics")),
        ("Checksum", opt.get("Checksum")),
        ("SizeOfOptionalHeader", coff.get("Size of optional header")),
    ]
    for key, text in pairs:
        tally.check(path, "details." + key, d.get(key), None if text is None else hex8(readpe_number(text)), "readpe")
    image_base = readpe_number(opt.get("ImageBase"))
    tally.check(path, "details.ImageBase", d.get("ImageBase"), "%016X" % image_base if wide else hex8(image_base), "readpe")
    if not wide:
        tally.check(path, "details.BaseOfData", d.get("BaseOfData"), hex8(readpe_number(opt.get("Address of .data section"))), "readpe")
    tally.check(path, "entrypoint", ours.get("entrypoint"), hex8(readpe_number(opt.get("Entrypoint"))), "readpe")
    tally.check(path, "linker_info", ours.get("linker_info"), "%d.%d" % (
        readpe_number(opt.get("Linker major version")), readpe_number(opt.get("Linker minor version"))), "readpe")
    tally.check(path, "subsystem", ours.get("subsystem"), SUBSYSTEMS.get(readpe_number(opt.get("Subsystem required")), "Unknown"), "readpe")

    # readpe lists the NumberOfRvaAndSizes directories, leaving out those that are all zero.
    listed = {}
    for entry in info.get("Data directories", []):
        listed.update(entry)
    declared = int(d.get("NumOfRvaAndSizes", "0"), 16)
    for key, label in READPE_DIRECTORIES.items():
        ours_pair = (d.get(label + ".RVA"), d.get(label + ".SIZE"))
        if key in listed:
            size = int(listed[key].split("(")[1].split()[0])
            tally.check(path, "details.%s" % label, ours_pair, (hex8(readpe_number(listed[key])), hex8(size)), "readpe")
        elif dict(DIRECTORIES)[label] >= declared and ours_pair != ("00000000", "00000000"):
            tally.explain(path, "readpe-directories", "%s beyond NumberOfRvaAndSizes %d" % (label, declared))
        else:
            tally.check(path, "details.%s (not listed by readpe)" % label, ours_pair, ("00000000", "00000000"), "readpe")

    rows = ours.get("sections", [])
    theirs = info.get("Sections", [])
    count = int(d.get("NumberOfSections", "0"), 16)
    if len(theirs) > len(rows) and len(theirs) <= count:
        tally.explain(path, "readpe-sections-outside", "readpe %d headers, %d inside the file" % (len(theirs), len(rows)))
        theirs = theirs[: len(rows)]
    tally.check(path, "section count", len(rows), len(theirs), "readpe")
    for k, (row, s) in enumerate(zip(rows, theirs)):
        name = s.get("Name", "")
        if row[0] != name and len(row[0]) == 8 and row[0][:7] == name:
            tally.explain(path, "readpe-name-7", "%r shown as %r" % (row[0], name))
            name = row[0]
        expected = [name] + [hex8(readpe_number(s.get(field))) for field in (
            "Virtual Address", "Virtual Size", "Pointer To Raw Data", "Size Of Raw Data", "Characteristics")]
        tally.check(path, "section %d" % k, row, expected, "readpe")


def pev_rule(ep, table):
    """The offset rva2ofs gives, by its own rule, with the section it used."""
    for s in table:
        size = s.Misc_VirtualSize or s.SizeOfRawData
        if s.VirtualAddress <= ep < s.VirtualAddress + size:
            return ep - s.VirtualAddress + s.PointerToRawData, s
    if len(table) == 1:
        s = table[0]
        return (ep - s.VirtualAddress + s.PointerToRawData) & 0xFFFFFFFFFFFFFFFF, s
    return ep, None


def compare_with_rva2ofs(path, pe, ours, offset, tally):
    tally.values += 1
    ours_offset = int(ours.get("file_offset", "0"), 16)
    if offset is None:
        ep = pe.OPTIONAL_HEADER.AddressOfEntryPoint
        tally.explain(path, "rva2ofs-zero" if ep == 0 else "rva2ofs-failed", "EP %08X: no output" % ep)
        return
    if offset == ours_offset:
        return
    ep = pe.OPTIONAL_HEADER.AddressOfEntryPoint
    table = sorted(pe.sections, key=lambda s: s.get_file_offset())[: len(ours.get("sections", []))]
    expected, section = pev_rule(ep, table)
    detail = "EP %08X: rva2ofs %X in %r, ours %08X" % (ep, offset, section_name(section) if section else "", ours_offset)
    if offset != expected:
        tally.unexplained.append("%s: entry-point file offset, rva2ofs's own rule gives %X: %s" % (path, expected, detail))
    else:
        tally.explain(path, "rva2ofs-other-section" if section else "rva2ofs-identity", detail)


def compare(path, data, record, pev, tally):
    """Compares one file; returns its kind ("PE32", "PE32+") or None."""
    if record is None or "error" in record:
        tally.unexplained.append("%s: quarnel-cli gave %r" % (path, record))
        return None
    pe = compare_with_pefile(path, data, record, tally)
    if pe is None:
        return None
    readpe_info, rva2ofs_offset = pev
    compare_with_rva2ofs(path, pe, record, rva2ofs_offset, tally)
    try:
        compare_with_readpe(path, record, readpe_info, tally)
    except (KeyError, ValueError, TypeError, IndexError, AttributeError) as error:
        # Output readpe printed but not in its usual shape; what was compared before stands.
        tally.explain(path, "readpe-failed", "unexpected output: %r" % error)
    return "PE32+" if pe.OPTIONAL_HEADER.Magic == 0x20B else "PE32"


# ---------------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", required=True, help="the quarnel-cli to check")
    parser.add_argument("--limit", type=int, default=300, help="installed files in the sample (default 300)")
    parser.add_argument("--max-size", type=int, default=512 << 10, help="leave out files larger than this (default 512 KiB)")
    parser.add_argument("--all", action="store_true", help="every installed file, whatever its size")
    parser.add_argument("-v", "--verbose", action="store_true", help="list every explained difference")
    args = parser.parse_args()

    if not shutil.which("readpe") or not shutil.which("rva2ofs"):
        sys.exit("diff-check: pev's readpe or rva2ofs is missing (Debian package pev; tools/setup.sh installs it)")
    groups = find_pe_files()
    files, skipped = sample(groups, sys.maxsize, 0) if args.all else sample(groups, args.limit, args.max_size)
    if not files:
        sys.exit("diff-check: no installed PE files found (Wine and mingw-w64 ship them; tools/setup.sh installs both)")

    tally = Tally()
    kinds = collections.Counter()
    with tempfile.TemporaryDirectory() as scratch:
        signs = os.path.join(scratch, "Signs.txt")  # empty: the signature scan is not compared here
        open(signs, "wb").close()
        crafted = crafted_images()
        for name, image, *_ in crafted:
            with open(os.path.join(scratch, name), "wb") as f:
                f.write(image)
        crafted_paths = [os.path.join(scratch, name) for name, *_ in crafted]
        workers = max(1, min(2, os.cpu_count() or 1))
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            pev_runs = {p: pool.submit(run_pev, p) for p in crafted_paths + files}
            ours = run_ours(args.cli, crafted_paths + files, signs)

            # The crafted images must come out as built, and each must show exactly the
            # differences it was built for: that proves every explanation above is recognised
            # by what it claims, and on real data.
            for (name, image, ep_section, file_offset, expected_kinds), path in zip(crafted, crafted_paths):
                own = Tally()
                record = ours.get(path)
                compare(path, image, record, pev_runs[path].result(), own)
                own.check(name, "ep_section as built", (record or {}).get("ep_section"), ep_section, "the image")
                own.check(name, "file_offset as built", (record or {}).get("file_offset"), hex8(file_offset), "the image")
                if set(own.explained) != expected_kinds:
                    own.unexplained.append("%s: explained %s, built for %s" % (
                        name, sorted(own.explained), sorted(expected_kinds)))
                tally.values += own.values
                tally.explained.update(own.explained)
                tally.notes += [n.replace(scratch + "/", "crafted ") for n in own.notes]
                tally.unexplained += [u.replace(scratch + "/", "crafted ") for u in own.unexplained]

            for path in files:
                with open(path, "rb") as f:
                    data = f.read()
                kind = compare(path, data, ours.get(path), pev_runs[path].result(), tally)
                if kind:
                    kinds[kind] += 1

    # The comparison must be able to see a difference: a record with one changed section value
    # and a moved entry point has to be reported twice.
    probe = next((p for p in files if ours.get(p, {}).get("sections")), None)
    if probe is not None:
        altered = json.loads(json.dumps(ours[probe]))
        altered["sections"][0][1] = hex8(int(altered["sections"][0][1], 16) + 1)
        altered["file_offset"] = hex8(int(altered["file_offset"], 16) + 1)
        with open(probe, "rb") as f:
            data = f.read()
        canary = Tally()
        compare_with_pefile(probe, data, altered, canary)
        if len(canary.unexplained) < 2:
            tally.unexplained.append("the comparison missed a changed section value or file offset: %r" % canary.unexplained)

    if args.verbose:
        for note in tally.notes:
            print("explained " + note)
    for line in tally.unexplained:
        print("DIFFERENCE " + line)
    found = sum(len(v) for v in groups.values())
    print("diff-check: %d installed PE files found (%s); compared %d of them (%s; %d left out for size) and %d crafted images" % (
        found, ", ".join("%s %d" % kv for kv in sorted((g, len(v)) for g, v in groups.items())), len(files),
        ", ".join("%s %d" % kv for kv in sorted(kinds.items())), skipped, len(crafted)))
    print("diff-check: %d values compared; %d differences explained, %d unexplained" % (
        tally.values, sum(tally.explained.values()), len(tally.unexplained)))
    for kind, count in sorted(tally.explained.items()):
        print("  %5d %-24s %s" % (count, kind, EXPLAINED[kind]))
    return 1 if tally.unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
