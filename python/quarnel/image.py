"""quarnel.Image: a PE file's bytes held open for reads by section, RVA, file offset, overlay and
resource, its texts, its checksum and its record."""
import operator as _operator
import os as _os
from typing import NamedTuple as _NamedTuple

from . import SHIPPED, Error, _asked, _name, _options, _quarnel

__all__ = ["Image", "ImageError", "String", "Checksum"]

ImageError = _quarnel.ImageError
ImageError.__module__ = "quarnel"
ImageError.__doc__ = """What an image does not have: an RVA that maps nowhere, bytes past the end of
their section's raw data or of the file, a section or resource that is not there, PE
headers in a file that has none; or an Image used after close(). A ValueError."""

String = _quarnel.String
"""A text Image.strings() found: a named tuple (offset, section, encoding, text)."""

ENCODINGS = ("ascii", "utf-16le")


class Checksum(_NamedTuple):
    """The optional header's CheckSum (`header`) and the one computed from the file's bytes
    (`computed`), as the system computes it for drivers and boot-time images. Most
    programs carry 0 in the header: the system checks it only where it must be right."""
    header: int
    computed: int

    @property
    def valid(self):
        """Whether the header's checksum is the computed one."""
        return self.header == self.computed


def _unsigned(value, what, bits):
    """`value` as an int of `bits` bits; TypeError for what is no integer, ImageError (with
    the value) for what no such field can hold."""
    number = _operator.index(value)
    if not 0 <= number < 1 << bits:
        raise ImageError("%s %d is no %d-bit number (0 to 0x%x)" % (what, number, bits, (1 << bits) - 1))
    return number


