# The records' types, written by tools/build/record-stubs.py from the record's JSON Schema
# (the test python_stubs checks that they still are); every member may be absent: which
# are present depends on the outcome and the options. The groups of the table of groups:
# imports, exports, resources, version_info, debug, tls, clr, rich, load_config, security, hashes, signature.
from typing import Any, Optional, TypedDict, Union

class Record(TypedDict, total=False):
    schema: int
    file: str
    file_hex: str
    outcome: str
    error: str
    file_size: int
    hashes: Hashes
    format: str
    nt_headers_offset: int
    identification: str
    detections: list[DetectionsItem]
    maker: Optional[str]
    entry_point: int
    entry_section: Optional[str]
    entry_section_index: Optional[int]
    entry_file_offset: int
    first_bytes: str
    linker_version: str
    subsystem: int
    subsystem_name: str
    file_header: FileHeader
    optional_header: OptionalHeader
    data_directories: list[DataDirectoriesItem]
    sections: list[SectionsItem]
    overlay: Optional[Overlay]
    entropy: Entropy
    loader_entry_file_offset: Optional[int]
    loader_offset_differs: Optional[bool]
    deep: Deep
    imports: Optional[Imports]
    exports: Optional[Exports]
    resources: Optional[Resources]
    version_info: Optional[VersionInfo]
    debug: Optional[Debug]
    tls: Optional[Tls]
    clr: Optional[Clr]
    rich: Optional[Rich]
    load_config: Optional[LoadConfig]
    security: Optional[Security]
    signature: Optional[Signature]

class Hashes(TypedDict, total=False):
    md5: str
    sha1: str
    sha256: str
    ssdeep: Optional[str]
    authenticode: HashesAuthenticode
    sections: list[HashesSectionsItem]

class DetectionsItem(TypedDict, total=False):
    kind: str
    name: str
    version: Optional[str]
    evidence: list[str]

class FileHeader(TypedDict, total=False):
    machine: int
    machine_name: Optional[str]
    number_of_sections: int
    time_date_stamp: int
    time_date_stamp_utc: str
    pointer_to_symbol_table: int
    number_of_symbols: int
    size_of_optional_header: int
    characteristics: int
    characteristics_names: list[str]

class OptionalHeader(TypedDict, total=False):
    magic: int
    major_linker_version: int
    minor_linker_version: int
    size_of_code: int
    size_of_initialized_data: int
    size_of_uninitialized_data: int
    address_of_entry_point: int
    base_of_code: int
    base_of_data: int
    image_base: int
    section_alignment: int
    file_alignment: int
    major_operating_system_version: int
    minor_operating_system_version: int
    major_image_version: int
    minor_image_version: int
    major_subsystem_version: int
    minor_subsystem_version: int
    win32_version_value: int
    size_of_image: int
    size_of_headers: int
    check_sum: int
    subsystem: int
    subsystem_name: Optional[str]
    dll_characteristics: int
    dll_characteristics_names: list[str]
    size_of_stack_reserve: int
    size_of_stack_commit: int
    size_of_heap_reserve: int
    size_of_heap_commit: int
    loader_flags: int
    number_of_rva_and_sizes: int

class DataDirectoriesItem(TypedDict, total=False):
    name: str
    virtual_address: int
    size: int

class SectionsItem(TypedDict, total=False):
    name: str
    virtual_address: int
    virtual_size: int
    pointer_to_raw_data: int
    size_of_raw_data: int
    characteristics: int
    characteristics_names: list[str]
    entropy: Optional[float]

class Overlay(TypedDict, total=False):
    offset: int
    size: int
    archive: Optional[str]
    certificate_table: Optional[str]

class Entropy(TypedDict, total=False):
    file: float
    packed: bool
    packed_reason: Optional[str]
    packed_section: Optional[int]

class Deep(TypedDict, total=False):
    scope: str
    offset: int
    size: int
    match: Optional[DeepMatch]

class Imports(TypedDict, total=False):
    imphash: Optional[str]
    libraries: list[ImportsLibrariesItem]
    delay_load: list[ImportsDelayLoadItem]
    bound: list[ImportsBoundItem]
    notes: list[ImportsNotesItem]

