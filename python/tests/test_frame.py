"""quarnel.frame: flat columns with the dtypes of its one table, the records' values in them
(<NA> where a record has none), the same frame from paths and from records, and the table
held to what the records hold."""
import os

import pandas
import pytest

import quarnel
from quarnel import frames
from quarnel.pebuild import pe_image

FILES = ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe",
         "/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll", "/usr/lib/shim/shimx64.efi.signed",
         "/usr/share/nsis/Plugins/x86-ansi/System.dll", "/usr/share/clamav-testfiles/clam-upack.exe"]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("frame")
    paths = list(FILES)
    for name, data in [("pe32plus.exe", pe_image(pe32plus=True, image_base=(1 << 63) + 5)),
                       ("zip.exe", pe_image(overlay=b"PK\3\4" + bytes(60))), ("text", b"no image\n"),
                       ("empty", b"")]:
        (folder / name).write_bytes(data)
        paths.append(str(folder / name))
    paths.append(str(folder / "missing"))
    return paths


@pytest.fixture(scope="module")
def records(files):
    return list(quarnel.scan(files, all=True, entropy=True))


def cell(value):
    return None if not isinstance(value, list) and pandas.isna(value) else value


def test_dtypes_and_values_are_the_records(records):
    frame = quarnel.frame(records)
    assert list(frame.columns) == [c.name for c in frames.COLUMNS]
    for column in frames.COLUMNS:
        assert frame[column.name].dtype == frames.dtype_of(column), column.name
        got = [cell(v) for v in frame[column.name]]
        expected = [column.read(r) for r in records]
        if column.dtype.startswith("datetime64"):
            got = [None if v is None else v.isoformat() for v in got]
            expected = [None if v is None else pandas.Timestamp(v, unit="s" if isinstance(v, int) else None,
                                                               tz="UTC").isoformat() for v in expected]
        assert got == expected, column.name


def test_the_columns_a_notebook_asks_for(records):
    frame = quarnel.frame(records).set_index("file")
    notepad, signed = frame.loc[FILES[0]], frame.loc[FILES[2]]
    assert notepad["linker_version"] == "2.39" and frame["linker_version"].dtype == "string"
    assert notepad["imports.functions"] == sum(len(lib["functions"]) for lib in records[0]["imports"]["libraries"])
    assert notepad["imports.imphash"] == records[0]["imports"]["imphash"]
    assert frame.loc[FILES[1], "version.company_name"] == "Microsoft Corporation"
    assert signed["signature.signer"].startswith("CN=Microsoft Windows UEFI Driver Publisher")
    assert signed["signature.signing_time"] == pandas.Timestamp(records[2]["signature"]["signer"]["signing_time"])
    assert signed["signature.digest_matches"]
    assert frame.loc[FILES[3], "file_header.time_date_stamp"].year >= 1970
    built = frame.loc[[f for f in frame.index if f.endswith("pe32plus.exe")][0]]
    assert built["optional_header.image_base"] == (1 << 63) + 5 and pandas.isna(built["optional_header.base_of_data"])
    assert frame.loc[[f for f in frame.index if f.endswith("zip.exe")][0], "overlay.archive"] == "zip"
    assert list(frame["outcome"].value_counts().sort_index().items()) == [("analysed", 7), ("not_pe", 2), ("error", 1)]
    assert notepad["detections"] == [d["name"] for d in records[0]["detections"]]


def test_paths_and_records_give_one_frame(files, records):
    pandas.testing.assert_frame_equal(quarnel.frame(files, all=True, entropy=True), quarnel.frame(records))
    # The groups a column needs are asked for; the default columns are the headers' and the asked groups'.
    chosen = quarnel.frame(FILES[:2], columns=["file", "version.company_name", "imports.functions"])
    assert list(chosen.columns) == ["file", "version.company_name", "imports.functions"]
    assert chosen["imports.functions"].notna().all()
    plain = quarnel.frame(FILES[:2])
    assert "imports.imphash" not in plain.columns and "optional_header.image_base" in plain.columns
    with pytest.raises(ValueError, match="no column 'imports.dll'"):
        quarnel.frame(records, columns=["imports.dll"])


def test_an_empty_frame_has_the_dtypes(records):
    empty = frames.empty_frame(groups=quarnel.GROUPS)
    assert len(empty) == 0
    pandas.testing.assert_series_equal(empty.dtypes, quarnel.frame(records).dtypes)


def test_the_table_names_what_the_records_hold(records):
    """Every number of the headers has its column; every kind the records give is a category
    the table names."""
    columns = {c.name for c in frames.COLUMNS}
    for record in records:
        for part in ("file_header", "optional_header"):
            for member in record.get(part) or {}:
                assert "%s.%s" % (part, member) in columns
    frame = quarnel.frame(records)
    for column in frames.COLUMNS:
        if column.dtype.startswith("category:"):
            assert frame[column.name].dtype == frames.dtype_of(column), column.name
    # Every group of the table of groups has columns, and only those groups.
    assert {c.group for c in frames.COLUMNS if c.group} == set(quarnel.GROUPS)
