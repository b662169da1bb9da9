"""Small PE images built in code: the tests' fixtures, and the sample whose record gives a
DataFrame its columns."""
import struct

SCN_CODE_EXECUTE_READ = 0x60000020
SCN_DATA_READ_WRITE = 0xC0000040


def pe_image(*, pe32plus=False, entry_point=0x1000, image_base=None, stack_reserve=0x100000,
             sections=((b".text", 0x1000, 0x200, SCN_CODE_EXECUTE_READ, b"\x55\x8B\xEC\xC3"),),
             overlay=b"", subsystem=2, time_date_stamp=0x5F000000):
    """A PE32 (or PE32+) image: headers in the first 0x200 bytes, then each section's raw
    data, 0x200 bytes aligned. A section is (name, virtual_address, raw_size, characteristics,
    leading bytes); its virtual size is its raw size. `overlay` follows the last section."""
    if image_base is None:
        image_base = 0x140000000 if pe32plus else 0x400000
    optional_size = 240 if pe32plus else 224
    raw, layout, pointer = b"", [], 0x200
    for name, address, size, characteristics, lead in sections:
        layout.append(struct.pack("<8sIIIIIIHHI", name, size, address, size, pointer, 0, 0, 0, 0, characteristics))
        raw += lead + bytes(size - len(lead))
        pointer += size
    size_of_image = max([0x1000] + [address + size + 0xFFF & ~0xFFF for _, address, size, _, _ in sections])
    directories = bytes(16 * 8)
    if pe32plus:
        optional = struct.pack("<HBBIIIIIQ", 0x20B, 14, 0, 0x200, 0, 0, entry_point, 0x1000, image_base)
    else:
        optional = struct.pack("<HBBIIIIIII", 0x10B, 14, 0, 0x200, 0, 0, entry_point, 0x1000, 0x2000, image_base)
    optional += struct.pack("<IIHHHHHHIIIIHH", 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, size_of_image, 0x200, 0,
                            subsystem, 0)
    sizes = (stack_reserve, 0x1000, 0x100000, 0x1000)
    optional += struct.pack("<QQQQ" if pe32plus else "<IIII", *sizes) + struct.pack("<II", 0, 16) + directories
    assert len(optional) == optional_size
    machine = 0x8664 if pe32plus else 0x14C
    file_header = struct.pack("<HHIIIHH", machine, len(sections), time_date_stamp, 0, 0, optional_size, 0x0102)
    dos = b"MZ" + bytes(58) + struct.pack("<I", 0x40)
    headers = dos + b"PE\0\0" + file_header + optional + b"".join(layout)
    assert len(headers) <= 0x200
    return headers + bytes(0x200 - len(headers)) + raw + overlay
