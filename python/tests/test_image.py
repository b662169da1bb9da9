"""quarnel.Image: its reads against Python's pefile on Debian's PE files, its texts against a
regular expression, the record against quarnel.analyze, and hostile values, cut files and
closed images giving clear errors."""
import os
import re
import struct
import subprocess
import threading

import pefile
import pytest

import quarnel
from quarnel.pebuild import SCN_DATA_READ_WRITE, Section, mark_offsets, pe_image

from conftest import cli_env

REAL_FILES = ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll",
              "/usr/lib/i386-linux-gnu/wine/i386-windows/notepad.exe",
              "/usr/share/nsis/Plugins/x86-ansi/System.dll", "/usr/lib/shim/mmx64.efi.signed",
              "/usr/share/clamav-testfiles/clam-upack.exe", "/usr/share/clamav-testfiles/clam-fsg.exe"]


def reference_strings(data, min_length):
    """What strings() must find, by regular expressions: (offset, encoding, text)."""
    char = rb"[\x20-\x7e\t]"
    found = [(m.start(), "ascii", m.group().decode()) for m in re.finditer(char + b"{%d,}" % min_length, data)]
    # UTF-16LE at both parities: a lookahead, so that a run at an odd offset inside an even
    # one's bytes is found too.
    for m in re.finditer(b"(?=((?:" + char + rb"\x00){%d,}))" % min_length, data):
        before = data[m.start() - 2:m.start()] if m.start() >= 2 else b""
        if len(before) == 2 and re.fullmatch(char + rb"\x00", before):
            continue  # inside a longer run that starts earlier
        found.append((m.start(), "utf-16le", m.group(1).decode("utf-16le")))
    return sorted(found, key=lambda f: (f[0], f[1] != "ascii"))


