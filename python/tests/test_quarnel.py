"""The quarnel module: records by file kind, errors, equality with quarnel-cli --json, and a
scan that runs in threads of its own with the GIL released and bounded memory."""
import ast
import errno
import inspect
import os
import pickle
import re
import signal
import threading
import time

import pytest

import quarnel
from quarnel.pebuild import SCN_DATA_READ_WRITE, Section, pe_image

from conftest import from_json, run_cli

HUGE = (1 << 63) + 5  # a PE32+ stack reserve no double holds exactly

KINDS = {
    "pe32": pe_image(),
    "pe32plus": pe_image(pe32plus=True, image_base=0x7FF6_1234_0000_0000, stack_reserve=HUGE),
    "mz_only": b"MZ" + bytes(62),
    "not_mz": b"#!/bin/sh\necho\n",
    "empty": b"",
    # The entry point in a writable section, zip data behind the image.
    "overlay": pe_image(sections=[Section(b".data", 0x1000, 0x200, SCN_DATA_READ_WRITE, b"\x55\x8B\xEC\xC3")],
                        overlay=b"PK\3\4" + bytes(100)),
}


@pytest.fixture
def files(tmp_path):
    folder = tmp_path / "files"
    folder.mkdir()
    for name, data in KINDS.items():
        (folder / name).write_bytes(data)
    return folder


@pytest.mark.parametrize("kind, outcome, format, entry_section, size", [
    ("pe32", "analysed", "PE32", ".text", len(KINDS["pe32"])),
    ("pe32plus", "analysed", "PE32+", ".text", len(KINDS["pe32plus"])),
    ("mz_only", "not_pe", "MZ", None, 64),
    ("not_mz", "not_pe", None, None, len(KINDS["not_mz"])),
    ("empty", "not_pe", None, None, 0),
    ("overlay", "analysed", "PE32", ".data", len(KINDS["overlay"])),
])
def test_records_by_kind(files, kind, outcome, format, entry_section, size):
    for record in (quarnel.analyze(files / kind), quarnel.analyze(str(files / kind)),
                   quarnel.analyze(KINDS[kind], name=kind)):
        assert record["outcome"] == outcome
        assert record["file_size"] == size
        assert record.get("format") == format
        assert record.get("entry_section") == entry_section
        assert "error" not in record
    # Bytes in any buffer give the file's record; `name` is their `file`.
    by_path = quarnel.analyze(files / kind)
    assert by_path["file"] == str(files / kind)
    assert quarnel.analyze(memoryview(bytearray(KINDS[kind])), name=str(files / kind)) == by_path
    assert quarnel.analyze(KINDS[kind])["file"] == ""


def test_integers_are_ints_and_64_bit_fields_exact(files):
    record = quarnel.analyze(files / "pe32plus")
    header = record["optional_header"]
    assert header["image_base"] == 0x7FF6_1234_0000_0000
    assert header["size_of_stack_reserve"] == HUGE
    assert "base_of_data" not in header
    # Every field is an int; beside the codes and flags, their names.
    assert all(type(value) is int for key, value in header.items() if not key.endswith(("_name", "_names")))
    assert header["subsystem_name"] == "IMAGE_SUBSYSTEM_WINDOWS_GUI" or header["subsystem_name"] is None
    assert all(type(name) is str for name in header["dll_characteristics_names"])
    assert record["entry_file_offset"] == 0x200 and record["first_bytes"] == "558BECC3"
    assert quarnel.analyze(files / "pe32")["optional_header"]["base_of_data"] == 0x2000


def test_texts_stay_right_past_the_shared_ones():
    """Short texts are shared between records up to a limit; past it, each is still its own."""
    def section_name(name):
        image = pe_image(sections=[Section(name, 0x1000, 0x200, SCN_DATA_READ_WRITE, b"\xC3")])
        return quarnel.analyze(image)["sections"][0]["name"]

    names = [b".s%05d" % i for i in range(5000)]  # more than the table holds
    assert [section_name(name) for name in names] == [name.decode() for name in names]
    for name in (names[0], names[-1], b".\xe9t\xe9", b"."):
        assert section_name(name) == name.decode("latin-1")