class Image:
    """A PE file's bytes, held open for reads, as a context manager:

        with quarnel.Image("app.exe") as image:
            record = image.record(imports=True)
            code = image.section_data(".text")
            image.read_rva(record["entry_point"], 16)
            for s in image.strings(min_length=6):
                print(hex(s.offset), s.section, s.encoding, s.text)

    path_or_bytes  a path (str or os.PathLike): the file is opened now and read at offsets
                   as each call asks, never whole unless the call reads every byte
                   (strings, checksum, a record with hashes or entropy); the file is closed
                   by close() or at the end of the `with`. Or the image's bytes (bytes,
                   bytearray, memoryview, mmap or any contiguous buffer), held without a copy
                   while the Image is open.
    name           the record's `file` for bytes in memory

    Every read goes through the engine's bounds-checked views of the file and of the
    image's structures: an RVA, offset, size, section or resource the image does not have
    raises ImageError (a ValueError) saying why; a value that is no integer raises
    TypeError; a file that cannot be read, or that another program cut short meanwhile,
    raises Error (an OSError). A file that is no PE image opens too: record(), read() and
    strings() work on it, the calls that need PE headers raise ImageError.

    RVAs map to the file as the loader maps them (the section that holds the address, its
    raw data from the loader's rounded pointer; the headers below the first section), as
    quarnel-cli's readers of imports, resources and the like do. section_data() gives a
    section's raw data as its header states it, as the record's `sections` list it.
    """

    def __init__(self, path_or_bytes, *, name=""):
        if isinstance(path_or_bytes, (str, _os.PathLike)):
            try:
                self._engine = _quarnel.open_image(_name(path_or_bytes))
            except _quarnel.FileError as e:
                raise Error(str(e), path_or_bytes) from None
            self.name = _os.fsdecode(path_or_bytes)
        else:
            self._engine = _quarnel.image_of_bytes(path_or_bytes, name)
            self.name = name

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __repr__(self):
        if self._engine.closed:
            return "<quarnel.Image %r, closed>" % (self.name,)
        return "<quarnel.Image %r, %d bytes>" % (self.name, self._engine.size)

    def _call(self, method, *args):
        """The engine's `method`; a read the system refused, or a file cut short since it was
        opened, as Error."""
        try:
            return getattr(self._engine, method)(*args)
        except _quarnel.FileError as e:
            raise Error(str(e), self.name) from None

    def close(self):
        """Closes the file (or lets go of the bytes); reads after it raise ImageError. A
        call running in another thread meanwhile finishes first on what it holds."""
        self._engine.close()

    @property
    def closed(self):
        return self._engine.closed

    @property
    def size(self):
        """The file's size in bytes."""
        return self._engine.size

    @property
    def is_pe(self):
        """Whether the file is a PE image ("MZ" and a PE signature where e_lfanew points)."""
        return self._engine.is_pe

    @property
    def section_names(self):
        """The sections' names in table order (as the record's `sections` give them)."""
        return self._engine.section_names()

    def record(self, *, signs=SHIPPED, entropy=False, loader_offsets=False, deep=None, deep_signs=SHIPPED,
               all=False, **groups):
        """The image's record, as quarnel.analyze gives it for the file, with analyze's
        keywords: signs, entropy, loader_offsets, deep, deep_signs, and the groups by their
        keywords (GROUPS: imports=True, ...; all=True for every one). Reads the bytes held
        open, not the file's name again. Raises Error when the file cannot be read."""
        record = self._call("record", _options(signs, entropy, loader_offsets, deep, deep_signs, _asked(groups, all)))
        if record["outcome"] == "error":
            raise Error(record["error"], self.name)
        return record

    def section_data(self, section):
        """A section's raw data as its header states it: SizeOfRawData bytes from
        PointerToRawData, those inside the file. `section` is its index in the table or its
        name (the first section of that name)."""
        if isinstance(section, str):
            names = self._engine.section_names()
            if section not in names:
                raise ImageError("no section named %r (the sections: %s)" % (section, ", ".join(map(repr, names))))
            return self._call("section_data", names.index(section))
        return self._call("section_data", _unsigned(section, "section index", 16))

    def overlay(self):
        """The bytes that follow the image's data in the file (behind the headers and the
        last section's raw data), or None when there are none."""
        return self._call("overlay")

    def resource_data(self, entry):
        """A resource's bytes: `entry` is one of the record's `resources` entries (a dict
        with `rva` and `size`, from record(resources=True)), or an (rva, size) pair."""
        if isinstance(entry, dict):
            try:
                rva, size = entry["rva"], entry["size"]
            except KeyError as e:
                raise ImageError("a resource entry has 'rva' and 'size', this one no %r" % e.args[0]) from None
        else:
            rva, size = entry
        return self.read_rva(rva, size)

    def read(self, offset, size):
        """`size` bytes at file offset `offset`: all of them, or ImageError."""
        return self._call("read", _unsigned(offset, "offset", 64), _unsigned(size, "size", 64))

    def read_rva(self, rva, size):
        """`size` bytes at `rva`, as the loader maps the file: all of them inside the raw
        data of the region (section or headers) that holds the RVA, or ImageError saying
        how many are there."""
        return self._call("read_rva", _unsigned(rva, "RVA", 32), _unsigned(size, "size", 64))

    def rva_to_offset(self, rva):
        """The file offset the loader maps `rva` from; ImageError for an RVA in no section
        and past the headers, or in a section's memory beyond its raw data."""
        return self._engine.rva_to_offset(_unsigned(rva, "RVA", 32))

    def offset_to_rva(self, offset):
        """The RVA the loader maps file offset `offset` to (read_rva of it reads that
        offset); ImageError for an offset no section maps and past the headers (the
        overlay, say)."""
        return self._engine.offset_to_rva(_unsigned(offset, "offset", 64))

    def strings(self, min_length=4, encodings=ENCODINGS):
        """The texts in the file, as `strings` finds them, by offset: runs of at least
        `min_length` printable ASCII characters (and tabs), and with "utf-16le" runs of the
        same characters each followed by a zero byte. Each is a String (offset, section,
        encoding, text): `section` the name of the section whose raw data holds its start,
        None in the headers and the overlay. Reads the whole file once, in pieces; runs
        with the GIL released."""
        if isinstance(encodings, str):
            encodings = (encodings,)
        unknown = [e for e in encodings if e not in ENCODINGS]
        if unknown:
            raise ValueError("no encoding %r: strings() finds %s" % (unknown[0], " and ".join(ENCODINGS)))
        if _operator.index(min_length) < 1:
            raise ValueError("min_length must be at least 1")
        return self._call("strings", min_length, "ascii" in encodings, "utf-16le" in encodings)

    def checksum(self):
        """Checksum(header, computed): the optional header's CheckSum and the one computed
        from the file (reads the whole file); `.valid` compares them."""
        return Checksum(*self._call("checksum"))
