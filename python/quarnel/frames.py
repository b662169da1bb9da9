"""quarnel.frame(): records as a pandas DataFrame of flat columns with real dtypes, from one table
of columns (COLUMNS) that quarnel.dask's frames take their columns and dtypes from too."""
import os as _os
from typing import Any, Callable, NamedTuple, Optional

from . import GROUPS, _quarnel

__all__ = ["frame", "empty_frame", "dtype_of", "Column", "COLUMNS"]


class Column(NamedTuple):
    """One column of a frame: its name (members of nested objects under dotted names), its
    pandas dtype, how it is read from a record (None where the record has no value), and the
    group (a keyword of quarnel.GROUPS) an analysis must be asked for to give it, or None."""
    name: str
    dtype: str  # a pandas dtype's name; "category:a,b" a categorical of those values
    read: Callable[[dict], Any]
    group: Optional[str] = None


def _at(*keys):
    def read(record):
        value = record
        for key in keys:
            if not isinstance(value, dict):
                return None
            value = value.get(key)
        return value
    return read


def _count(*keys):
    inner = _at(*keys)

    def read(record):
        value = inner(record)
        return len(value) if isinstance(value, list) else None
    return read


def _total(outer, inner):
    """The length of every `inner` list of the `outer` list's items, summed."""
    def read(record):
        items = _at(*outer)(record)
        return sum(len(item.get(inner) or []) for item in items) if isinstance(items, list) else None
    return read


def _version_string(key):
    """A value of the version resource's string tables (the first table that has the key)."""
    def read(record):
        for table in _at("version_info", "string_tables")(record) or []:
            for entry in table.get("strings", []):
                if entry.get("key") == key:
                    return entry.get("value")
        return None
    return read


def _first(list_keys, *keys):
    """`keys` of the first item of a list that has them."""
    def read(record):
        for item in _at(*list_keys)(record) or []:
            value = _at(*keys)(item)
            if value is not None:
                return value
        return None
    return read


def _detection_names(record):
    detections = record.get("detections")
    return [d.get("name") for d in detections] if isinstance(detections, list) else None


# The 64-bit wide fields and counts may pass 2^63: unsigned. Indices and values a record gives as
# null where they do not apply stay nullable (every dtype below holds a missing value).
_U = "UInt64"
# A kind's dtype names its values ("category:a,b,c"): the partitions of a Dask frame share one
# categorical dtype, so they concatenate as one.
_PACKED_REASONS = ["entry_in_empty_section", "high_entropy_section", "entry_not_executable",
                   "entry_in_writable_section"]
# (object, members): every member of the headers but the file header's time is a number. The
# record's writer lists them first; a test holds this list to its records.
_HEADERS = [
    ("file_header", ["machine", "number_of_sections", "pointer_to_symbol_table", "number_of_symbols",
                     "size_of_optional_header", "characteristics"]),
    ("optional_header", ["magic", "major_linker_version", "minor_linker_version", "size_of_code",
                         "size_of_initialized_data", "size_of_uninitialized_data", "address_of_entry_point",
                         "base_of_code", "base_of_data", "image_base", "section_alignment", "file_alignment",
                         "major_operating_system_version", "minor_operating_system_version", "major_image_version",
                         "minor_image_version", "major_subsystem_version", "minor_subsystem_version",
                         "win32_version_value", "size_of_image", "size_of_headers", "check_sum", "subsystem",
                         "dll_characteristics", "size_of_stack_reserve", "size_of_stack_commit",
                         "size_of_heap_reserve", "size_of_heap_commit", "loader_flags", "number_of_rva_and_sizes"]),
]

# The security group's verdicts, each a boolean column.
_SECURITY = ["aslr", "dynamic_base", "relocations", "high_entropy_va", "nx", "cfg", "guard_cf", "no_seh", "safe_seh",
             "gs", "cet_compatible", "force_integrity", "app_container", "isolation", "signed", "reproducible_build"]