@pytest.mark.parametrize("make, reason, code", [
    (lambda folder: folder / "missing", "No such file or directory", errno.ENOENT),
    (lambda folder: folder, "a folder", None),
    (lambda folder: folder / "pe32" / "below", "Not a directory", errno.ENOTDIR),
])
def test_unreadable_paths_raise_error(files, make, reason, code):
    path = make(files)
    with pytest.raises(quarnel.Error) as raised:
        quarnel.analyze(path)
    assert isinstance(raised.value, OSError)
    assert raised.value.strerror == reason and raised.value.errno == code
    assert raised.value.filename == path
    assert str(raised.value) == "%s: %s" % (path, reason)
    copy = pickle.loads(pickle.dumps(raised.value))
    assert (type(copy), copy.errno, copy.strerror, copy.filename) == (quarnel.Error, code, reason, path)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads a file without read permission")
def test_file_without_permission_raises_error(files):
    os.chmod(files / "pe32", 0)
    with pytest.raises(quarnel.Error) as raised:
        quarnel.analyze(files / "pe32")
    assert raised.value.errno == errno.EACCES


@pytest.mark.parametrize("signs, kind, name", [("Signs.txt", "pe32", "Frame Setup"), ("Signs.txt", "mz_only", None),
                                               (None, "pe32", None)])
def test_signatures_name_the_entry_point(files, sign_files, signs, kind, name):
    loaded = quarnel.Signatures(sign_files[0]) if signs else None
    record = quarnel.analyze(files / kind, signs=loaded)
    assert record.get("identification") == name
    assert quarnel.analyze(files / kind, signs=sign_files[0] if signs else None) == record


def test_the_shipped_signatures_are_the_default(cli, files):
    # The package's Signs.txt and SignsDeep.txt are those quarnel-cli has beside it, and used
    # unless told otherwise, as quarnel-cli uses its own; signs=None leaves `identification` out.
    for shipped, name in ((quarnel.SIGNS_PATH, "Signs.txt"), (quarnel.DEEP_SIGNS_PATH, "SignsDeep.txt")):
        with open(shipped, "rb") as ours, open(os.path.join(os.path.dirname(cli), name), "rb") as theirs:
            assert ours.read() == theirs.read()
    paths = [files / kind for kind in KINDS]
    expected = [from_json(line) for line in run_cli(cli, "--deep", *map(str, paths))]
    assert [quarnel.analyze(path, deep=True) for path in paths] == expected
    assert list(quarnel.scan(paths, deep=True)) == expected
    assert expected[list(KINDS).index("pe32")]["identification"] != ""
    assert "identification" not in quarnel.analyze(files / "pe32", signs=None)
    assert pickle.loads(pickle.dumps(quarnel.SHIPPED)) is quarnel.SHIPPED


def test_signature_file_that_cannot_be_read(tmp_path):
    with pytest.raises(quarnel.Error) as raised:
        quarnel.Signatures(tmp_path / "none.txt")
    assert raised.value.errno == errno.ENOENT


def test_bad_options_are_value_errors(files, sign_files):
    with pytest.raises(ValueError):
        quarnel.analyze(files / "pe32", deep="section", deep_signs=None)  # no deep signatures
    with pytest.raises(ValueError):
        quarnel.analyze(files / "pe32", deep="everywhere", deep_signs=sign_files[1])
    with pytest.raises(ValueError):
        quarnel.scan([files / "pe32"], jobs=0)


# The system takes a name up to its first NUL: a name holding one would name another file, or
# a folder. Refused as open() refuses it.
NUL_CALLS = {
    "analyze": quarnel.analyze,
    "Signatures": quarnel.Signatures,
    "scan": lambda name: list(quarnel.scan(name)),
    "scan of a list": lambda name: list(quarnel.scan([name])),
    "list_files": quarnel.list_files,
}


@pytest.mark.parametrize("call", NUL_CALLS.values(), ids=NUL_CALLS.keys())
@pytest.mark.parametrize("target", ["pe32", ""])  # a file, and the folder that holds it
@pytest.mark.parametrize("kind", [str, bytes, "path-like"])
def test_names_holding_a_nul_are_value_errors(files, call, target, kind):
    if call is quarnel.analyze and kind is bytes:
        pytest.skip("analyze() takes bytes as the image itself")
    text = str(files / target) + "\0b"
    name = {str: text, bytes: os.fsencode(text), "path-like": _PathLike(text)}[kind]
    with pytest.raises(ValueError, match="embedded null byte"):
        call(name)