@pytest.mark.parametrize("path", REAL_FILES)
def test_reads_agree_with_pefile(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    data = pe.__data__[:]
    with quarnel.Image(path) as image:
        assert image.size == len(data) and image.is_pe
        assert image.checksum() == (pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum())
        compared = 0
        for index, section in enumerate(pe.sections):
            aligned = section.PointerToRawData % 0x200 == 0 or pe.OPTIONAL_HEADER.FileAlignment < 0x200
            if aligned and section.PointerToRawData + section.SizeOfRawData <= len(data):
                assert image.section_data(index) == section.get_data(), section.Name
            if section.SizeOfRawData < 16 or section.Misc_VirtualSize < 16 or section.PointerToRawData >= len(data):
                continue
            for rva in (section.VirtualAddress, section.VirtualAddress + 8):
                offset = pe.get_offset_from_rva(rva)
                assert image.rva_to_offset(rva) == offset, (section.Name, hex(rva))
                assert image.read_rva(rva, 8) == pe.get_data(rva, 8) == image.read(offset, 8)
                assert image.rva_to_offset(image.offset_to_rva(offset)) == offset
                # Where several sections' raw data hold the offset (a packer's), each maps it.
                if sum(s.PointerToRawData <= offset < s.PointerToRawData + s.SizeOfRawData for s in pe.sections) == 1:
                    assert image.offset_to_rva(offset) == pe.get_rva_from_offset(offset) == rva
                compared += 1
        assert compared > 0
        record = image.record(resources=True)
        overlay = record["overlay"]
        assert image.overlay() == (data[overlay["offset"]:] if overlay else None)
        for entry in (record["resources"] or {}).get("entries", [])[:200]:
            assert image.resource_data(entry) == pe.get_data(entry["rva"], entry["size"])


def test_a_true_checksum_and_a_false_one():
    assert quarnel.Image("/usr/lib/shim/mmx64.efi.signed").checksum().valid  # Debian signs it with a true one
    image = bytearray(pe_image())
    field = 0x40 + 24 + 64
    computed = quarnel.Image(bytes(image)).checksum().computed
    struct.pack_into("<I", image, field, computed)
    assert quarnel.Image(bytes(image)).checksum() == (computed, computed)
    struct.pack_into("<I", image, field, computed + 1)
    assert not quarnel.Image(bytes(image)).checksum().valid


@pytest.mark.parametrize("path", REAL_FILES[:4])
def test_strings_are_the_regular_expressions(path):
    with open(path, "rb") as f:
        data = f.read()
    with quarnel.Image(path) as image:
        found = image.strings(min_length=5)
        assert [(s.offset, s.encoding, s.text) for s in found] == reference_strings(data, 5)
        assert [s.text for s in image.strings(6, encodings="ascii")] == [
            text for _, encoding, text in reference_strings(data, 6) if encoding == "ascii"]
        pe = pefile.PE(path, fast_load=True)
        for s in found[::97]:
            holders = [h for h in pe.sections if h.PointerToRawData <= s.offset < h.PointerToRawData + h.SizeOfRawData]
            assert s.section == (holders[-1].Name.rstrip(b"\0").decode() if holders else None)


def test_strings_across_the_pieces_read():
    """Texts that cross the engine's 1 MiB pieces, ASCII and UTF-16LE at either parity."""
    piece = 1 << 20
    data = bytearray(3 * piece + 21)
    data[piece - 3:piece + 5] = b"across-1"
    text = "wide-across".encode("utf-16le")
    data[2 * piece - 6:2 * piece - 6 + len(text)] = text
    data[3 * piece - 3:3 * piece + 5] = "odd!".encode("utf-16le")  # its units at odd offsets
    data[-4:] = b"tail"
    image = quarnel.Image(bytes(data))
    assert [(s.offset, s.section, s.encoding, s.text) for s in image.strings()] == [
        (piece - 3, None, "ascii", "across-1"), (2 * piece - 6, None, "utf-16le", "wide-across"),
        (3 * piece - 3, None, "utf-16le", "odd!"), (len(data) - 4, None, "ascii", "tail")]
    assert [(s.offset, s.encoding, s.text) for s in image.strings()] == reference_strings(bytes(data), 4)


def test_the_record_is_analyzes():
    for path in REAL_FILES[:3]:
        with quarnel.Image(path) as image:
            assert image.record(all=True, entropy=True) == quarnel.analyze(path, all=True, entropy=True)
            assert image.record(signs=None) == quarnel.analyze(path, signs=None)
    data = pe_image(overlay=b"PK\3\4" + bytes(60))
    assert quarnel.Image(data, name="mem").record(imports=True) == quarnel.analyze(data, imports=True, name="mem")
    with pytest.raises(TypeError, match="frames"):
        quarnel.Image(data).record(frames=True)


# A .text of 0x200 raw bytes at RVA 0x1000 (file 0x200), a .bss of 0x1000 bytes in memory and
# none in the file at RVA 0x2000, then an overlay of 0x10 bytes at 0x400.
HOSTILE = pe_image(sections=[Section(b".text", 0x1000, 0x200), Section(b".bss", 0x2000, 0, SCN_DATA_READ_WRITE,
                                                                       virtual_size=0x1000)],
                   overlay=bytes(range(0x10)))


@pytest.mark.parametrize("call, error, message", [
    (lambda i: i.read_rva(0x3000, 1), quarnel.ImageError, "RVA 0x3000 lies in no section and past the headers"),
    (lambda i: i.read_rva(0x1100, 0x101), quarnel.ImageError, "only 0x100 of the 0x101 bytes at RVA 0x1100"),
    (lambda i: i.read_rva(0x2000, 1), quarnel.ImageError, "only 0x0 of the 0x1 bytes at RVA 0x2000"),
    (lambda i: i.read_rva(1 << 32, 1), quarnel.ImageError, "RVA 4294967296 is no 32-bit number"),
    (lambda i: i.read_rva(-1, 1), quarnel.ImageError, "RVA -1 is no 32-bit number"),
    (lambda i: i.read_rva(0x1000, -1), quarnel.ImageError, "size -1 is no 64-bit number"),
    (lambda i: i.read_rva("0x1000", 1), TypeError, ""),
    (lambda i: i.rva_to_offset(0x2010), quarnel.ImageError, "beyond the raw data"),
    (lambda i: i.offset_to_rva(0x400), quarnel.ImageError, "file offset 0x400 lies in no section"),
    (lambda i: i.read(0x40C, 5), quarnel.ImageError, "0x5 bytes at file offset 0x40c pass the end of the file"),
    (lambda i: i.read((1 << 64) - 1, 2), quarnel.ImageError, "pass the end of the file"),
    (lambda i: i.section_data(2), quarnel.ImageError, "no section 2: the image has 2"),
    (lambda i: i.section_data(".rsrc"), quarnel.ImageError, "no section named '.rsrc'"),
    (lambda i: i.resource_data({"rva": 0x1000}), quarnel.ImageError, "no 'size'"),
    (lambda i: i.resource_data((0x1100, 0x200)), quarnel.ImageError, "only 0x100 of the 0x200 bytes"),
    (lambda i: i.strings(min_length=0), ValueError, "at least 1"),
    (lambda i: i.strings(encodings=("utf-8",)), ValueError, "no encoding 'utf-8'"),
])
def test_hostile_values_give_clear_errors(call, error, message):
    with quarnel.Image(HOSTILE) as image:
        with pytest.raises(error, match=re.escape(message)):
            call(image)


def test_the_edges_that_are_there():
    with quarnel.Image(HOSTILE) as image:
        assert image.section_names == [".text", ".bss"]
        assert image.section_data(".bss") == b"" and len(image.section_data(0)) == 0x200
        assert image.read_rva(0x11FF, 1) == b"\0" and image.read_rva(0x3000 - 0x2000, 0) == b""
        assert image.rva_to_offset(0x11FF) == 0x3FF and image.offset_to_rva(0x3FF) == 0x11FF
        assert image.rva_to_offset(0x10) == 0x10 and image.offset_to_rva(0x10) == 0x10  # the headers
        assert image.overlay() == bytes(range(0x10)) and image.read(0x40C, 4) == bytes(range(12, 16))
    assert quarnel.Image(pe_image()).overlay() is None


@pytest.mark.parametrize("data", [b"MZ" + bytes(62), b"#!/bin/sh\necho hello\n", b""])
def test_a_file_that_is_no_image(data):
    with quarnel.Image(data) as image:
        assert not image.is_pe and image.record()["outcome"] == "not_pe"
        assert image.read(0, len(data)) == data
        assert [s.text for s in image.strings()] == [m.decode() for m in re.findall(rb"[\x20-\x7e\t]{4,}", data)]
        for call in (image.checksum, image.overlay, lambda: image.read_rva(0, 1), lambda: image.section_data(0)):
            with pytest.raises(quarnel.ImageError, match="is no PE image"):
                call()


def test_sections_cut_by_the_end_of_the_file():
    """A section table that promises more raw data than the file holds: what is there."""
    full = mark_offsets(pe_image(sections=[Section(b".text", 0x1000, 0x400)]), 0x200)
    cut = full[:0x300]
    with quarnel.Image(cut) as image:
        assert image.section_data(0) == full[0x200:0x300]
        assert image.read_rva(0x1000, 0x100) == full[0x200:0x300]
        with pytest.raises(quarnel.ImageError, match="only 0x100 of the 0x101 bytes"):
            image.read_rva(0x1000, 0x101)
        assert image.overlay() is None


def test_a_file_cut_short_after_opening_raises(tmp_path):
    path = tmp_path / "shrinks.exe"
    path.write_bytes(pe_image(sections=[Section(b".text", 0x1000, 0x20000)]))
    with quarnel.Image(path) as image:
        os.truncate(path, 0x400)
        for call in (image.strings, image.checksum, lambda: image.section_data(0)):
            with pytest.raises(quarnel.Error, match="the file changed while it was read"):
                call()
        with pytest.raises(quarnel.Error, match="the file changed"):
            image.record(entropy=True)


def test_open_errors_and_the_closed_image(tmp_path):
    with pytest.raises(quarnel.Error) as missing:
        quarnel.Image(tmp_path / "missing.exe")
    assert missing.value.errno == 2 and missing.value.filename == tmp_path / "missing.exe"
    with pytest.raises(quarnel.Error, match="a folder"):
        quarnel.Image(tmp_path)
    path = tmp_path / "image.exe"
    path.write_bytes(pe_image())
    before = len(os.listdir("/proc/self/fd"))
    with quarnel.Image(path) as image:
        assert len(os.listdir("/proc/self/fd")) == before + 1
    assert len(os.listdir("/proc/self/fd")) == before and image.closed
    assert repr(image) == "<quarnel.Image %r, closed>" % str(path)
    for call in (image.strings, image.overlay, lambda: image.read(0, 1), lambda: image.record()):
        with pytest.raises(quarnel.ImageError, match="the image is closed"):
            call()


def test_a_close_from_another_thread_frees_nothing_under_a_read(tmp_path):
    path = tmp_path / "large.exe"
    path.write_bytes(pe_image(overlay=b"text " * (8 << 20)))
    image = quarnel.Image(path)
    found = []

    def read():
        try:
            found.append(image.strings())
        except quarnel.ImageError:  # closed before the read began
            pass

    reader = threading.Thread(target=read)
    reader.start()
    image.close()
    reader.join()
    assert image.closed
    if found:  # the read began before the close: it finished on the file it held
        assert len(found[0]) == 2 and found[0][1].text.startswith("text text")


def test_a_buffer_is_held_without_a_copy_while_open():
    data = bytearray(pe_image())
    with quarnel.Image(data) as image:
        with pytest.raises(BufferError):
            data.extend(b"more")  # pinned: it cannot move under the image
        assert image.read(0, 2) == b"MZ"
    data.extend(b"more")


def test_the_version_is_quarnel_clis(cli):
    done = subprocess.run([cli, "--version"], capture_output=True, text=True, env=cli_env(), check=True)
    assert done.stdout.splitlines()[0].split() == ["quarnel-cli", quarnel.__version__]