COLUMNS = [
    Column("file", "string", _at("file")),
    Column("outcome", "category:analysed,not_pe,error", _at("outcome")),
    Column("error", "string", _at("error")),
    Column("file_size", _U, _at("file_size")),
    Column("format", "category:PE32,PE32+,MZ", _at("format")),
    Column("identification", "string", _at("identification")),
    Column("maker", "string", _at("maker")),  # the one answer the detections give
    Column("detection", "string", _first(("detections",), "name")),  # the strongest
    Column("detections", "object", _detection_names),  # a list: every name, strongest first
    Column("entry_point", _U, _at("entry_point")),
    Column("entry_section", "string", _at("entry_section")),
    Column("entry_section_index", "Int64", _at("entry_section_index")),
    Column("entry_file_offset", _U, _at("entry_file_offset")),
    Column("first_bytes", "string", _at("first_bytes")),
    Column("linker_version", "string", _at("linker_version")),  # "2.40", never the number 2.4
    Column("subsystem", _U, _at("subsystem")),
    Column("subsystem_name", "string", _at("subsystem_name")),
    Column("file_header.time_date_stamp", "datetime64[ns, UTC]", _at("file_header", "time_date_stamp")),
    Column("file_header.time_date_stamp_utc", "string", _at("file_header", "time_date_stamp_utc")),
    # The format's names beside the numbers: a text, or a list of texts (the flags set).
    Column("file_header.machine_name", "string", _at("file_header", "machine_name")),
    Column("file_header.characteristics_names", "object", _at("file_header", "characteristics_names")),
    Column("optional_header.subsystem_name", "string", _at("optional_header", "subsystem_name")),
    Column("optional_header.dll_characteristics_names", "object", _at("optional_header", "dll_characteristics_names")),
] + [Column("%s.%s" % (part, member), _U, _at(part, member)) for part, members in _HEADERS for member in members] + [
    Column("sections", _U, _count("sections")),
    Column("overlay.offset", _U, _at("overlay", "offset")),
    Column("overlay.size", _U, _at("overlay", "size")),
    Column("overlay.archive", "category:zip,7z,rar4,rar5,cab,nsis", _at("overlay", "archive")),
    Column("entropy.file", "Float64", _at("entropy", "file")),
    Column("entropy.packed", "boolean", _at("entropy", "packed")),
    Column("entropy.packed_reason", "category:" + ",".join(_PACKED_REASONS), _at("entropy", "packed_reason")),
    Column("imports.imphash", "string", _at("imports", "imphash"), "imports"),
    Column("imports.libraries", _U, _count("imports", "libraries"), "imports"),
    Column("imports.functions", _U, _total(("imports", "libraries"), "functions"), "imports"),
    Column("exports.name", "string", _at("exports", "name"), "exports"),
    Column("exports.functions", _U, _count("exports", "functions"), "exports"),
    Column("resources.entries", _U, _count("resources", "entries"), "resources"),
    Column("resources.manifest", "string", _at("resources", "manifest"), "resources"),
    Column("version.company_name", "string", _version_string("CompanyName"), "version_info"),
    Column("version.product_name", "string", _version_string("ProductName"), "version_info"),
    Column("version.file_description", "string", _version_string("FileDescription"), "version_info"),
    Column("version.file_version", "string", _version_string("FileVersion"), "version_info"),
    Column("version.product_version", "string", _version_string("ProductVersion"), "version_info"),
    Column("version.original_filename", "string", _version_string("OriginalFilename"), "version_info"),
    Column("version.legal_copyright", "string", _version_string("LegalCopyright"), "version_info"),
    Column("version.fixed_file_version", "string", _at("version_info", "fixed", "file_version"), "version_info"),
    Column("debug.entries", _U, _count("debug", "entries"), "debug_directory"),
    Column("debug.pdb_path", "string", _first(("debug", "entries"), "codeview", "pdb_path"), "debug_directory"),
    Column("tls.callbacks", _U, _count("tls", "callbacks"), "tls"),
    Column("clr.runtime_version", "string", _at("clr", "runtime_version"), "clr"),
    Column("clr.metadata_version", "string", _at("clr", "metadata_version"), "clr"),
    Column("rich.hash", "string", _at("rich", "hash"), "rich"),
    Column("rich.checksum_valid", "boolean", _at("rich", "checksum_valid"), "rich"),
    Column("rich.entries", _U, _count("rich", "entries"), "rich"),
    Column("load_config.security_cookie", _U, _at("load_config", "security_cookie"), "load_config"),
    Column("load_config.guard_flags", _U, _at("load_config", "guard_flags"), "load_config"),
] + [Column("security." + member, "boolean", _at("security", member), "security") for member in _SECURITY] + [
    Column("security.writable_executable_sections", _U, _count("security", "writable_executable_sections"),
           "security"),
    Column("hashes.md5", "string", _at("hashes", "md5"), "hashes"),
    Column("hashes.sha1", "string", _at("hashes", "sha1"), "hashes"),
    Column("hashes.sha256", "string", _at("hashes", "sha256"), "hashes"),
    Column("hashes.ssdeep", "string", _at("hashes", "ssdeep"), "hashes"),
    Column("hashes.authenticode_sha256", "string", _at("hashes", "authenticode", "sha256"), "hashes"),
    Column("signature.signer", "string", _at("signature", "signer", "subject"), "signature"),
    Column("signature.issuer", "string", _at("signature", "signer", "issuer"), "signature"),
    Column("signature.signing_time", "datetime64[ns, UTC]", _at("signature", "signer", "signing_time"), "signature"),
    Column("signature.digest_matches", "boolean", _at("signature", "digest_matches"), "signature"),
    Column("signature.signatures", _U, _count("signature", "signatures"), "signature"),
    Column("signature.all_digests_match", "boolean", _at("signature", "all_digests_match"), "signature"),
]
_BY_NAME = {column.name: column for column in COLUMNS}