class Exports(TypedDict, total=False):
    name: str
    time_date_stamp: int
    ordinal_base: int
    number_of_functions: int
    number_of_names: int
    functions: list[ExportsFunctionsItem]
    notes: list[ExportsNotesItem]

class Resources(TypedDict, total=False):
    entries: list[ResourcesEntriesItem]
    manifest: Optional[str]
    notes: list[ResourcesNotesItem]

class VersionInfo(TypedDict, total=False):
    fixed: Optional[VersionInfoFixed]
    string_tables: list[VersionInfoStringTablesItem]
    translations: list[VersionInfoTranslationsItem]
    notes: list[VersionInfoNotesItem]

class Debug(TypedDict, total=False):
    entries: list[DebugEntriesItem]
    notes: list[DebugNotesItem]

class Tls(TypedDict, total=False):
    start_address_of_raw_data: int
    end_address_of_raw_data: int
    address_of_index: int
    address_of_callbacks: int
    size_of_zero_fill: int
    characteristics: int
    callbacks: list[TlsCallbacksItem]
    notes: list[TlsNotesItem]

class Clr(TypedDict, total=False):
    runtime_version: str
    flags: int
    entry_point_token: int
    metadata_rva: int
    metadata_size: int
    metadata_version: Optional[str]
    notes: list[ClrNotesItem]

class Rich(TypedDict, total=False):
    offset: int
    checksum: int
    computed_checksum: int
    checksum_valid: bool
    hash: str
    entries: list[RichEntriesItem]

class LoadConfig(TypedDict, total=False):
    size: int
    security_cookie: Optional[int]
    se_handler_table: Optional[int]
    se_handler_count: Optional[int]
    guard_cf_check_function: Optional[int]
    guard_cf_function_table: Optional[int]
    guard_cf_function_count: Optional[int]
    guard_flags: Optional[int]
    guard_flags_names: Optional[list[str]]
    notes: list[LoadConfigNotesItem]

class Security(TypedDict, total=False):
    aslr: bool
    dynamic_base: bool
    relocations: bool
    high_entropy_va: bool
    nx: bool
    cfg: bool
    guard_cf: bool
    guard_flags: Optional[int]
    guard_flags_names: Optional[list[str]]
    no_seh: bool
    safe_seh: Optional[bool]
    gs: bool
    cet_compatible: bool
    force_integrity: bool
    app_container: bool
    isolation: bool
    signed: bool
    reproducible_build: bool
    writable_executable_sections: list[SecurityWritableExecutableSectionsItem]

class Signature(TypedDict, total=False):
    table_offset: int
    table_size: int
    entries: list[SignatureEntriesItem]
    signer: Optional[SignatureSigner]
    digest_algorithm: Optional[str]
    signed_digest: Optional[str]
    computed_digest: Optional[str]
    digest_matches: Optional[bool]
    data_after_table: bool
    chain: str
    all_digests_match: bool
    signatures: list[SignatureSignaturesItem]
    notes: list[SignatureNotesItem]

class HashesAuthenticode(TypedDict, total=False):
    sha1: str
    sha256: str

class HashesSectionsItem(TypedDict, total=False):
    index: int
    name: str
    md5: Optional[str]
    sha256: Optional[str]

class DeepMatch(TypedDict, total=False):
    name: str
    line: int
    offset: int

class ImportsLibrariesItem(TypedDict, total=False):
    name: str
    time_date_stamp: int
    functions: list[ImportsLibrariesItemFunctionsItem]

class ImportsDelayLoadItem(TypedDict, total=False):
    name: str
    time_date_stamp: int
    functions: list[ImportsDelayLoadItemFunctionsItem]

class ImportsBoundItem(TypedDict, total=False):
    name: str
    time_date_stamp: int
    forwarders: list[ImportsBoundItemForwardersItem]

class ImportsNotesItem(TypedDict, total=False):
    text: str

class ExportsFunctionsItem(TypedDict, total=False):
    ordinal: int
    name: str
    rva: int
    forwarder: str

