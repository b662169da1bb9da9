"""pev (Debian's pev 0.81) as a peer: readpe's JSON for the headers, directories and sections,
and rva2ofs's offset for the entry point. An output in any other shape is a PeerOutputError."""

import json
import struct
import subprocess

from readings import PeerCrash, PeerOutputError, Reading, Section, derived_summary

COFF = {
    "Machine": "machine",
    "Number of sections": "number_of_sections",
    "Date/time stamp": "time_date_stamp",
    "Symbol Table offset": "pointer_to_symbol_table",
    "Number of symbols": "number_of_symbols",
    "Size of optional header": "size_of_optional_header",
    "Characteristics": "characteristics",
}
OPTIONAL = {
    "Magic number": "magic",
    "Linker major version": "major_linker_version",
    "Linker minor version": "minor_linker_version",
    "Size of .text section": "size_of_code",
    "Size of .data section": "size_of_initialized_data",
    "Size of .bss section": "size_of_uninitialized_data",
    "Entrypoint": "address_of_entry_point",
    "Address of .text section": "base_of_code",
    "ImageBase": "image_base",
    "Alignment of sections": "section_alignment",
    "Alignment factor": "file_alignment",
    "Major version of required OS": "major_operating_system_version",
    "Minor version of required OS": "minor_operating_system_version",
    "Major version of image": "major_image_version",
    "Minor version of image": "minor_image_version",
    "Major version of subsystem": "major_subsystem_version",
    "Minor version of subsystem": "minor_subsystem_version",
    "Size of image": "size_of_image",
    "Size of headers": "size_of_headers",
    "Checksum": "check_sum",
    "Subsystem required": "subsystem",
    "DLL characteristics": "dll_characteristics",
    "Size of stack to reserve": "size_of_stack_reserve",
    "Size of stack to commit": "size_of_stack_commit",
    "Size of heap space to reserve": "size_of_heap_reserve",
    "Size of heap space to commit": "size_of_heap_commit",
}
PE32_ONLY = {"Address of .data section": "base_of_data"}
DIRECTORIES = ["EXPORT", "IMPORT", "RESOURCE", "EXCEPTION", "SECURITY", "BASERELOC", "DEBUG", "ARCHITECTURE",
               "GLOBALPTR", "TLS", "LOAD_CONFIG", "BOUND_IMPORT", "IAT", "DELAY_IMPORT", "COM_DESCRIPTOR"]
DIRECTORY_SLOTS = {"IMAGE_DIRECTORY_ENTRY_" + name: i for i, name in enumerate(DIRECTORIES)}
DIRECTORY_SLOTS["IMAGE_DIRECTORY_RESERVED"] = 15
SECTION = ["Virtual Address", "Virtual Size", "Pointer To Raw Data", "Size Of Raw Data", "Characteristics"]
NOT_PE = "unsupported image format"  # what readpe says of a file without a PE image
NAME_LIMIT = 7  # readpe 0.81 cuts section names to this many characters


def run(command):
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, check=False)
    except subprocess.TimeoutExpired as error:
        raise PeerOutputError("%s timed out" % command[0]) from error
    if done.returncode < 0:
        raise PeerCrash("%s died of signal %d" % (command[0], -done.returncode))
    # pev prints the file's 8-bit texts as they are.
    return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")


def number(text):
    """readpe prints "0x1a2b", "17", "0x1000 (4096 bytes)" or "0x2 (IMAGE_SUBSYSTEM_WINDOWS_GUI)"."""
    if not isinstance(text, str) or not text.split():
        raise PeerOutputError("readpe printed %r where a number belongs" % (text,))
    first = text.split()[0]
    try:
        return int(first, 16) if first.lower().startswith("0x") else int(first)
    except ValueError as error:
        raise PeerOutputError("readpe printed %r where a number belongs" % text) from error


def numbers(block, names, where):
    if not isinstance(block, dict):
        raise PeerOutputError("readpe's %r is no object" % where)
    missing = [label for label in names if label not in block]
    if missing:
        raise PeerOutputError("readpe's %r lacks %s" % (where, ", ".join(missing)))
    return {key: number(block[label]) for label, key in names.items()}


def run_pev(path):
    """(readpe's reading or its crash, rva2ofs's answer) for one file; runs in a worker thread."""
    try:
        readpe = read_readpe(path)
    except PeerCrash as crash:
        readpe = crash  # a crash pinned in the corpus is known; the caller decides
    return readpe, read_rva2ofs(path)


def readpe_crashes(path):
    """Whether readpe dies of a signal on the file (for marking it when the corpus is picked)."""
    try:
        read_readpe(path)
    except PeerCrash:
        return True
    except PeerOutputError:
        pass
    return False