class _PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def test_a_nul_name_in_a_scan_comes_after_the_records_before_it(files):
    records = quarnel.scan([files / "pe32", str(files / "pe32") + "\0b", files / "pe32"])
    assert next(records)["outcome"] == "analysed"
    with pytest.raises(ValueError, match="embedded null byte"):
        next(records)


CLI_OPTIONS = [
    ([], {}),
    (["--entropy", "--loader-offsets"], {"entropy": True, "loader_offsets": True}),
    (["--deep=file"], {"deep": "file"}),
    (["--deep"], {"deep": "section"}),
]


@pytest.mark.parametrize("arguments, options", CLI_OPTIONS)
def test_records_equal_quarnel_cli_json(cli, files, sign_files, arguments, options):
    signs, deep = sign_files
    paths = sorted(str(path) for path in files.iterdir()) + [str(files / "missing"), str(files / "pe32" / "below")]
    deep_arguments = ["--deep-signs", str(deep)] if "deep" in options else []
    lines = run_cli(cli, "--signs", str(signs), *arguments, *deep_arguments, *paths)
    loaded = {"signs": quarnel.Signatures(signs), "deep_signs": quarnel.Signatures(deep) if "deep" in options else None}
    expected = [from_json(line) for line in lines]
    assert len(expected) == len(paths)
    assert [record["outcome"] for record in expected].count("error") == 2

    for jobs in (1, 3):
        assert list(quarnel.scan(paths, jobs=jobs, **loaded, **options)) == expected
        assert list(quarnel.scan(paths, jobs=jobs, json_text=True, **loaded, **options)) == lines
    for path, record in zip(paths, expected):
        if record["outcome"] != "error":
            assert quarnel.analyze(path, **loaded, **options) == record
    # The same keys in the same order as the writer's, nested ones included.
    assert [list(record) for record in quarnel.scan(paths, **loaded, **options)] == [list(r) for r in expected]


# Real files whose records hold every group between them: Wine's kernel32 in both widths
# (exports, resources, version information), NSIS's System.dll (TLS callbacks), a signed shim
# (an Authenticode signature that holds), and packed samples (Rich headers, a CLR header, load
# configuration and certificate table that point outside the file, debug entries).
GROUP_FILES = ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll",
               "/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll",
               "/usr/share/nsis/Plugins/x86-ansi/System.dll", "/usr/lib/shim/mmx64.efi.signed",
               "/usr/share/clamav-testfiles/clam-upack.exe", "/usr/share/clamav-testfiles/clam-fsg.exe",
               "/usr/share/clamav-testfiles/clam_ISmsi_ext.exe"]
GROUP_KEYS = ["imports", "exports", "resources", "version_info", "debug", "tls", "clr", "rich", "load_config",
              "security", "hashes", "signature"]


@pytest.mark.parametrize("arguments, options", [
    (["--all"], {"all": True}),
    (["--imports", "--hashes"], {"imports": True, "hashes": True}),
    (["--debug-directory", "--tls", "--rich", "--signature"],
     {"debug_directory": True, "tls": True, "rich": True, "signature": True}),
    (["--exports", "--resources", "--version-info", "--clr", "--load-config", "--entropy"],
     {"exports": True, "resources": True, "version_info": True, "clr": True, "load_config": True, "entropy": True}),
])
def test_groups_equal_quarnel_cli_json(cli, files, arguments, options):
    for needed in GROUP_FILES:
        if not os.path.exists(needed):
            pytest.fail(needed + " is missing: run tools/build/setup.sh")
    paths = GROUP_FILES + [str(files / kind) for kind in ("pe32", "mz_only", "empty")] + [str(files / "missing")]
    signs = os.path.join(os.path.dirname(cli), "Signs.txt")  # quarnel-cli's own, found beside it
    options = dict(options, signs=quarnel.Signatures(signs))
    lines = run_cli(cli, "--signs", signs, *arguments, *paths)
    expected = [from_json(line) for line in lines]
    assert len(expected) == len(paths)
    if "all" in options:
        # Each group's conversion is compared: every one is there, not null, in some record.
        assert [key for key in GROUP_KEYS if not any(record.get(key) for record in expected)] == []
        assert quarnel.GROUPS == ("imports", "exports", "resources", "version_info", "debug_directory", "tls", "clr",
                                  "rich", "load_config", "security", "hashes", "signature")

    records = list(quarnel.scan(paths, jobs=2, **options))
    assert records == expected
    assert [list(record) for record in records] == [list(record) for record in expected]
    assert list(quarnel.scan(paths, jobs=1, json_text=True, **options)) == lines
    for path, record in zip(paths, expected):
        if record["outcome"] != "error":
            assert quarnel.analyze(path, **options) == record
    # An image in memory gets the same groups, hashes included.
    with open(GROUP_FILES[3], "rb") as signed:
        assert quarnel.analyze(signed.read(), name=GROUP_FILES[3], **options) == expected[3]


