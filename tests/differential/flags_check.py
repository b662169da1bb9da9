#!/usr/bin/python3
"""Differential check of the names quarnel-cli gives beside the header's numbers and of its
`security` group (`--json --security`), over the Debian files pinned in corpus.tsv:

    flags_check.py --cli build/native/src/cli/quarnel-cli [-v]

The names against Python's pefile (Debian's python3-pefile): every name the program gives for
the machine, the subsystem, the file and DLL characteristics and the section flags is one of
pefile's tables with the same value, and the values of the names given make up the number (no
set bit left unsaid). The security flags against the rules winchecksec applies, computed from
pefile's reading of the same file (the DLL characteristics, the relocation and security
directories, the load configuration's cookie, SEH table and guard flags, the debug directory's
REPRO and extended DLL characteristics entries), and against pev's pesec where it judges
(ASLR, DEP/NX, SEH; its stack cookie test is a guess over the code and is not compared). Any
difference fails.
"""

import argparse
import collections
import json
import subprocess
import sys

sys.dont_write_bytecode = True

import debian_python  # noqa: E402

debian_python.require_pefile("flags_check")
import pefile  # noqa: E402

import corpus  # noqa: E402
import ours  # noqa: E402

SECURITY_FIELDS = ["aslr", "dynamic_base", "relocations", "high_entropy_va", "nx", "cfg", "guard_cf", "no_seh",
                   "safe_seh", "gs", "cet_compatible", "force_integrity", "app_container", "isolation", "signed",
                   "reproducible_build", "writable_executable_sections"]
NAME_FIELDS = ["machine_name", "subsystem_name", "characteristics_names", "dll_characteristics_names",
               "section_names"]
PESEC_FIELDS = {"ASLR": "dynamic_base", "DEP/NX": "nx", "SEH": "seh"}

ALIGN_MASK = 0x00F00000


def run_quarnel(cli, paths):
    return ours.records_of(cli, ["--security"], paths, "flags_check", (4,))


def names_make_up(names, table, number, prefix):
    """An error text, or None when each name is pefile's with its value and together they make
    up `number`."""
    values = dict(table)
    total = 0
    for name in names:
        if name.startswith("0x"):
            total |= int(name, 16)
            if table and any(v == int(name, 16) for _, v in table):
                return "%s is named by pefile" % name
            continue
        if not name.startswith(prefix) or name not in values:
            return "%s is no name of pefile's" % name
        total |= values[name]
    return None if total == number else "the names make 0x%X, not 0x%X" % (total, number)


def pefile_security(pe):
    """winchecksec's rules over pefile's reading."""
    dll = pe.OPTIONAL_HEADER.DllCharacteristics
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    relocations = (len(directories) > 5 and directories[5].VirtualAddress != 0 and directories[5].Size != 0 and
                   not pe.FILE_HEADER.Characteristics & 0x0001)
    config = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
    config = config.struct if config else None
    guard_flags = getattr(config, "GuardFlags", None) if config else None
    debug = getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])
    cet = False
    for entry in debug:
        if entry.struct.Type == 20 and entry.struct.SizeOfData >= 4 and entry.struct.AddressOfRawData:
            try:
                cet = cet or bool(pe.get_dword_at_rva(entry.struct.AddressOfRawData) & 1)
            except pefile.PEFormatError:
                pass
    no_seh = bool(dll & 0x0400)
    s = {
        "dynamic_base": bool(dll & 0x0040),
        "relocations": bool(relocations),
        "high_entropy_va": bool(dll & 0x0020),
        "nx": bool(dll & 0x0100),
        "guard_cf": bool(dll & 0x4000),
        "no_seh": no_seh,
        "force_integrity": bool(dll & 0x0080),
        "app_container": bool(dll & 0x1000),
        "isolation": not dll & 0x0200,
        "gs": bool(config and getattr(config, "SecurityCookie", 0)),
        "signed": len(directories) > 4 and directories[4].VirtualAddress != 0 and directories[4].Size != 0,
        "reproducible_build": any(entry.struct.Type == 16 for entry in debug),
        "cet_compatible": cet,
        "writable_executable_sections": [i for i, section in enumerate(pe.sections)
                                         if section.Characteristics & 0x80000000 and
                                         section.Characteristics & 0x20000000],
    }
    s["aslr"] = s["dynamic_base"] and s["relocations"]
    s["cfg"] = s["guard_cf"] and guard_flags is not None and bool(guard_flags & 0x100)
    s["safe_seh"] = None
    if pe.FILE_HEADER.Machine == 0x014C:
        s["safe_seh"] = bool(not no_seh and config and getattr(config, "SEHandlerTable", 0) and
                             getattr(config, "SEHandlerCount", 0))
    return s


