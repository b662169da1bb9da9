"""Small images built here to reach the edges of the entry-point rule and the section table,
which installed files seldom do. Each names the known differences it must produce, which
proves that every explanation is recognised by what it claims, on real peer output."""

import struct


def build_image(sections, entry_point, wide=False, optional_size=None, directories=16, layout_dirs=None,
                file_size=None):
    """DOS header, NT headers at 0x40, the section table behind the optional header, raw data
    up to the last section's raw end (or cut to file_size), every dword holding its offset."""
    optional_size = optional_size if optional_size is not None else (240 if wide else 224)
    dirs = layout_dirs or {1: (0x2000, 0x28), 2: (0x3000, 0x10)}
    opt = bytearray(max(optional_size, 240 if wide else 224))
    struct.pack_into("<HBB", opt, 0, 0x20B if wide else 0x10B, 2, 25)
    struct.pack_into("<III", opt, 16, entry_point, 0x1000, 0x2000)  # EP, BaseOfCode, BaseOfData
    if wide:
        struct.pack_into("<Q", opt, 24, 0x140000000)
    else:
        struct.pack_into("<I", opt, 28, 0x400000)
    struct.pack_into("<II", opt, 32, 0x1000, 0x200)
    struct.pack_into("<III", opt, 56, 0x10000, 0x400, 0x1234)  # SizeOfImage, SizeOfHeaders, CheckSum
    struct.pack_into("<H", opt, 68, 3)
    base = 112 if wide else 96
    struct.pack_into("<I", opt, base - 4, directories)
    for index, (rva, size) in dirs.items():
        struct.pack_into("<II", opt, base + 8 * index, rva, size)
    opt = bytes(opt[:optional_size])
    head = bytearray(0x40)
    head[0:2] = b"MZ"
    struct.pack_into("<I", head, 60, 0x40)
    coff = struct.pack("<4sHHIIIHH", b"PE\0\0", 0x8664 if wide else 0x14C, len(sections), 0x5F000000, 0, 0,
                       optional_size, 0x102)
    table = b""
    for name, va, vs, raw_ptr, raw_size in sections:
        table += struct.pack("<8sIIIIIIHHI", name, vs, va, raw_size, raw_ptr, 0, 0, 0, 0, 0x60000020)
    image = bytearray(bytes(head) + coff + opt + table)
    end = max([0x400] + [p + n for _, _, _, p, n in sections])
    image += bytes(max(0, end - len(image)))
    for k in range(0x400, len(image), 4):
        struct.pack_into("<I", image, k, k)  # the first bytes show where they were read
    return bytes(image[:file_size] if file_size is not None else image)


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