def test_groups_give_ints_where_the_json_gives_hex_texts():
    record = quarnel.analyze(GROUP_FILES[2], tls=True, hashes=True)
    tls = record["tls"]
    assert tls["callbacks"] and all(type(callback["address"]) is int for callback in tls["callbacks"])
    assert all(type(tls[key]) is int for key in ("start_address_of_raw_data", "address_of_callbacks"))
    assert len(record["hashes"]["sha256"]) == 64
    assert "imports" not in record and "signature" not in record
    signed = quarnel.analyze(GROUP_FILES[3], signature=True)["signature"]
    assert signed["digest_matches"] is True and signed["signer"]["digest_algorithm"] == "sha256"


def test_scan_of_real_files_equals_quarnel_cli(cli):
    """Debian's packed samples with the build's Signs.txt, which quarnel-cli finds beside itself."""
    folder, signs = "/usr/share/clamav-testfiles", os.path.join(os.path.dirname(cli), "Signs.txt")
    for needed in (folder, signs):
        if not os.path.exists(needed):
            pytest.fail(needed + " is missing: run tools/build/setup.sh and build the tree")
    lines = run_cli(cli, "--signs", signs, "--entropy", "--loader-offsets", folder)
    assert len(lines) > 20
    options = {"signs": quarnel.Signatures(signs), "entropy": True, "loader_offsets": True}
    assert list(quarnel.scan(folder, jobs=2, **options)) == [from_json(line) for line in lines]
    assert list(quarnel.scan([folder], json_text=True, **options)) == lines
    assert sum(1 for line in lines if '"identification":"Unknown"' not in line) > 10


def test_scan_takes_folders_as_quarnel_cli_does(cli, files):
    inner = files / "inner"
    inner.mkdir()
    (inner / "a").write_bytes(KINDS["pe32"])
    for recursive, flag in ((False, []), (True, ["-r"])):
        lines = run_cli(cli, *flag, str(files))
        assert [r["file"] for r in quarnel.scan(files, recursive=recursive)] == [from_json(l)["file"] for l in lines]
        assert quarnel.list_files(files, recursive=recursive) == [from_json(l)["file"] for l in lines]


def test_scan_reads_the_iterable_as_it_goes(files):
    """Memory stays bounded however long the input: the scan takes names a chunk at a time."""
    taken = 0
    total = 30_000

    def names():
        nonlocal taken
        for _ in range(total):
            taken += 1
            yield files / "pe32"

    records = quarnel.scan(names(), jobs=2)
    first = next(records)
    assert first["outcome"] == "analysed"
    assert taken <= 3 * 4096 + 1, taken  # the chunk being analysed, two waiting, and one name read ahead
    count = 1 + sum(1 for _ in records)
    assert count == total and taken == total


def test_an_error_of_the_iterable_comes_after_the_records_before_it(files):
    def names():
        yield files / "pe32"
        yield files / "empty"
        raise LookupError("no more names")

    records = quarnel.scan(names(), jobs=2)
    assert [next(records)["outcome"], next(records)["outcome"]] == ["analysed", "not_pe"]
    with pytest.raises(LookupError, match="no more names"):
        next(records)
    with pytest.raises(StopIteration):
        next(records)


def test_a_scan_left_unfinished_stops(files):
    for _ in range(6):
        records = quarnel.scan([files / "pe32"] * 50_000, jobs=3)
        next(records)
        if _ % 2:
            records.close()
        del records  # the pool stops; nothing hangs


@pytest.fixture
def slow_reads(monkeypatch):
    """Makes scan()'s every read wait `delay` seconds first: the engine's seam for a slow reader
    (a file on a slow disk or a network share)."""
    engine = quarnel._quarnel.Scan

    def slow(delay):
        monkeypatch.setattr(quarnel._quarnel, "Scan", lambda *args: engine(*args, read_delay=delay))
    return slow


