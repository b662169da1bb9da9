"""What every reader's answer is turned into, the program's entry-point rule, and the tally of
compared values and differences."""

import collections
import dataclasses
import struct

U32 = 0xFFFFFFFF

# The known differences, each recognised by a precise test in its peer's module, never by the
# field name alone. Anything else is a failure.
EXPLAINED = {
    # pefile (pefile_peer.py)
    "pefile-directories": "pefile reads only the NumberOfRvaAndSizes directories; we read all 16 slots of the layout",
    "pefile-table-cut": "pefile refuses a section table that runs past the end of the file; read again padded",
    "pefile-sections-outside": "pefile lists section headers past the end of the file; we list only those "
                               "wholly inside it",
    "pefile-headers-offset": "entry point in no section: pefile takes the RVA as the offset (the headers map "
                             "1:1); we show 0",
    "pefile-signed-entry": "we take the entry point as signed, so 0x80000000 and above lie in no section; "
                           "pefile does not",
    "pefile-aligned-raw": "pefile rounds PointerToRawData (and VirtualAddress) as the loader does; we use them "
                          "as stored",
    "pefile-other-section": "pefile picks the entry point's section as the loader does (exclusive end, raw size, "
                            "overlaps cut at the next section); ours is the last section with VA <= EP <= VA+VS",
    # readpe and rva2ofs (pev_peer.py)
    "readpe-crash": "readpe 0.81 dies of a signal on this file (Upack's overlapping headers); pinned by its sha256 "
                    "in corpus.tsv, and still compared with pefile and rva2ofs",
    "readpe-name-7": "readpe 0.81 prints at most 7 characters of a section name",
    "readpe-directories": "readpe lists only the NumberOfRvaAndSizes directories; we read all 16 slots of the layout",
    "readpe-sections-outside": "readpe lists section headers past the end of the file; we list only those "
                               "wholly inside it",
    "rva2ofs-zero": "rva2ofs refuses the RVA 0 (\"invalid RVA\"; resource-only libraries have that entry point)",
    "rva2ofs-identity": "rva2ofs gives an RVA in none of its sections back unchanged; we show 0, or found the "
                        "section by our inclusive end",
    "rva2ofs-other-section": "rva2ofs takes the first section with VA <= RVA < VA+VS (the raw size when VS is 0, "
                             "the RVA unsigned, a lone section always); ours is the last with VA <= EP <= VA+VS",
}


class PeerOutputError(Exception):
    """A peer's output that cannot be read: its shape changed, or it crashed. Always a failure:
    explaining it away would switch the comparison off without anyone noticing."""


class PeerCrash(PeerOutputError):
    """A peer died of a signal."""


@dataclasses.dataclass
class Section:
    name: str
    virtual_address: int
    virtual_size: int
    pointer_to_raw_data: int
    size_of_raw_data: int
    characteristics: int


@dataclasses.dataclass
class Reading:
    """One reader's view of a file. A peer fills in what it shows; `summary` holds the values
    the program derives (entry point, linker version, subsystem name, ...)."""

    is_pe: bool
    summary: dict = dataclasses.field(default_factory=dict)
    file_header: dict = dataclasses.field(default_factory=dict)
    optional_header: dict = dataclasses.field(default_factory=dict)
    directories: dict = dataclasses.field(default_factory=dict)  # slot index -> (virtual_address, size)
    sections: list = dataclasses.field(default_factory=list)  # table order


SUBSYSTEMS = {1: "Native", 2: "Win32 GUI", 3: "Win32 Console", 5: "OS/2 Console", 7: "POSIX Console"}


def derived_summary(file_header, optional_header):
    """The values the program shows beside the raw headers, worked out from a peer's headers."""
    magic = optional_header["magic"]
    return {
        "format": "PE32+" if magic == 0x20B else "PE32",
        "entry_point": optional_header["address_of_entry_point"],
        "linker_version": "%d.%d" % (optional_header["major_linker_version"], optional_header["minor_linker_version"]),
        "subsystem": optional_header["subsystem"],
        "subsystem_name": SUBSYSTEMS.get(optional_header["subsystem"], "Unknown"),
    }


def section_name(raw):
    """A section name as the program's JSON writes it: UTF-8 when valid, else byte by byte."""
    raw = bytes(raw)[:8].split(b"\0", 1)[0]
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def entry_by_our_rule(entry_point, sections):
    """The program's rule: EP signed 32-bit; a section holds it when VA <= EP <= VA+VS, the end
    taken modulo 2^32 and both bounds inclusive; the last such section in table order wins;
    file offset EP - VA + PointerToRawData modulo 2^32. Returns (index or None, offset)."""
    signed = entry_point - (1 << 32) if entry_point & 0x80000000 else entry_point
    found = None
    for index, s in enumerate(sections):
        if s.virtual_address <= signed <= (s.virtual_address + s.virtual_size) & U32:
            found = index
    if found is None:
        return None, 0
    s = sections[found]
    return found, (entry_point - s.virtual_address + s.pointer_to_raw_data) & U32


def headers_wholly_inside(data):
    """How many section headers lie wholly inside the file, read from its bytes."""
    padded = data.ljust(64, b"\0")
    lfanew = struct.unpack_from("<I", padded, 60)[0]
    nt = data[lfanew : lfanew + 24]
    if len(nt) < 24:
        return 0
    count, optional_size = struct.unpack_from("<H", nt, 6)[0], struct.unpack_from("<H", nt, 20)[0]
    table = lfanew + 24 + optional_size
    return min(count, max(0, (len(data) - table) // 40)) if table <= len(data) else 0


def layout_directory(data, index):
    """Directory slot `index` at its fixed place in the optional header, zero past the file's end."""
    padded = data.ljust(64, b"\0")
    lfanew = struct.unpack_from("<I", padded, 60)[0]
    magic = struct.unpack("<H", data[lfanew + 24 : lfanew + 26].ljust(2, b"\0"))[0]
    start = lfanew + 24 + (112 if magic == 0x20B else 96) + 8 * index
    return struct.unpack("<II", data[start : start + 8].ljust(8, b"\0"))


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
        assert kind in EXPLAINED, kind
        self.explained[kind] += 1
        self.notes.append("%s: [%s] %s" % (path, kind, detail))

    def fail(self, path, detail):
        self.unexplained.append("%s: %s" % (path, detail))

    def merge(self, other, rename=lambda text: text):
        self.values += other.values
        self.explained.update(other.explained)
        self.notes += [rename(n) for n in other.notes]
        self.unexplained += [rename(u) for u in other.unexplained]