def dtype_of(column):
    """The column's pandas dtype."""
    import pandas
    if column.dtype.startswith("category:"):
        return pandas.CategoricalDtype(column.dtype.split(":", 1)[1].split(","))
    return pandas.api.types.pandas_dtype(column.dtype)


def _series(column, values):
    import pandas
    if column.dtype.startswith("datetime64"):
        numbers = all(isinstance(v, int) or v is None for v in values)
        times = pandas.to_datetime(values, unit="s" if numbers else None, utc=True)
        return pandas.Series(times, name=column.name, dtype=column.dtype)
    if column.dtype == "object":
        return pandas.Series(values, name=column.name, dtype=object)
    dtype = dtype_of(column)
    if isinstance(dtype, pandas.CategoricalDtype):
        # A value the table does not name yet is kept, as a category of its own: never lost.
        known = set(dtype.categories)
        extra = sorted({v for v in values if v is not None and v not in known})
        if extra:
            dtype = pandas.CategoricalDtype(list(dtype.categories) + extra)
    return pandas.Series(pandas.array(values, dtype=dtype), name=column.name)


def _columns(columns, groups):
    """The columns asked for by name, or the headers' and those of the groups given."""
    if columns is None:
        return [c for c in COLUMNS if c.group is None or c.group in groups]
    unknown = [name for name in columns if name not in _BY_NAME]
    if unknown:
        raise ValueError("no column %r (quarnel.frames.COLUMNS lists them)" % unknown[0])
    return [_BY_NAME[name] for name in columns]


def empty_frame(columns=None, groups=()):
    """A frame of no rows with the columns and dtypes frame() gives: a Dask frame's meta."""
    return _build([], _columns(columns, set(groups)))


def _build(records, chosen):
    import pandas
    return pandas.DataFrame({c.name: _series(c, [c.read(r) for r in records]) for c in chosen},
                            columns=[c.name for c in chosen])


def frame(paths_or_records, *, columns=None, jobs=None, **options):
    """A pandas DataFrame of records, a row each, flat columns with real dtypes.

    paths_or_records  records (dicts, as analyze and scan give them), or what quarnel.scan
                      takes (a folder, a path, an iterable of paths), scanned now with
                      `jobs` threads and `options` (scan's keywords: signs, entropy,
                      imports=True, ..., all=True); the groups the columns need are asked for
    columns           names from COLUMNS; by default the headers' and those of the groups
                      asked for (or, for records, those the records hold)

    Numbers are UInt64 (Int64 for an index that may be null), flags boolean, texts string,
    kinds category (outcome, format, subsystem_name, the overlay's archive, ...), times
    datetime64[ns, UTC] (`file_header.time_date_stamp`; the signature's signing time); nested groups are flattened to named columns (`version.company_name`,
    `signature.signer`, `imports.imphash`) with counts for their lists (`imports.functions`,
    `exports.functions`, `resources.entries`, `sections`); `detections` stays a list of names.
    A missing value (a group the image lacks, a field of another layout) is <NA>.
    """
    if isinstance(paths_or_records, (str, bytes, _os.PathLike)):
        paths_or_records = [paths_or_records]
    items = list(paths_or_records)
    if items and all(isinstance(item, dict) for item in items):
        held = {row[0] for row in _quarnel.group_rows if any(row[1] in r for r in items)}
        return _build(items, _columns(columns, held))
    chosen = _columns(columns, {g for g in GROUPS if options.get(g) or options.get("all")})
    for group in {c.group for c in chosen if c.group}:
        options.setdefault(group, True)
    from . import scan
    return _build(list(scan(items, jobs=jobs, **options)), chosen)