def test_a_scan_gives_each_record_once_it_and_those_before_it_are_done(files, slow_reads):
    # Every file takes at least half a second: handed out 16 at a time and given back when all
    # 16 were done, the first record took 8 s here, and close() waited as long for the rest.
    slow_reads(0.5)
    records = quarnel.scan([files / "pe32"] * 4096, jobs=2)
    start = time.monotonic()
    assert next(records)["outcome"] == "analysed"
    first = time.monotonic() - start
    assert first < 4, first
    start = time.monotonic()
    records.close()
    closed = time.monotonic() - start
    assert closed < 2, closed  # the files being read end at their next read
    with pytest.raises(StopIteration):
        next(records)


def test_ctrl_c_stops_a_scan_that_waits_for_records(files, slow_reads):
    slow_reads(0.5)
    records = quarnel.scan([files / "pe32"] * 4096, jobs=2)
    next(records)
    signalled = []
    timer = threading.Timer(0.2, lambda: (signalled.append(time.monotonic()), os.kill(os.getpid(), signal.SIGINT)))
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        for _ in records:
            pass
    raised = time.monotonic() - signalled[0]
    timer.join()
    assert raised < 2, raised  # raised at once, the scan closed after the files being read
    with pytest.raises(StopIteration):
        next(records)


def _ticks_during(call):
    """How often another Python thread ran while `call` ran."""
    ticks, running = [], threading.Event()
    done = threading.Event()

    def ticker():
        running.set()
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    thread = threading.Thread(target=ticker)
    thread.start()
    running.wait()
    start = time.monotonic()
    call()
    end = time.monotonic()
    done.set()
    thread.join()
    return sum(1 for t in ticks if start < t < end), end - start


@pytest.fixture
def large_image(tmp_path):
    """A PE image of 128 MiB, mostly a hole in the file: measuring its entropy takes long enough
    (a few tenths of a second optimised) that a ticker thread runs many times even on a loaded
    machine, where 32 MiB once let it run only twice."""
    path = tmp_path / "large.exe"
    with open(path, "wb") as f:
        f.write(pe_image())
        f.truncate(128 << 20)
    return path


def test_analyses_release_the_gil(large_image):
    ticks, seconds = _ticks_during(lambda: quarnel.analyze(large_image, entropy=True))
    # Holding the GIL, the call would let the other thread run not once.
    assert ticks >= 3, (ticks, seconds)
    records = quarnel.scan([large_image, large_image], jobs=2, entropy=True)
    ticks, seconds = _ticks_during(lambda: next(records))
    assert ticks >= 3, (ticks, seconds)
    assert next(records)["entropy"]["file"] < 0.01


def keyword_arguments(stub, name):
    """The keyword-only arguments of the function `name` in the stub file `stub`, in order."""
    with open(os.path.join(os.path.dirname(quarnel.__file__), stub)) as f:
        tree = ast.parse(f.read())
    functions = [node for node in tree.body if isinstance(node, ast.FunctionDef) and node.name == name]
    assert len(functions) == 1, (stub, name)
    return [argument.arg for argument in functions[0].args.kwonlyargs]


def test_stubs_docs_and_calls_take_the_engines_table_of_groups():
    # quarnel.GROUPS is the engine's table; the lists that cannot iterate it hold it whole, in
    # its order: the stubs of every call, and the groups' lines in analyze()'s help, each with
    # the record's key. A call takes each keyword, and no other.
    rows = quarnel._quarnel.group_rows
    keywords = [row[0] for row in rows]
    assert list(quarnel.GROUPS) == keywords
    for stub, name in [("__init__.pyi", "analyze"), ("__init__.pyi", "scan"), ("dask.pyi", "scan")]:
        stubbed = keyword_arguments(stub, name)
        assert [argument for argument in stubbed if argument in keywords] == keywords, (stub, name)
        assert "all" in stubbed
    documented = re.findall(r"^    (\w+) +`(\w+)`:", quarnel.analyze.__doc__, re.MULTILINE)
    assert documented == [(keyword, key) for keyword, key, _, _ in rows]
    image = pe_image()
    for keyword, key, _, _ in rows:
        assert key in quarnel.analyze(image, **{keyword: True})
    with pytest.raises(TypeError, match="imprts"):
        quarnel.analyze(image, imprts=True)
    with pytest.raises(TypeError, match="imprts"):
        quarnel.scan([], imprts=True)
