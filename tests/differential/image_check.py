#!/usr/bin/python3
"""Differential check of what quarnel-cli reads beyond the headers (`--json --all`) against
Python's pefile (Debian's python3-pefile), over the Debian files pinned in corpus.tsv:

    image_check.py --cli build/native/src/cli/quarnel-cli [-v]

Compared per file: the imports (library names, functions by name or ordinal, in order), the
delay-load imports, the exports (ordinal, name, RVA, forwarder), the import hash, the Rich
header's entries and hash, the version strings, the PDB paths, the TLS callbacks and the CLR
metadata version. pefile has no reader for the CLR header: its version text is read with
pefile's own RVA mapping (get_data) from the header's metadata root. Every difference must be
one of EXPLAINED, recognised by a precise test on pefile's own output; anything else fails.
"""

import argparse
import collections
import sys

sys.dont_write_bytecode = True

import debian_python  # noqa: E402

debian_python.require_pefile("image_check")
import pefile  # noqa: E402

import corpus  # noqa: E402
import ours  # noqa: E402

SCHEMAS = (3, 4)
# pefile's limits, from its module: past them it stops reading a table.
PEFILE_MAX_IMPORT_SYMBOLS = pefile.MAX_IMPORT_SYMBOLS

EXPLAINED = {
    "pefile-import-cap": "pefile stops reading imports after %d symbols in all (MAX_IMPORT_SYMBOLS); the "
                         "program reads them all" % PEFILE_MAX_IMPORT_SYMBOLS,
    "pefile-empty-library": "pefile leaves out a library whose thunk table is empty or unreadable; the program "
                            "lists it with no functions",
    "pefile-rich-not-at-0x80": "pefile looks for the Rich header's \"DanS\" at offset 0x80 only; the program "
                               "finds it wherever the stub puts it",
}

FIELDS = ["imports", "delay_imports", "exports", "imphash", "rich_entries", "rich_hash", "version_strings",
          "pdb_paths", "tls_callbacks", "clr_version"]


class Tally:
    def __init__(self, verbose):
        self.verbose = verbose
        self.compared = collections.Counter()   # field -> files where either side had a value
        self.equal = collections.Counter()
        self.explained = collections.Counter()  # kind -> count
        self.failures = []

    def explain(self, path, kind, detail=""):
        assert kind in EXPLAINED, kind
        self.explained[kind] += 1
        if self.verbose:
            print("explained %s: %s %s" % (kind, path, detail))

    def fail(self, path, field, ours, theirs):
        self.failures.append("%s: %s differs\n  quarnel-cli: %.400s\n  pefile:      %.400s" %
                             (path, field, ours, theirs))


def run_quarnel(cli, paths):
    return ours.records_of(cli, ["--all"], paths, "image_check", SCHEMAS)


def text(value):
    return value.decode("utf-8", "replace") if isinstance(value, bytes) else value


# --- pefile's side ---------------------------------------------------------------------------

def pefile_libraries(entries):
    return [(text(e.dll), [("ordinal", i.ordinal) if i.import_by_ordinal else ("name", text(i.name))
                           for i in e.imports]) for e in entries]


def pefile_reading(pe):
    r = {}
    r["imports"] = pefile_libraries(getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    r["delay_imports"] = pefile_libraries(getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []))
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    r["exports"] = sorted((s.ordinal, text(s.name) or "", s.address, text(s.forwarder) or "")
                          for s in exports.symbols) if exports else []
    r["imphash"] = pe.get_imphash()
    rich = pe.parse_rich_header()
    values = rich["values"] if rich else []
    r["rich_entries"] = [(values[i] >> 16, values[i] & 0xFFFF, values[i + 1]) for i in range(0, len(values), 2)]
    r["rich_hash"] = pe.get_rich_header_hash()
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            if entry.Key == b"StringFileInfo":
                for table in entry.StringTable:
                    strings[text(table.LangID)] = {text(k): text(v) for k, v in table.entries.items()}
    r["version_strings"] = strings
    r["pdb_paths"] = [text(d.entry.PdbFileName.rstrip(b"\0")) for d in getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])
                      if d.entry is not None and hasattr(d.entry, "PdbFileName")]
    callbacks = []
    tls = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    if tls and tls.struct.AddressOfCallBacks:
        wide = pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS
        rva = tls.struct.AddressOfCallBacks - pe.OPTIONAL_HEADER.ImageBase
        while len(callbacks) < 1024:
            value = pe.get_qword_at_rva(rva) if wide else pe.get_dword_at_rva(rva)
            if not value:
                break
            callbacks.append(value)
            rva += 8 if wide else 4
    r["tls_callbacks"] = callbacks
    r["clr_version"] = None
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    if len(directories) > 14 and directories[14].VirtualAddress:
        try:
            header = pe.get_data(directories[14].VirtualAddress, 16)
            metadata = int.from_bytes(header[8:12], "little")
            root = pe.get_data(metadata, 16)
            if root[:4] == b"BSJB":
                length = int.from_bytes(root[12:16], "little")
                r["clr_version"] = pe.get_data(metadata + 16, min(length, 255)).split(b"\0")[0].decode("latin-1")
        except pefile.PEFormatError:
            pass
    return r


