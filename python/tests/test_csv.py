"""quarnel-cli's CSV held to its column table in docs/csv.md: the header row is the table's
columns in order, the documented pandas read of the typed form gives every column the table's
dtype, and each value is the readable form's field (hex where the table says hex) and the JSON
record's value for the same file."""
import json
import os
import re
import subprocess

import pandas
import pytest

from conftest import cli_env, from_json
from quarnel.pebuild import TEXT, Section, pe_image

DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "csv.md")
FILES = ["/usr/lib/shim/shimx64.efi.signed", "/usr/share/clamav-testfiles/clam-upack.exe",
         "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe",
         "/usr/share/nsis/Plugins/x86-ansi/System.dll", "/usr/share/clamav-testfiles/clam_IScab_ext.exe"]
OPTIONS = ["--all", "--entropy", "--loader-offsets", "--deep"]

# The JSON record's value of each column that is not a plain text, by its path of keys, or
# computed from the record where the CSV sums it up.
JSON_VALUES = {
    "outcome": "outcome", "format": "format", "entry_point": "entry_point", "entry_file_offset": "entry_file_offset",
    "entry_section": "entry_section", "first_bytes": "first_bytes", "linker_version": "linker_version",
    "subsystem": "subsystem", "subsystem_name": "subsystem_name", "identification": "identification",
    "number_of_sections": "file_header.number_of_sections", "image_base": "optional_header.image_base",
    "size_of_image": "optional_header.size_of_image", "time_date_stamp": "file_header.time_date_stamp",
    "overlay_offset": "overlay.offset", "overlay_size": "overlay.size", "overlay_archive": "overlay.archive",
    "file_entropy": "entropy.file", "packed": "entropy.packed", "packed_reason": "entropy.packed_reason",
    "loader_entry_file_offset": "loader_entry_file_offset", "loader_offset_differs": "loader_offset_differs",
    "deep_scope": "deep.scope", "deep_name": "deep.match.name", "deep_line": "deep.match.line",
    "deep_offset": "deep.match.offset", "imphash": "imports.imphash", "md5": "hashes.md5", "sha1": "hashes.sha1",
    "sha256": "hashes.sha256", "signer": "signature.signer.subject",
    "signature_digest_matches": "signature.digest_matches", "machine_name": "file_header.machine_name",
    "time_date_stamp_utc": "file_header.time_date_stamp_utc", "ssdeep": "hashes.ssdeep",
    "authenticode_sha256": "hashes.authenticode.sha256",
    "company_name": lambda r: version_string(r, "CompanyName"),
    "product_name": lambda r: version_string(r, "ProductName"),
    "signatures": lambda r: len((r["signature"] or {}).get("signatures", [])) if r["outcome"] == "analysed" else None,
    "all_digests_match": lambda r: r["signature"]["all_digests_match"]
    if r.get("signature") and r["signature"]["signatures"] else None,
}


def version_string(record, key):
    """The first string table's value for `key`, as the CSV takes it."""
    tables = (record.get("version_info") or {}).get("string_tables") or [{}]
    return next((s["value"] for s in tables[0].get("strings", []) if s["key"] == key), None)


def doc_table():
    """The column table's rows (column, dtype, readable form) and the pandas snippet."""
    with open(DOC) as f:
        text = f.read()
    rows = re.findall(r"^\| `(\w+)` \| `([^`]+)` \|([^|]*)\|", text, re.M)
    snippet = re.search(r"```python\n(.*?)```", text, re.S).group(1)
    return [(name, dtype, readable.strip()) for name, dtype, readable in rows], snippet


def json_value(record, key):
    if callable(key):
        return key(record)
    value = record
    for part in key.split("."):
        value = value.get(part) if isinstance(value, dict) else None
    return value


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("csv")
    # A section named NA whose code reads as digits in hex, a 64-bit image base past int64, a
    # zip overlay, no image, an empty file, a name that is not UTF-8, and a file that is not there.
    digits = Section(b"NA", 0x1000, 0x200, data=b"\x12\x34\x56\x78")
    paths = list(FILES)
    for name, data in [("digits.exe", pe_image(sections=[digits, TEXT._replace(virtual_address=0x2000)])),
                       ("pe32plus.exe", pe_image(pe32plus=True, image_base=(1 << 63) + 5)),
                       ("zip.exe", pe_image(overlay=b"PK\3\4" + bytes(60))), ("text", b"no image\n"),
                       ("empty", b""), ("=sum.exe", pe_image())]:
        (folder / name).write_bytes(data)
        paths.append(str(folder / name))
    odd = os.fsencode(str(folder)) + b"/\xff.exe"
    with open(odd, "wb") as f:
        f.write(pe_image())
    paths += [odd, str(folder / "missing")]
    return paths


