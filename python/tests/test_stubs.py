"""The stubs: the records' TypedDicts are what the record's JSON Schema gives (tools/build/
record-stubs.py --check), which every record the tests read holds to; their groups are the
table of groups, the schema's hex texts the module's ints, and Debian's mypy passes a
notebook's typed use of them and catches the mistakes a wrong one makes."""
import os
import re
import shutil
import subprocess
import sys

import pytest

import quarnel

from conftest import HEX_FIELDS, cli_env

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
TYPING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "typing")


def test_the_typed_dicts_are_what_the_schema_gives():
    done = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "build", "record-stubs.py"), "--check"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_record_holds_every_group_of_the_table():
    with open(os.path.join(ROOT, "python", "quarnel", "_records.pyi")) as f:
        record = f.read().split("class Record(", 1)[1].split("\nclass ", 1)[0]
    members = set(re.findall(r"^    (\w+): ", record, re.M))
    assert {key for _, key, _, _ in quarnel._quarnel.group_rows} <= members


def test_the_schemas_hex_texts_are_the_modules_ints():
    # The stubs type the members the JSON writes as "0x" texts as ints, for the module gives
    # them so: the schema's hex members are those the tests read as ints from the JSON.
    sys.path.insert(0, os.path.join(ROOT, "tools", "build"))
    try:
        stubs = __import__("record-stubs")
    finally:
        sys.path.pop(0)
    assert stubs.hex_members(stubs.read_schema()) == HEX_FIELDS


def mypy(*arguments):
    if shutil.which("mypy") is None:
        pytest.fail("Debian's mypy is missing (bash tools/build/setup.sh installs it)")
    env = dict(cli_env(), MYPYPATH=os.path.join(ROOT, "python"))
    return subprocess.run(["mypy", "--no-error-summary", "--cache-dir=/dev/null", *arguments], capture_output=True,
                          text=True, env=env, cwd=TYPING)


def test_mypy_passes_typed_use():
    done = mypy("--strict", "records_ok.py")
    assert done.returncode == 0, done.stdout + done.stderr


def test_mypy_catches_the_mistakes():
    with open(os.path.join(TYPING, "records_wrong.py")) as f:
        marked = {n for n, line in enumerate(f, 1) if "# error" in line}
    done = mypy("records_wrong.py")
    reported = {int(m) for m in re.findall(r"^records_wrong\.py:(\d+): error", done.stdout, re.M)}
    assert reported == marked, done.stdout
