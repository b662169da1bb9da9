"""Quarnel: fast analysis of Windows PE files (executables and libraries).

Each file's record is a dict with the keys of quarnel-cli's JSON records (docs/json.md):
`file`, `outcome` ("analysed", "not_pe" or "error"), `file_size`, `format`, `entry_point`,
`entry_section`, `entry_file_offset`, `first_bytes`, `identification`, `detections`,
`file_header`, `optional_header`, `data_directories`, `sections`, `overlay`; with the options
`entropy`, `loader_entry_file_offset`, `deep`, and the groups beyond the headers (a keyword
each, GROUPS; analyze's help lists them with their keys; all=True takes every one). Numbers are ints, the
64-bit fields of a PE32+ image (`image_base`, the stack and heap sizes) and the other values
the JSON writes as "0x" texts included.

    analyze(path_or_bytes, ...)   one file, or bytes in memory, analysed now
    scan(paths, jobs=...)         many files, analysed in parallel, records in the order given
    Signatures(path)              a signature file, read and compiled once for many analyses
    SHIPPED                       the signature files that come with the package (the default)
    Error                         what a file that cannot be read raises (an OSError)
    frame(paths_or_records)       a pandas DataFrame: flat columns with real dtypes
    Image(path_or_bytes)          one file held open: its sections' bytes, RVA and offset
                                  mapping, overlay, resources, texts, checksum and record

quarnel.dask spreads a scan over a Dask cluster.
"""

import errno as _errno
import functools as _functools
import os as _os
import textwrap as _textwrap

from . import _quarnel

__all__ = ["Error", "Signatures", "analyze", "scan", "list_files", "frame", "Image", "ImageError", "Checksum", "String",
           "SCHEMA", "GROUPS", "SHIPPED", "SIGNS_PATH", "DEEP_SIGNS_PATH", "__version__"]

SCHEMA = _quarnel.schema
"""The version of the records' layout, the JSON records' `schema`."""

__version__ = _quarnel.version
"""The package's version: quarnel-cli's of the same sources."""

# The system's reasons as quarnel gives them are strerror's texts: their numbers, for Error.errno.
_ERRNO_OF_REASON = {_os.strerror(code): code for code in _errno.errorcode}


class Error(OSError):
    """A file or signature file that could not be read.

    `strerror` is the system's reason ("No such file or directory", "a folder", ...),
    `filename` the path, `errno` the system's error number when the reason is one of its own
    (else None). A file that is simply no PE image is not an error: its record says
    `outcome` "not_pe".
    """

    def __init__(self, reason, filename=None):
        super().__init__(_ERRNO_OF_REASON.get(reason), reason, filename)

    def __reduce__(self):  # pickled as made, so that it travels between Dask's processes
        return type(self), (self.strerror, self.filename)

    def __str__(self):
        return self.strerror if self.filename is None else "%s: %s" % (_os.fsdecode(self.filename), self.strerror)


def _name(path):
    """A path as the bytes the system takes; ValueError, as open() gives it, for one holding a
    NUL, which the system would cut there and so name another file or a folder."""
    name = _os.fsencode(_os.fspath(path))
    if b"\0" in name:
        raise ValueError("embedded null byte")
    return name


class Signatures:
    """A signature file (Signs.txt's format: `[Name=PATTERN]` lines), read and compiled once.

    Pass it as `signs=` (names the code at the entry point: `identification`) or as
    `deep_signs=` (a deep scan's signatures, SignsDeep.txt's) to as many analyses and scans as
    you like, from any thread. Raises Error when the file cannot be read or is too large.
    """

    def __init__(self, path):
        try:
            self._file = _quarnel.SignatureFile(_name(path))
        except _quarnel.FileError as e:
            raise Error(str(e), path) from None
        self.path = path

    def __repr__(self):
        return "quarnel.Signatures(%r)" % (self.path,)


class _Shipped:
    """The signature files that come with the package: SIGNS_PATH for signs=, DEEP_SIGNS_PATH for
    deep_signs=, each read and compiled once per process."""

    def __repr__(self):
        return "quarnel.SHIPPED"

    def __reduce__(self):  # the same object in every process it travels to (Dask's workers)
        return "SHIPPED"

    def __dask_tokenize__(self):
        return "quarnel.SHIPPED"


SHIPPED = _Shipped()
"""The default of signs= and deep_signs=: the package's own Signs.txt and SignsDeep.txt, as
quarnel-cli uses those beside it. Pass signs=None for records without `identification`."""

SIGNS_PATH = _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "Signs.txt")
DEEP_SIGNS_PATH = _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "SignsDeep.txt")


@_functools.lru_cache(maxsize=None)
def _shipped(path):
    return Signatures(path)


def _signatures(value, shipped_path):
    if value is None:
        return None
    if value is SHIPPED:
        return _shipped(shipped_path)._file
    if isinstance(value, Signatures):
        return value._file
    return Signatures(value)._file


def _deep(deep):
    if deep is None or deep is False:
        return ""
    if deep is True:
        return "section"
    return deep


GROUPS = _quarnel.groups
"""The groups an analysis may add beyond the headers, by their keywords: imports, exports,
resources, version_info, debug_directory, tls, clr, rich, load_config, hashes, signature."""


def _asked(groups, all):
    """The groups a call asks for: its keywords of GROUPS (the stubs name each one for editors
    and type checkers; the package's tests hold them to GROUPS), and `all`."""
    for name in groups:
        if name not in GROUPS:
            raise TypeError("unexpected keyword argument '%s'" % name)
    return dict({name: bool(groups.get(name, False)) for name in GROUPS}, all=all)