def run(cli, *args):
    done = subprocess.run([cli, *args], capture_output=True, env=cli_env())
    assert done.returncode in (0, 1), done.stderr
    return done.stdout


@pytest.fixture(scope="module")
def outputs(cli, files, tmp_path_factory):
    folder = tmp_path_factory.mktemp("csv-out")
    readable = run(cli, "--csv", *OPTIONS, *files)
    typed = run(cli, "--csv=typed", *OPTIONS, *files)
    records = [from_json(line) for line in run(cli, "--json", *OPTIONS, *files).decode().splitlines()]
    (folder / "triage.csv").write_bytes(typed)
    (folder / "readable.csv").write_bytes(readable)
    return folder, records


def documented_read(folder, name):
    """The frame the documentation's snippet reads from `name`."""
    _, snippet = doc_table()
    cwd = os.getcwd()
    os.chdir(folder)
    try:
        namespace = {}
        exec(snippet.replace('"triage.csv"', repr(name)), namespace)
    finally:
        os.chdir(cwd)
    return namespace


def test_the_header_is_the_table(outputs):
    folder, _ = outputs
    rows, _ = doc_table()
    for name in ("triage.csv", "readable.csv"):
        header = (folder / name).read_bytes().split(b"\r\n", 1)[0].decode()
        assert header.split(",") == [column for column, _, _ in rows], name


def test_the_documented_read_gives_every_column_its_type(outputs):
    folder, records = outputs
    rows, _ = doc_table()
    table = documented_read(folder, "triage.csv")["table"]
    assert len(table) == len(records)
    assert {column: str(table[column].dtype) for column, _, _ in rows} == {column: dtype for column, dtype, _ in rows}
    assert table["image_base"].max() == (1 << 63) + 5
    assert "NA" in set(table["entry_section"].dropna()) and "12345678" in set(table["first_bytes"].dropna())
    assert set(table["linker_version"].dropna()) >= {"2.40", "14.0"}


def test_every_value_is_the_readable_field_and_the_record(outputs):
    folder, records = outputs
    rows, _ = doc_table()
    typed = documented_read(folder, "triage.csv")["table"]
    readable = pandas.read_csv(folder / "readable.csv", dtype=str, keep_default_na=False)
    seen = {column: set() for column, _, _ in rows}
    for column, dtype, form in rows:
        for index, record in enumerate(records):
            field, value = readable[column][index], typed[column][index]
            where = f"{column} of {record['file']}: {field!r} read as {value!r}"
            if field == "":
                assert pandas.isna(value), where
                continue
            seen[column].add(field)
            if dtype == "UInt64":
                assert field.startswith("0x") == (form == "hex"), where
                assert value == int(field, 16 if form == "hex" else 10), where
            elif dtype == "boolean":
                assert form == "`yes`/`no`" and value == {"yes": True, "no": False}[field], where
            elif dtype == "Float64":
                assert value == float(field), where
            elif dtype.startswith("datetime64"):
                assert value == pandas.Timestamp(field), where
            else:
                assert value == field, where
            if column in JSON_VALUES:
                expected = json_value(record, JSON_VALUES[column])
                if dtype.startswith("datetime64"):
                    expected = pandas.Timestamp(expected)
                assert value == expected, where
        if column in JSON_VALUES:  # the record's missing values are the empty fields
            assert [json_value(r, JSON_VALUES[column]) is None for r in records] == \
                   [field == "" for field in readable[column]], column
    # Every column holds a value for some file, so that each conversion above was tried.
    assert [column for column, values in seen.items() if not values] == []
    assert all(column in JSON_VALUES for column, dtype, _ in rows if dtype not in ("string",)), \
        "every number, flag, kind and time is held to the record"