def pesec_reading(path):
    run = subprocess.run(["pesec", "-f", "json", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    if run.returncode != 0:
        return None
    try:
        said = json.loads(run.stdout)
    except ValueError:
        return None
    return {key: said.get(key) == "yes" for key in PESEC_FIELDS if key in said}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("-v", "--verbose", action="store_true")
    args = parser.parse_args()
    paths, manifest = corpus.pinned_paths("flags_check")
    records = run_quarnel(args.cli, paths)
    compared, equal, failures = collections.Counter(), collections.Counter(), []
    files = 0
    for path in paths:
        record = records.get(path)
        try:
            pe = pefile.PE(path, fast_load=False)
        except pefile.PEFormatError:
            continue
        if record is None or record["outcome"] != "analysed":
            failures.append("%s: no analysed record for an image pefile reads" % path)
            continue
        files += 1
        header, optional = record["file_header"], record["optional_header"]
        checks = {
            "machine_name": (header["machine_name"] == pefile.MACHINE_TYPE.get(pe.FILE_HEADER.Machine)) or
                            "%r, pefile %r" % (header["machine_name"], pefile.MACHINE_TYPE.get(pe.FILE_HEADER.Machine)),
            "subsystem_name": (optional["subsystem_name"] == pefile.SUBSYSTEM_TYPE.get(pe.OPTIONAL_HEADER.Subsystem)) or
                              "%r, pefile %r" % (optional["subsystem_name"],
                                                 pefile.SUBSYSTEM_TYPE.get(pe.OPTIONAL_HEADER.Subsystem)),
            "characteristics_names": names_make_up(header["characteristics_names"], pefile.image_characteristics,
                                                   pe.FILE_HEADER.Characteristics, "IMAGE_FILE_") or True,
            "dll_characteristics_names": names_make_up(optional["dll_characteristics_names"],
                                                       pefile.dll_characteristics,
                                                       pe.OPTIONAL_HEADER.DllCharacteristics,
                                                       "IMAGE_DLLCHARACTERISTICS_") or True,
        }
        # A section's alignment is a field of four bits: pefile's ALIGN_ names hold its values.
        section_error = None
        for section, theirs in zip(record["sections"], pe.sections):
            flags = theirs.Characteristics
            bits = [(n, v) for n, v in pefile.section_characteristics if not v & ALIGN_MASK]
            names = [n for n in section["characteristics_names"] if "_ALIGN_" not in n]
            error = names_make_up(names, bits, flags & ~ALIGN_MASK, "IMAGE_SCN_")
            aligned = [n for n in section["characteristics_names"] if "_ALIGN_" in n]
            align = dict(pefile.section_characteristics)
            if not error and flags & ALIGN_MASK and aligned != [n for n, v in pefile.section_characteristics
                                                                 if v == flags & ALIGN_MASK and n in align][:1]:
                error = "alignment %r" % aligned
            if error:
                section_error = "%s: %s" % (section["name"], error)
                break
        checks["section_names"] = section_error or True
        for field, verdict in checks.items():
            compared[field] += 1
            if verdict is True:
                equal[field] += 1
            else:
                failures.append("%s: %s: %s" % (path, field, verdict))
        mine = dict(record["security"])
        mine["writable_executable_sections"] = [s["index"] for s in mine["writable_executable_sections"]]
        theirs = pefile_security(pe)
        for field in SECURITY_FIELDS:
            compared[field] += 1
            if mine[field] == theirs[field]:
                equal[field] += 1
            else:
                failures.append("%s: security.%s: quarnel-cli %r, winchecksec's rule over pefile %r" %
                                (path, field, mine[field], theirs[field]))
        pesec = pesec_reading(path)
        if pesec is not None:
            mine["seh"] = not mine["no_seh"]
            for key, field in PESEC_FIELDS.items():
                if key not in pesec:
                    continue
                compared["pesec " + key] += 1
                if pesec[key] == mine[field]:
                    equal["pesec " + key] += 1
                else:
                    failures.append("%s: pesec %s %r, quarnel-cli %s %r" % (path, key, pesec[key], field, mine[field]))
        pe.close()
    print("flags_check: %d files, %d of %d pinned; fields compared, equal:" % (files, len(paths), len(manifest)))
    for field in NAME_FIELDS + SECURITY_FIELDS + ["pesec " + key for key in PESEC_FIELDS]:
        print("  %-28s %4d compared, %4d equal" % (field, compared[field], equal[field]))
    for failure in failures[:40]:
        print("FAIL " + failure)
    print("flags_check: %d unexplained differences" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
