#!/usr/bin/python3
"""Every line quarnel-cli --json writes holds to docs/quarnel-record.schema.json (JSON Schema,
draft 2020-12), checked with Debian's python3-jsonschema: the Python tests and the differential
checks check each line they read through here, and ctest's json_schema test the lines the C++
tests wrote (their files given on the command line):

    record_schema.py FILE...    each FILE holds JSON lines; exit status 1 on the first that fails
"""
import json
import os
import sys

SCHEMA_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                           "quarnel-record.schema.json")
_validators = {}


def _validator(part):
    """The schema's validator for `part`: "record", "summary" or None for either."""
    if part not in _validators:
        try:
            import jsonschema
        except ImportError:
            raise SystemExit("record_schema: Python's jsonschema is missing (Debian package python3-jsonschema; "
                             "tools/build/setup.sh installs it)")
        with open(SCHEMA_PATH) as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        if part:
            schema = dict(schema, **{"$ref": "#/$defs/" + part})
            del schema["oneOf"]
        _validators[part] = jsonschema.Draft202012Validator(schema)
    return _validators[part]


def problems(line):
    """What the schema finds wrong with one JSON line (a text or a parsed record): [] when it
    holds. A summary line is checked as one, anything else as a file's record, so that the
    messages name the member that is wrong."""
    record = json.loads(line) if isinstance(line, (str, bytes)) else line
    part = "summary" if isinstance(record, dict) and record.get("record") == "summary" else "record"
    return ["%s: %s" % ("/".join(str(p) for p in error.absolute_path) or "(the line)", error.message[:300])
            for error in _validator(part).iter_errors(record)]


def check(lines, where="quarnel-cli"):
    """Raises AssertionError naming the first line (of `where`) the schema refuses."""
    for number, line in enumerate(lines, 1):
        found = problems(line)
        if found:
            raise AssertionError("%s, line %d does not hold to %s:\n  %s\n  %.300s" %
                                 (where, number, os.path.basename(SCHEMA_PATH), "\n  ".join(found[:5]), line))


def main():
    checked = 0
    for path in sys.argv[1:]:
        with open(path, encoding="utf-8") as f:
            lines = [line for line in f.read().splitlines() if line.strip()]
        try:
            check(lines, path)
        except AssertionError as e:
            print("record_schema: %s" % e)
            return 1
        checked += len(lines)
    print("record_schema: %d lines of %d files hold to %s" % (checked, len(sys.argv) - 1,
                                                           os.path.basename(SCHEMA_PATH)))
    return 0 if checked else 1


if __name__ == "__main__":
    sys.exit(main())