class ExportsNotesItem(TypedDict, total=False):
    text: str

class ResourcesEntriesItem(TypedDict, total=False):
    type: Union[int, str]
    name: Union[int, str]
    language: Union[int, str]
    rva: int
    size: int
    code_page: int

class ResourcesNotesItem(TypedDict, total=False):
    text: str

class VersionInfoFixed(TypedDict, total=False):
    file_version: str
    product_version: str
    file_flags_mask: int
    file_flags: int
    file_os: int
    file_type: int
    file_subtype: int
    file_date: int

class VersionInfoStringTablesItem(TypedDict, total=False):
    language_code_page: str
    strings: list[VersionInfoStringTablesItemStringsItem]

class VersionInfoTranslationsItem(TypedDict, total=False):
    language: int
    code_page: int

class VersionInfoNotesItem(TypedDict, total=False):
    text: str

class DebugEntriesItem(TypedDict, total=False):
    type: int
    type_name: Optional[str]
    time_date_stamp: int
    size_of_data: int
    address_of_raw_data: int
    pointer_to_raw_data: int
    codeview: DebugEntriesItemCodeview

class DebugNotesItem(TypedDict, total=False):
    text: str

class TlsCallbacksItem(TypedDict, total=False):
    address: int

class TlsNotesItem(TypedDict, total=False):
    text: str

class ClrNotesItem(TypedDict, total=False):
    text: str

class RichEntriesItem(TypedDict, total=False):
    product_id: int
    build: int
    count: int

class LoadConfigNotesItem(TypedDict, total=False):
    text: str

class SecurityWritableExecutableSectionsItem(TypedDict, total=False):
    index: int
    name: str

class SignatureEntriesItem(TypedDict, total=False):
    offset: int
    length: int
    revision: int
    type: int

class SignatureSigner(TypedDict, total=False):
    subject: str
    issuer: str
    serial_number: str
    digest_algorithm: str
    signing_time: Optional[str]
    signing_time_source: Optional[str]

class SignatureSignaturesItem(TypedDict, total=False):
    entry: int
    nested_in: Optional[int]
    signer: Optional[SignatureSignaturesItemSigner]
    timestamp: Optional[SignatureSignaturesItemTimestamp]
    digest_algorithm: Optional[str]
    signed_digest: Optional[str]
    computed_digest: Optional[str]
    digest_matches: Optional[bool]
    chain: str
    certificates: list[SignatureSignaturesItemCertificatesItem]
    notes: list[SignatureSignaturesItemNotesItem]

class SignatureNotesItem(TypedDict, total=False):
    text: str

class ImportsLibrariesItemFunctionsItem(TypedDict, total=False):
    name: str
    hint: int
    ordinal: int
    thunk_rva: int

class ImportsDelayLoadItemFunctionsItem(TypedDict, total=False):
    name: str
    hint: int
    ordinal: int
    thunk_rva: int

class ImportsBoundItemForwardersItem(TypedDict, total=False):
    name: str
    time_date_stamp: int

class VersionInfoStringTablesItemStringsItem(TypedDict, total=False):
    key: str
    value: str

class DebugEntriesItemCodeview(TypedDict, total=False):
    format: str
    guid: str
    signature: int
    age: int
    pdb_path: str

class SignatureSignaturesItemSigner(TypedDict, total=False):
    subject: str
    issuer: str
    serial_number: str
    digest_algorithm: str
    signing_time: Optional[str]
    signing_time_source: Optional[str]

class SignatureSignaturesItemTimestamp(TypedDict, total=False):
    subject: str
    issuer: str
    serial_number: str
    digest_algorithm: str
    signing_time: Optional[str]
    signing_time_source: Optional[str]

class SignatureSignaturesItemCertificatesItem(TypedDict, total=False):
    subject: str
    issuer: str
    serial_number: str
    not_before: Optional[str]
    not_after: Optional[str]
    sha1: str
    sha256: str

class SignatureSignaturesItemNotesItem(TypedDict, total=False):
    text: str