def _group_lines():
    """analyze()'s lines for the groups, from the engine's table: keyword, key, what it adds."""
    return "\n".join(_textwrap.fill("`%s`: %s" % (key, help), 92, initial_indent="    %-16s" % keyword,
                                    subsequent_indent=" " * 20) for keyword, key, _, help in _quarnel.group_rows)


def _options(signs, entropy, loader_offsets, deep, deep_signs, groups, recursive=False):
    """The engine's options for one call: the signature files loaded, the groups asked for."""
    if groups.pop("all"):
        wanted = list(GROUPS)
        entropy = True  # as quarnel-cli's --all
    else:
        wanted = [name for name in GROUPS if groups[name]]
    # The shipped deep signatures are read only for a deep scan.
    if deep_signs is SHIPPED and not _deep(deep):
        deep_signs = None
    return _quarnel.Options(_signatures(signs, SIGNS_PATH), entropy, loader_offsets, _deep(deep),
                            _signatures(deep_signs, DEEP_SIGNS_PATH), wanted, recursive)


def analyze(path_or_bytes, *, signs=SHIPPED, entropy=False, loader_offsets=False, deep=None, deep_signs=SHIPPED,
            all=False, name="", **groups):
    """Analyses one file, or an image in memory, and returns its record.

    path_or_bytes   a path (str or os.PathLike), or the image's bytes (bytes,
                    bytearray, memoryview or any contiguous buffer)
    signs           Signatures, or a path to load: names the code at the entry point
                    (`identification`, the first matching line's name or "Unknown");
                    by default the package's own Signs.txt (SHIPPED); None: no
                    `identification`
    entropy         adds each section's `entropy`, the file's, and the packed verdict
                    (reads the whole file)
    loader_offsets  adds `loader_entry_file_offset` and `loader_offset_differs`
    deep            "section" (or True) looks for the deep signatures in the raw data of
                    the entry point's section, "file" anywhere in the file: `deep`
    deep_signs      Signatures, or a path: the deep scan's signatures; by default the
                    package's own SignsDeep.txt
    name            the `file` of a record of bytes

    The groups beyond the headers: each adds to an analysed image's record the member that
    quarnel-cli's option of the same name adds, with the same keys (None when the image has
    no such structure); False by default:
{groups}
    all             every group above, and entropy

    Returns a dict with the keys of quarnel-cli's JSON record (docs/json.md), in its order:
    `outcome` is "analysed" for a PE image and "not_pe" for anything else (an empty file,
    no "MZ", "MZ" without a PE signature), which is a result, not an error. Numbers are
    ints; the values the JSON writes as hex texts ("0x..." : the 64-bit fields, the TLS
    and load configuration addresses, checksums) are ints too. Raises Error (an OSError)
    with the system's reason when the file cannot be read, ValueError for a bad option or
    (as open() does) for a name holding a NUL.
    """
    options = _options(signs, entropy, loader_offsets, deep, deep_signs, _asked(groups, all))
    if isinstance(path_or_bytes, (str, _os.PathLike)):
        record = _quarnel.analyze_path(_name(path_or_bytes), options)
        if record["outcome"] == "error":
            raise Error(record["error"], path_or_bytes)
        return record
    return _quarnel.analyze_bytes(path_or_bytes, name, options)


analyze.__doc__ = analyze.__doc__.replace("{groups}", _group_lines())


def scan(paths, *, jobs=None, signs=SHIPPED, entropy=False, loader_offsets=False, deep=None, deep_signs=SHIPPED,
         all=False, recursive=False, json_text=False, **groups):
    """Analyses many files in parallel and yields their records in the order given.

    paths       an iterable of paths (str, bytes or os.PathLike), read as the scan goes, so
                it may be as long as you like (a generator of millions of names is fine);
                a single path is taken as a list of one. A folder stands for its regular
                files sorted by name (with `recursive`, its subfolders' files too, depth
                first), as in quarnel-cli.
    jobs        the number of threads analysing files (default: the machine's processors)
    signs, entropy, loader_offsets, deep, deep_signs: as for analyze()
    GROUPS' keywords, all: the groups beyond the headers, as for analyze()
    json_text   yield each record as quarnel-cli --json writes it (a str holding one JSON
                object), not as a dict

    The files are analysed by C++ threads with the GIL released: other Python threads keep
    running, and the threads analyse ahead while the records already done become dicts.
    What waits in memory is bounded (a few thousand names and records), however long the
    iterable. A file that cannot be read is not raised: its record has `outcome` "error"
    and `error` the system's reason, and the scan goes on. An exception of the iterable
    itself is raised after the records of the paths before it. The iterator has close(),
    which stops the analyses; leaving it unfinished stops them too.
    """
    if isinstance(paths, (str, bytes, _os.PathLike)):
        paths = [paths]
    threads = jobs if jobs is not None else (_os.cpu_count() or 1)
    if threads < 1:
        raise ValueError("jobs must be at least 1")
    options = _options(signs, entropy, loader_offsets, deep, deep_signs, _asked(groups, all), recursive)
    return _quarnel.Scan(map(_name, paths), options, threads, json_text)


def list_files(folder, *, recursive=False):
    """The files of a folder as scan() and quarnel-cli take them: regular files sorted by name,
    with `recursive` those of its subfolders in place, depth first (links to folders are not
    entered). A path that is no folder is returned alone. Returns bytes when given bytes, else
    str. Raises Error when a folder cannot be listed."""
    try:
        names = _quarnel.list_files(_name(folder), recursive)
    except _quarnel.FileError as e:
        raise Error(str(e), folder) from None
    return names if isinstance(folder, bytes) else [_os.fsdecode(n) for n in names]


# Last: the image's reads take the options, the shipped signatures and Error from above.
from .image import Checksum, Image, ImageError, String  # noqa: E402
from .frames import frame  # noqa: E402