def read_readpe(path):
    status, out, err = run(["readpe", "-f", "json", "-H", "-d", "-S", path])
    if status != 0:
        if NOT_PE in err and not out.strip():
            return Reading(is_pe=False)
        raise PeerOutputError("readpe exited with %d: %s" % (status, err.strip()[:200]))
    try:
        info = json.loads(out, strict=False)
    except ValueError as error:
        raise PeerOutputError("readpe printed no JSON: %s" % error) from error
    if not isinstance(info, dict):
        raise PeerOutputError("readpe's JSON is no object")
    file_header = numbers(info.get("COFF/File header"), COFF, "COFF/File header")
    optional_block = info.get("Optional/Image header")
    optional = dict(OPTIONAL)
    if numbers(optional_block, {"Magic number": "magic"}, "Optional/Image header")["magic"] != 0x20B:
        optional.update(PE32_ONLY)
    optional_header = numbers(optional_block, optional, "Optional/Image header")
    summary = derived_summary(file_header, optional_header)
    summary.update(numbers(info.get("DOS Header"), {"PE header offset": "nt_headers_offset"}, "DOS Header"))
    return Reading(
        is_pe=True,
        summary=summary,
        file_header=file_header,
        optional_header=optional_header,
        directories=directories(info.get("Data directories", [])),
        sections=[section(s) for s in _list(info.get("Sections", []), "Sections")],
    )


def _list(value, where):
    if not isinstance(value, list):
        raise PeerOutputError("readpe's %r is no list" % where)
    return value


def directories(entries):
    """readpe lists the non-zero directories among the first NumberOfRvaAndSizes, by name:
    {"IMAGE_DIRECTORY_ENTRY_IMPORT": "0x35000 (6092 bytes)"}."""
    listed = {}
    for entry in _list(entries, "Data directories"):
        if not isinstance(entry, dict) or len(entry) != 1:
            raise PeerOutputError("readpe's directory entry %r" % (entry,))
        (name, text), = entry.items()
        if name not in DIRECTORY_SLOTS or "(" not in text or not text.endswith(" bytes)"):
            raise PeerOutputError("readpe's directory entry %r" % (entry,))
        listed[DIRECTORY_SLOTS[name]] = (number(text), number(text.split("(", 1)[1]))
    return listed


def section(entry):
    if not isinstance(entry, dict) or not isinstance(entry.get("Name"), str):
        raise PeerOutputError("readpe's section entry %r" % (entry,))
    values = numbers(entry, {label: label for label in SECTION}, "Sections")
    raw_name = entry["Name"].encode("latin-1")
    try:
        name = raw_name.decode("utf-8")
    except UnicodeDecodeError:
        name = entry["Name"]
    return Section(name, *(values[label] for label in SECTION))


def explain_section_name(tally, path, ours, theirs):
    """readpe's name when it is ours cut to its limit; returns the name to compare."""
    if ours != theirs and ours.startswith(theirs) and len(theirs) <= NAME_LIMIT < len(ours.encode("utf-8")):
        tally.explain(path, "readpe-name-7", "%r shown as %r" % (ours, theirs))
        return ours
    return theirs


def entry_point_of(path):
    """AddressOfEntryPoint straight from the file's bytes, for rva2ofs; None without PE headers."""
    with open(path, "rb") as f:
        head = f.read(64).ljust(64, b"\0")
        f.seek(struct.unpack_from("<I", head, 60)[0] + 40)
        raw = f.read(4)
    return struct.unpack("<I", raw)[0] if len(raw) == 4 else None


def read_rva2ofs(path):
    """(entry point, rva2ofs's offset for it or None when it refuses the RVA 0), or None when
    rva2ofs sees no PE image."""
    ep = entry_point_of(path)
    if ep is None:
        return None
    status, out, err = run(["rva2ofs", "0x%x" % ep, path])
    if status != 0:
        if NOT_PE in err:
            return None
        if ep == 0 and "invalid RVA" in err and not out.strip():
            return ep, None
        raise PeerOutputError("rva2ofs exited with %d: %s" % (status, err.strip()[:200]))
    try:
        return ep, int(out.split()[0], 16)
    except (ValueError, IndexError) as error:
        raise PeerOutputError("rva2ofs printed %r" % out[:200]) from error


def _rule(ep, table):
    """The offset rva2ofs gives by its own rule, and the section it used."""
    for s in table:
        size = s.virtual_size or s.size_of_raw_data
        if s.virtual_address <= ep < s.virtual_address + size:
            return ep - s.virtual_address + s.pointer_to_raw_data, s
    if len(table) == 1:
        s = table[0]
        return (ep - s.virtual_address + s.pointer_to_raw_data) & 0xFFFFFFFFFFFFFFFF, s
    return ep, None


def check_entry_offset(tally, path, answer, sections, ours_offset):
    """rva2ofs's offset for the entry point against ours; `sections` is the table as the
    program lists it (checked against both peers before)."""
    tally.values += 1
    if answer is None:
        tally.fail(path, "rva2ofs sees no PE image")
        return
    ep, theirs = answer
    if theirs is None:
        tally.explain(path, "rva2ofs-zero", "EP 0: refused")
        return
    if theirs == ours_offset:
        return
    expected, used = _rule(ep, sections)
    detail = "EP %08X: rva2ofs %X in %r, ours %08X" % (ep, theirs, used.name if used else "", ours_offset)
    if theirs != expected:
        tally.fail(path, "entry-point file offset, rva2ofs's own rule gives %X: %s" % (expected, detail))
    else:
        tally.explain(path, "rva2ofs-other-section" if used else "rva2ofs-identity", detail)