# --- quarnel-cli's side ----------------------------------------------------------------------

def our_libraries(libraries):
    return [(lib["name"], [("ordinal", f["ordinal"]) if "ordinal" in f else ("name", f["name"])
                           for f in lib["functions"]]) for lib in libraries]


def our_reading(record):
    r = {}
    imports = record["imports"]
    r["imports"] = our_libraries(imports["libraries"])
    r["delay_imports"] = our_libraries(imports["delay_load"])
    exports = record["exports"]
    r["exports"] = sorted((f["ordinal"], f.get("name", ""), f["rva"], f.get("forwarder", ""))
                          for f in exports["functions"]) if exports else []
    r["imphash"] = imports["imphash"] or ""
    rich = record["rich"]
    r["rich_entries"] = [(e["product_id"], e["build"], e["count"]) for e in rich["entries"]] if rich else []
    r["rich_hash"] = rich["hash"] if rich else ""
    version = record["version_info"]
    r["version_strings"] = {t["language_code_page"]: {s["key"]: s["value"] for s in t["strings"]}
                            for t in version["string_tables"]} if version else {}
    debug = record["debug"]
    r["pdb_paths"] = [e["codeview"]["pdb_path"] for e in debug["entries"] if e.get("codeview")] if debug else []
    tls = record["tls"]
    r["tls_callbacks"] = [int(c["address"], 16) for c in tls["callbacks"]] if tls else []
    clr = record["clr"]
    r["clr_version"] = clr.get("metadata_version") if clr else None
    return r


# --- the comparison --------------------------------------------------------------------------

def compare(path, ours, theirs, pe, tally):
    warnings = pe.get_warnings()
    for field in FIELDS:
        a, b = ours[field], theirs[field]
        if a or b:
            tally.compared[field] += 1
        if a == b:
            if a or b:
                tally.equal[field] += 1
            continue
        if field in ("imports", "delay_imports"):
            # pefile drops libraries it read no function of.
            kept = [lib for lib in a if lib[1]]
            if kept == b and len(kept) < len(a):
                tally.explain(path, "pefile-empty-library", field)
                continue
            capped = any("Excessive number of imports" in w for w in warnings)
            if capped and all(x == y or (x[0] == y[0] and x[1][:len(y[1])] == y[1]) for x, y in zip(a, b)):
                tally.explain(path, "pefile-import-cap", field)
                continue
        if field == "imphash" and any("Excessive number of imports" in w for w in warnings):
            tally.explain(path, "pefile-import-cap", field)
            continue
        if field in ("rich_entries", "rich_hash") and not b and a:
            data = pe.__data__
            if data[0x80:0x84] != b"DanS" and b"Rich" in data[0x80:pe.DOS_HEADER.e_lfanew]:
                # "DanS" is XORed with the key: pefile's test is the key at 0x84 undoing it.
                key = data[0x84:0x88]
                if bytes(x ^ y for x, y in zip(data[0x80:0x84], key)) != b"DanS":
                    tally.explain(path, "pefile-rich-not-at-0x80", field)
                    continue
        tally.fail(path, field, a, b)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("-v", "--verbose", action="store_true")
    args = parser.parse_args()
    paths, manifest = corpus.pinned_paths("image_check")
    records = run_quarnel(args.cli, paths)
    tally = Tally(args.verbose)
    files = 0
    for path in paths:
        record = records.get(path)
        if record is None:
            tally.failures.append("%s: no record from quarnel-cli" % path)
            continue
        try:
            pe = pefile.PE(path)
        except pefile.PEFormatError:
            if record["outcome"] == "analysed":
                tally.failures.append("%s: pefile refuses an image the program analyses" % path)
            continue
        if record["outcome"] != "analysed":
            tally.failures.append("%s: the program does not analyse an image pefile reads" % path)
            continue
        files += 1
        compare(path, our_reading(record), pefile_reading(pe), pe, tally)
        pe.close()

    print("image_check: %d files, %d of %d pinned; fields compared (files where either side has a value, equal):" %
          (files, len(paths), len(manifest)))
    for field in FIELDS:
        print("  %-16s %4d compared, %4d equal" % (field, tally.compared[field], tally.equal[field]))
    for kind, count in sorted(tally.explained.items()):
        print("  explained %-26s %4d  (%s)" % (kind, count, EXPLAINED[kind]))
    for failure in tally.failures:
        print("FAIL " + failure)
    print("image_check: %d unexplained differences" % len(tally.failures))
    return 1 if tally.failures else 0


if __name__ == "__main__":
    sys.exit(main())
