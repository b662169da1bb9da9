"""Small PE images built in code: the fixtures of the package's tests, the differential
checks' crafted images and the benchmarks' hostile ones, and the sample whose record gives a
DataFrame its columns (quarnel.dask). Plain Python that needs no engine, so that scripts
which cannot import the package (it needs its built engine) load this file by its path.

    from quarnel import pebuild
    image = pebuild.pe_image(sections=[pebuild.Section(b".text", 0x1000, 0x200, data=b"\\xC3")])
"""
import struct
from typing import NamedTuple, Optional

SCN_CODE_EXECUTE_READ = 0x60000020
SCN_DATA_READ_WRITE = 0xC0000040
SCN_CODE_EXECUTE_READ_WRITE = 0xE0000020

NT_HEADERS_OFFSET = 0x40
FILE_HEADER_SIZE = 20
SECTION_HEADER_SIZE = 40


class Section(NamedTuple):
    """A section header and the start of its raw data.

    raw_pointer None: the raw data follows the previous section's (the first's follows the
    headers); virtual_size None: the raw size. `data` leads the raw data, zeros fill the
    rest of it."""
    name: bytes
    virtual_address: int
    raw_size: int
    characteristics: int = SCN_CODE_EXECUTE_READ
    data: bytes = b""
    virtual_size: Optional[int] = None
    raw_pointer: Optional[int] = None


TEXT = Section(b".text", 0x1000, 0x200, SCN_CODE_EXECUTE_READ, b"\x55\x8B\xEC\xC3")  # push ebp; mov ebp, esp; ret


def optional_header_size(pe32plus):
    return 240 if pe32plus else 224


def section_table_offset(pe32plus=False, optional_size=None):
    """Where the section table starts in an image built here."""
    size = optional_header_size(pe32plus) if optional_size is None else optional_size
    return NT_HEADERS_OFFSET + 4 + FILE_HEADER_SIZE + size


def _align(value, alignment):
    return (value + alignment - 1) & ~(alignment - 1)


def pe_image(*, pe32plus=False, entry_point=0x1000, image_base=None, sections=(TEXT,), overlay=b"", subsystem=2,
             time_date_stamp=0x5F000000, linker_version=(14, 0), stack_reserve=0x100000, size_of_image=None,
             size_of_headers=None, checksum=0, optional_size=None, directory_count=16, directories=None,
             file_size=None):
    """A PE32 (or PE32+) image: the DOS header, the NT headers at 0x40, the section table
    behind the optional header, each section's raw data, then `overlay`.

    size_of_headers  None: the headers' end, 0x200 aligned; the raw data of sections
                     without a raw_pointer starts there
    size_of_image    None: the end of the last section in memory, 0x1000 aligned
    optional_size    the file header's SizeOfOptionalHeader: larger than the header pads it
                     with zeros, smaller cuts it (the table follows it either way)
    directory_count  NumberOfRvaAndSizes; `directories` {index: (rva, size)} fills the
                     data directories (the 16 slots of the header, whatever the count)
    file_size        cuts the image (or pads it with zeros) to this many bytes
    """
    if image_base is None:
        image_base = 0x140000000 if pe32plus else 0x400000
    natural_size = optional_header_size(pe32plus)
    optional_size = natural_size if optional_size is None else optional_size
    table_at = section_table_offset(pe32plus, optional_size)
    headers_end = table_at + SECTION_HEADER_SIZE * len(sections)
    if size_of_headers is None:
        size_of_headers = _align(headers_end, 0x200)
    if size_of_image is None:
        size_of_image = max([0x1000] + [_align(s.virtual_address + (s.raw_size if s.virtual_size is None else
                                                                     s.virtual_size), 0x1000) for s in sections])

    placed, cursor = [], size_of_headers
    for section in sections:
        pointer = cursor if section.raw_pointer is None else section.raw_pointer
        placed.append((section, pointer))
        cursor = max(cursor, pointer + section.raw_size)

    major_linker, minor_linker = linker_version
    if pe32plus:
        optional = struct.pack("<HBBIIIIIQ", 0x20B, major_linker, minor_linker, 0x200, 0, 0, entry_point, 0x1000,
                               image_base)
    else:
        optional = struct.pack("<HBBIIIIIII", 0x10B, major_linker, minor_linker, 0x200, 0, 0, entry_point, 0x1000,
                               0x2000, image_base)
    optional += struct.pack("<IIHHHHHHIIIIHH", 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, size_of_image, size_of_headers,
                            checksum, subsystem, 0)
    sizes = (stack_reserve, 0x1000, 0x100000, 0x1000)
    optional += struct.pack("<QQQQ" if pe32plus else "<IIII", *sizes) + struct.pack("<II", 0, directory_count)
    slots = bytearray(16 * 8)
    for index, (rva, size) in (directories or {}).items():
        struct.pack_into("<II", slots, 8 * index, rva, size)
    optional += bytes(slots)
    assert len(optional) == natural_size
    optional = (optional + bytes(max(0, optional_size - natural_size)))[:optional_size]

    machine = 0x8664 if pe32plus else 0x14C
    file_header = struct.pack("<HHIIIHH", machine, len(sections), time_date_stamp, 0, 0, optional_size, 0x0102)
    dos = b"MZ" + bytes(NT_HEADERS_OFFSET - 6) + struct.pack("<I", NT_HEADERS_OFFSET)
    table = b"".join(
        struct.pack("<8sIIIIIIHHI", s.name, s.raw_size if s.virtual_size is None else s.virtual_size,
                    s.virtual_address, s.raw_size, pointer, 0, 0, 0, 0, s.characteristics) for s, pointer in placed)

    image = bytearray(dos + b"PE\0\0" + file_header + optional + table)
    image += bytes(max(0, max(size_of_headers, cursor) - len(image)))
    for section, pointer in placed:
        lead = section.data[:section.raw_size]
        image[pointer:pointer + len(lead)] = lead
    image += overlay
    if file_size is not None:
        image = image[:file_size] + bytes(max(0, file_size - len(image)))
    return bytes(image)


def mark_offsets(image, start):
    """The image with every dword from `start` on holding its own file offset, so that the
    bytes a reader shows tell where it read them."""
    marked = bytearray(image)
    for offset in range(start, len(marked) - 3, 4):
        struct.pack_into("<I", marked, offset, offset)
    return bytes(marked)

