"""Small images built here to reach the edges of the entry-point rule and the section table,
which installed files seldom do. Each names the known differences it must produce, which
proves that every explanation is recognised by what it claims, on real peer output."""

import os
import sys
import struct


# The package's image builder, imported from its folder: importing the quarnel package
# would need its built engine, which these checks do not.
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "quarnel"))
import pebuild  # noqa: E402


def build_image(sections, entry_point, wide=False, optional_size=None, directories=16, layout_dirs=None,
                file_size=None):
    """DOS header, NT headers at 0x40, the section table behind the optional header, raw data
    up to the last section's raw end (or cut to file_size), every dword from 0x400 holding its
    offset. A section is (name, virtual address, virtual size, raw pointer, raw size)."""
    image = pebuild.pe_image(
        pe32plus=wide, entry_point=entry_point, linker_version=(2, 25), subsystem=3, size_of_image=0x10000,
        size_of_headers=0x400, checksum=0x1234, optional_size=optional_size, directory_count=directories,
        directories=layout_dirs or {1: (0x2000, 0x28), 2: (0x3000, 0x10)},
        sections=[pebuild.Section(name, va, raw_size, virtual_size=vs, raw_pointer=raw_ptr)
                  for name, va, vs, raw_ptr, raw_size in sections])
    image = pebuild.mark_offsets(image, 0x400)  # the first bytes show where they were read
    return image[:file_size] if file_size is not None else image


TEXT = (b".text", 0x1000, 0x200, 0x400, 0x200)
DATA = (b".data", 0x2000, 0x100, 0x600, 0x200)


def crafted_images():
    """(file name, bytes, entry section as built, file offset as built, the known differences
    the image must produce and no others)."""
    return [
        ("plain.exe", build_image([TEXT, DATA], 0x1010), ".text", 0x410, set()),
        # Both bounds are inclusive; pefile's and rva2ofs's ends are exclusive.
        ("ep-at-section-end.exe", build_image([TEXT, DATA], 0x1200), ".text", 0x600,
         {"pefile-other-section", "rva2ofs-identity"}),
        ("ep-in-headers.exe", build_image([TEXT, DATA], 0x0100), None, 0,
         {"pefile-headers-offset", "rva2ofs-identity"}),
        # The loader maps the raw size when it exceeds the virtual size; the program goes by VirtualSize.
        ("ep-past-virtual-size.exe", build_image([(b".text", 0x1000, 0x80, 0x400, 0x200), DATA], 0x1100), None, 0,
         {"pefile-other-section", "rva2ofs-identity"}),
        ("ep-signed.exe", build_image([(b".high", 0x80000000, 0x2000, 0x400, 0x200)], 0x80000010), None, 0,
         {"pefile-signed-entry", "rva2ofs-other-section"}),
        ("ep-zero.exe", build_image([TEXT, DATA], 0), None, 0, {"rva2ofs-zero"}),
        ("unaligned-raw.exe", build_image([(b".text", 0x1000, 0x200, 0x410, 0x200), DATA], 0x1010), ".text", 0x420,
         {"pefile-aligned-raw"}),
        ("overlap-last-wins.exe", build_image([(b".inner", 0x1800, 0x100, 0x400, 0x200),
                                               (b".outer", 0x1000, 0x2000, 0x600, 0x200)], 0x1800), ".outer", 0xE00,
         {"pefile-other-section", "rva2ofs-other-section"}),
        ("eight-char-name.exe", build_image([(b".longest", 0x1000, 0x200, 0x400, 0x200)], 0x1010), ".longest", 0x410,
         {"readpe-name-7"}),
        ("few-directories.exe", build_image([TEXT, DATA], 0x1010, directories=6,
                                            layout_dirs={0: (0, 0x10), 1: (0x2000, 0x28), 9: (0x2100, 0x18)}),
         ".text", 0x410, {"pefile-directories", "readpe-directories"}),
        ("long-optional-header.exe", build_image([TEXT, DATA], 0x1010, optional_size=0x100), ".text", 0x410, set()),
        ("pe32plus.exe", build_image([TEXT, DATA], 0x1010, wide=True), ".text", 0x410, set()),
        # "MZ" but no PE signature at e_lfanew: no reader sees a PE image.
        ("mz-without-pe.exe", b"MZ" + bytes(58) + struct.pack("<I", 0x40) + b"NE" + bytes(0x3BE), None, None, set()),
        ("table-cut-short.exe", build_image([TEXT, DATA, (b".rsrc", 0x3000, 0x100, 0x800, 0x200)], 0x1010,
                                            file_size=0x40 + 24 + 224 + 2 * 40 + 20), ".text", 0x410,
         {"pefile-table-cut", "pefile-sections-outside", "readpe-sections-outside"}),
    ]
