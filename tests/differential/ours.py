"""quarnel-cli's typed JSON (docs/json.md), read into a Reading."""

import json
import os
import sys
import subprocess

from readings import Reading, Section

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "schema"))
import record_schema  # noqa: E402


def records_of(cli, options, paths, program, schemas):
    """quarnel-cli --json's record of each file with `options`, keyed by the path as given, each
    checked against the record's JSON Schema. The files go in batches so that a command line
    never grows too long; `program` and `schemas` (the versions the caller reads) for the
    messages that end it."""
    records = {}
    for i in range(0, len(paths), 200):
        run = subprocess.run([cli, "--json"] + options + paths[i : i + 200], stdout=subprocess.PIPE, check=False)
        if run.returncode not in (0, 1):
            raise SystemExit("%s: %s failed with status %d" % (program, cli, run.returncode))
        for line in run.stdout.decode("utf-8").splitlines():
            record = json.loads(line)
            if record.get("schema") not in schemas:
                raise SystemExit("%s: quarnel-cli wrote schema %r; this check reads %r" % (program, record.get("schema"),
                                                                                          schemas))
            record_schema.check([record], cli)
            records[record["file"]] = record
    return records


def run_quarnel(cli, paths, signs):
    """One record per file. Schemas 2 to 4 only added keys; what this check reads is the same in
    1 to 4."""
    return records_of(cli, ["--signs", signs], paths, "diff_check", (1, 2, 3, 4))


def number(value):
    # The 64-bit fields of PE32+ come as "0x" texts so that no JSON reader rounds them.
    return int(value, 16) if isinstance(value, str) else value


# The names beside the numbers (schema 4) are the numbers again, in words: flags_check.py holds
# them to pefile's; here only the numbers are compared with pev's.
def numbers_only(fields):
    return {key: value for key, value in fields.items() if not key.endswith(("_name", "_names", "_utc"))}


def reading_of(record):
    if record["outcome"] != "analysed":
        return Reading(is_pe=False)
    summary = {key: record[key] for key in ("format", "nt_headers_offset", "entry_point", "linker_version", "subsystem",
                                           "subsystem_name")}
    return Reading(
        is_pe=True,
        summary=summary,
        file_header=numbers_only(record["file_header"]),
        optional_header={key: number(value) for key, value in numbers_only(record["optional_header"]).items()},
        directories={i: (d["virtual_address"], d["size"]) for i, d in enumerate(record["data_directories"])},
        sections=[Section(**numbers_only(s)) for s in record["sections"]],
    )
