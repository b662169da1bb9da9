"""Python's pefile (Debian's python3-pefile) as a peer: its reading of the headers and
sections, and its own answer for the entry point's file offset (the loader's view)."""

import re
import struct

import pefile

from readings import U32, PeerOutputError, Reading, Section, derived_summary, section_name

FILE_HEADER = ["Machine", "NumberOfSections", "TimeDateStamp", "PointerToSymbolTable", "NumberOfSymbols",
               "SizeOfOptionalHeader", "Characteristics"]
OPTIONAL_HEADER = [
    "Magic", "MajorLinkerVersion", "MinorLinkerVersion", "SizeOfCode", "SizeOfInitializedData",
    "SizeOfUninitializedData", "AddressOfEntryPoint", "BaseOfCode", "BaseOfData", "ImageBase", "SectionAlignment",
    "FileAlignment", "MajorOperatingSystemVersion", "MinorOperatingSystemVersion", "MajorImageVersion",
    "MinorImageVersion", "MajorSubsystemVersion", "MinorSubsystemVersion", "Reserved1", "SizeOfImage",
    "SizeOfHeaders", "CheckSum", "Subsystem", "DllCharacteristics", "SizeOfStackReserve", "SizeOfStackCommit",
    "SizeOfHeapReserve", "SizeOfHeapCommit", "LoaderFlags", "NumberOfRvaAndSizes",
]
RENAMED = {"Reserved1": "win32_version_value"}


def json_key(name):
    return RENAMED.get(name) or re.sub(r"(?<!^)(?=[A-Z])", "_", name).lower()


def fields(structure, names):
    return {json_key(n): getattr(structure, n) for n in names if hasattr(structure, n)}


def parse(data, tally, path):
    """pefile's PE object, or None when pefile sees no PE image. A section table cut by the
    end of the file makes pefile refuse the whole file; it is read again padded with zeros,
    which is how the program sees those bytes."""
    try:
        return pefile.PE(data=data, fast_load=True)
    except pefile.PEFormatError as error:
        refusal = str(error)
    except Exception as error:  # anything but its own refusal is pefile failing
        raise PeerOutputError("pefile raised %r" % error) from error
    padded = _padded_to_table_end(data)
    if padded is None:
        return None
    try:
        pe = pefile.PE(data=padded, fast_load=True)
    except pefile.PEFormatError:
        return None
    tally.explain(path, "pefile-table-cut", refusal)
    return pe


def _padded_to_table_end(data):
    lfanew = struct.unpack_from("<I", data.ljust(64, b"\0"), 60)[0]
    nt = data[lfanew : lfanew + 24]
    if nt[:4] != b"PE\0\0" or len(nt) < 24:
        return None
    count, optional_size = struct.unpack_from("<H", nt, 6)[0], struct.unpack_from("<H", nt, 20)[0]
    end = lfanew + 24 + optional_size + 40 * count
    return data + bytes(end - len(data)) if end > len(data) else None


def file_order(pe):
    return sorted(pe.sections, key=lambda s: s.get_file_offset())


def reading_of(pe):
    if pe is None:
        return Reading(is_pe=False)
    file_header = fields(pe.FILE_HEADER, FILE_HEADER)
    optional_header = fields(pe.OPTIONAL_HEADER, OPTIONAL_HEADER)
    summary = derived_summary(file_header, optional_header)
    summary["nt_headers_offset"] = pe.DOS_HEADER.e_lfanew
    return Reading(
        is_pe=True,
        summary=summary,
        file_header=file_header,
        optional_header=optional_header,
        directories={i: (d.VirtualAddress, d.Size) for i, d in enumerate(pe.OPTIONAL_HEADER.DATA_DIRECTORY)},
        sections=[Section(section_name(s.Name), s.VirtualAddress, s.Misc_VirtualSize, s.PointerToRawData,
                          s.SizeOfRawData, s.Characteristics) for s in file_order(pe)],
    )


def check_entry_offset(tally, path, pe, present, ours_index, ours_offset):
    """pefile's own offset for the entry point, which may differ from ours only for the known
    reasons. `present` is how many section headers the program lists."""
    ep = pe.OPTIONAL_HEADER.AddressOfEntryPoint
    try:
        theirs = pe.get_offset_from_rva(ep)
    except pefile.PEFormatError:
        theirs = None
    tally.values += 1
    if theirs == ours_offset:
        return
    table = file_order(pe)[:present]
    loader_section = pe.get_section_by_rva(ep)
    kind = _why_different(table, ep, ours_index, loader_section, theirs)
    detail = "EP %08X: pefile %s in %r, ours %08X" % (
        ep, "none" if theirs is None else "%08X" % theirs,
        section_name(loader_section.Name) if loader_section else "", ours_offset)
    if kind:
        tally.explain(path, kind, detail)
    else:
        tally.fail(path, "entry-point file offset: " + detail)


def _why_different(table, ep, ours_index, loader_section, loader_offset):
    ours_section = table[ours_index] if ours_index is not None else None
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
    raw_size = loader_section is not None and (
        loader_section.Misc_VirtualSize <= ep - loader_section.VirtualAddress < loader_section.SizeOfRawData)
    return "pefile-other-section" if at_end or overlapping or raw_size else None
