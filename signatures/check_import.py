#!/usr/bin/env python3
"""Holds `quarnel-cli --import-peid` and import_peid.py (the cross builds' importer) to
byte-identical lines and the same report, on a database of awkward entries built here and on
the real database when it is installed.

    check_import.py --cli QUARNEL-CLI [--database USERDB]
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def entry(name, signature, ep_only=b"true"):
    return b"[" + name + b"]\nsignature = " + signature + b"\nep_only = " + ep_only + b"\n\n"


# Each entry exercises one rule where two implementations could part ways; the expected
# lines pin the result down as well, so the two cannot agree on something wrong.
AWKWARD = [
    (entry(b"Plain", b"60 E8 ?? ?? 00 00"), b"[Plain=60E8::::0000]\n"),
    (entry(b"Nibbles", b"6? ?a"), b"[Nibbles=6::A]\n"),
    (entry(b"Skipped", b"90", b"false"), b""),
    (b"[CRLF and case]\r\n\tSignature\t=\t0f 1F\r\nEp_Only=TRUE\r\n\r\n", b"[CRLF and case=0F1F]\n"),
    (entry(b"Pseudo [Inner] --> x", b"60"), b"[Pseudo (Inner) --> x=60]\n"),
    (b"[No closing bracket\nsignature = 61\nep_only = true\n", b"[No closing bracket=61]\n"),
    (entry(b"", b"62"), b""),
    (entry(b"=", b"63"), b"[-=63]\n"),
    (entry(b"Latin-1 \xe9", b"64"), b"[Latin-1 \xe9=64]\n"),
    (entry(b"UTF-8 \xc3\xa9", b"65"), b"[UTF-8 \xe9=65]\n"),
    (entry(b"Wide \xe6\x9c\x88", b"66"), b"[Wide ?=66]\n"),
    (entry(b"Overlong \xc0\xaf", b"67"), b"[Overlong \xc0\xaf=67]\n"),
    (entry(b"Surrogate \xed\xa0\x80", b"68"), b"[Surrogate \xed\xa0 =68]\n"),
    (entry(b"Beyond \xf4\x90\x80\x80", b"69"), b"[Beyond \xf4   =69]\n"),
    (entry(b"Cut \xe6\x9c", b"6A"), b"[Cut \xe6 =6A]\n"),
    (entry(b"Controls \x01\x7f\x85", b"6B"), b"[Controls    =6B]\n"),
    (entry(b"Bad", b"6G"), b""),
    (entry(b"Odd", b"6"), b""),
    (b"[No signature]\nep_only = true\n", b""),
    (entry(b"N", b"A" * 996), b"[N=" + b"A" * 996 + b"]\n"),
    (entry(b"NN", b"A" * 996), b""),
]


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        sys.exit("check_import: %s failed with status %d: %s" % (command[0], done.returncode, done.stderr))
    return done.stderr.decode("latin-1").strip()


def compare(cli, database, scratch, expected=None):
    ours, script = os.path.join(scratch, "cli.txt"), os.path.join(scratch, "script.txt")
    cli_report = run([cli, "--import-peid", database, "--output", ours])
    script_report = run([sys.executable, os.path.join(HERE, "import_peid.py"), database, "--output", script])
    with open(ours, "rb") as f:
        ours_lines = f.read()
    with open(script, "rb") as f:
        script_lines = f.read()
    failures = []
    if ours_lines != script_lines:
        a, b = ours_lines.splitlines(), script_lines.splitlines()
        first = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        failures.append("lines differ from line %d: %r vs %r" % (
            first + 1, a[first] if first < len(a) else None, b[first] if first < len(b) else None))
    if cli_report != script_report:
        failures.append("reports differ: %r vs %r" % (cli_report, script_report))
    if expected is not None and ours_lines != expected:
        failures.append("lines are not the expected ones:\n%r\n%r" % (ours_lines[:600], expected[:600]))
    print("%s: %d lines; %s" % (database, ours_lines.count(b"\n"), cli_report))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--database")
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        awkward = os.path.join(scratch, "awkward.txt")
        with open(awkward, "wb") as f:
            f.write(b"; awkward entries\n" + b"".join(e for e, _ in AWKWARD))
        failures += compare(args.cli, awkward, scratch, b"".join(lines for _, lines in AWKWARD))
        if args.database and os.path.isfile(args.database):
            failures += compare(args.cli, args.database, scratch)
        else:
            print("skipped: the real database (%s is not installed)" % args.database)
    for failure in failures:
        print("FAILED: " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
