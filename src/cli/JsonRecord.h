/*
 * Builds a file's record by calling a sink member by member, so the order of the calls is the
 * order of the members. WriteJsonRecord opens the top object and closes it early for an error, a
 * file without an image or an image that is not PE; a PE image goes on through the functions of
 * json_record. Those such as FileHeader and Sections take the sink just after Key and write one
 * whole value, while Notes, ResourceName and Details add members to the object already open. No
 * state is kept here between calls, so each Open and OpenArray must meet its Close on every path.
 */
#pragma once

// The JSON record of one file, written to a sink: the text writer (JsonWriter) makes the
// batch's `--json` lines; another sink can build the same record in another form (a
// language's own dictionaries, say) without going through JSON text.
//
// A sink answers these calls, each returning the sink:
//   Open(), Close()               an object: at the top, as an array's element, or after Key
//   OpenArray(), CloseArray()     an array, where an object may go
//   Key(key)                      starts a member whose value is an object or an array
//   Number(key, std::uint64_t)    a whole number
//   Text(key, utf8)               a text, UTF-8 (bytes that are not valid UTF-8 become U+FFFD)
//   EightBitText(key, text)       a text of the image or of a signature file, as EightBitToUtf8
//                                 gives it
//   EightBitElement(text)         such a text as an array's element
//   Hex(key, std::uint64_t)       a text: "0x" and 8 hex digits, 16 when the value needs them
//   HexBytes(key, bytes)          a text: two hex digits a byte
//   Null(key), Bool(key, bool)
//   Decimal(key, double)          a number with a fraction, to four decimals
// Keys are literals of ASCII letters, digits and underscores.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Formats.h"
#include "cli/JsonWriter.h"
#include "cli/Report.h"
#include "cli/Text.h"
#include "core/directories/ImageDetails.h"

namespace cli {

// An image's record is some 2.5 KB beside its sections' rows (a Wine module's is 5 KB with 17
// sections); the room is made, zeroed, for every record, so not much more than that.
inline constexpr std::size_t kJsonRecordRoom = 4096;
// The most a section's row takes with an ASCII name of 8 characters, every number at its
// widest and the entropy: a table of 65,535 sections is written without growing the text.
inline constexpr std::size_t kJsonSectionRowRoom = 184;
// With imports, exports and resources it is some 25 KB, often more: room for most of them at
// once instead of growing (and copying) through every doubling from the plain record's room.
inline constexpr std::size_t kJsonDetailsRoom = 64 * 1024;

// The room a record is expected to take, so that its text grows once at most.
inline std::size_t JsonRecordRoom(const FileReport& report) {
    // The details' room replaces the plain record's, it is not added to it. Five sections without
    // details give 4096 + 5 * 184 = 5016 bytes; with details, 65536 + 920 = 66456. Without an
    // image the rows add nothing.
    const auto& image = report.analysis.image;
    return (report.analysis.details ? kJsonDetailsRoom : kJsonRecordRoom) +
           (image ? image->sections.size() * kJsonSectionRowRoom : 0);
}

namespace json_record {

// How OrNull writes a value that is there.
enum class As { Number, Text, EightBitText, Hex, Bool };

// The member `key`: the value where there is one, else null.
template <As kind, typename Sink, typename Value>
void OrNull(Sink& o, std::string_view key, const Value& value) {
    // Tests whether there is a value, not what it is: an optional<bool> holding false is written
    // as false, and a number 0 as 0. The choice of `kind` is made at compile time, so only the
    // sink call that fits the value's type has to compile.
    if (!value)
        o.Null(key);
    else if constexpr (kind == As::Number)
        o.Number(key, *value);
    else if constexpr (kind == As::Text)
        o.Text(key, *value);
    else if constexpr (kind == As::EightBitText)
        o.EightBitText(key, *value);
    else if constexpr (kind == As::Hex)
        o.Hex(key, *value);
    else
        o.Bool(key, *value);
}

// The member `key` whose value `write(o, value)` writes (an object or an array), or null where
// there is no value.
template <typename Sink, typename Value, typename Write>
void GroupOrNull(Sink& o, std::string_view key, const Value& value, Write write) {
    // Key returns the sink, so `write` starts where a value is due: it must write exactly one
    // object or array. It is not called at all without a value, and may use the one it gets
    // unchecked.
    if (value)
        write(o.Key(key), *value);
    else
        o.Null(key);
}

// The member `key` holding an array: `write(item)` writes each item's element.
template <typename Sink, typename Items, typename Write>
void ArrayOf(Sink& o, std::string_view key, const Items& items, Write write) {
    // No items still give the member, as an empty array and not as null, so a reader can go
    // through it without a test.
    o.Key(key).OpenArray();
    // `write` gets the item alone and reaches the sink through its own capture. It must write one
    // element for each item and close what it opens, or CloseArray would meet an object still
    // open.
    for (const auto& item : items) write(item);
    o.CloseArray();
}

// Each note is an object with the one member "text", not a bare string. The array is there even
// when there are no notes.
template <typename Sink>
void Notes(Sink& o, const std::vector<std::string>& notes) {
    ArrayOf(o, "notes", notes, [&](const std::string& note) { o.Open().Text("text", note).Close(); });
}

// An object: the members `write()` writes, then the notes.
template <typename Sink, typename Write>
void ObjectWithNotes(Sink& o, const std::vector<std::string>& notes, Write write) {
    // `write` runs inside the open object, so it adds members and must not open or close this
    // object itself. "notes" comes after them, so `write` must not use that key.
    o.Open();
    write();
    Notes(o, notes);
    o.Close();
}

// Writes the value of a member already started with Key. The numbers are the header's own, the
// section count among them: it is not taken from the list of sections read.
template <typename Sink>
void FileHeader(Sink& o, const core::ImageHeaders& h) {
    o.Open()
        .Number("machine", h.machine)
        .Number("number_of_sections", h.numberOfSections)
        .Number("time_date_stamp", h.timeDateStamp)
        .Number("pointer_to_symbol_table", h.pointerToSymbolTable)
        .Number("number_of_symbols", h.numberOfSymbols)
        .Number("size_of_optional_header", h.sizeOfOptionalHeader)
        .Number("characteristics", h.characteristics)
        .Close();
}

// Two chains of calls with a test between them, since one member is there only for some images.
// The object stays open across the gap and is closed by the second chain.
template <typename Sink>
void OptionalHeader(Sink& o, const core::ImageHeaders& h) {
    o.Open()
        .Number("magic", h.magic)
        .Number("major_linker_version", h.majorLinkerVersion)
        .Number("minor_linker_version", h.minorLinkerVersion)
        .Number("size_of_code", h.sizeOfCode)
        .Number("size_of_initialized_data", h.sizeOfInitializedData)
        .Number("size_of_uninitialized_data", h.sizeOfUninitializedData)
        .Number("address_of_entry_point", h.addressOfEntryPoint)
        .Number("base_of_code", h.baseOfCode);
    // Left out, not null, where the header has no such field: the 64-bit optional header goes from
    // the base of code straight to the image base.
    if (h.baseOfData) o.Number("base_of_data", *h.baseOfData);
    // The image base and the stack and heap sizes can be 64 bits wide. As hex texts they keep
    // every digit even in a reader that holds numbers as doubles, which are exact for whole
    // numbers only up to 2^53.
    o.Hex("image_base", h.imageBase)
        .Number("section_alignment", h.sectionAlignment)
        .Number("file_alignment", h.fileAlignment)
        .Number("major_operating_system_version", h.majorOperatingSystemVersion)
        .Number("minor_operating_system_version", h.minorOperatingSystemVersion)
        .Number("major_image_version", h.majorImageVersion)
        .Number("minor_image_version", h.minorImageVersion)
        .Number("major_subsystem_version", h.majorSubsystemVersion)
        .Number("minor_subsystem_version", h.minorSubsystemVersion)
        .Number("win32_version_value", h.win32VersionValue)
        .Number("size_of_image", h.sizeOfImage)
        .Number("size_of_headers", h.sizeOfHeaders)
        .Number("check_sum", h.checkSum)
        .Number("subsystem", h.subsystem)
        .Number("dll_characteristics", h.dllCharacteristics)
        .Hex("size_of_stack_reserve", h.sizeOfStackReserve)
        .Hex("size_of_stack_commit", h.sizeOfStackCommit)
        .Hex("size_of_heap_reserve", h.sizeOfHeapReserve)
        .Hex("size_of_heap_commit", h.sizeOfHeapCommit)
        .Number("loader_flags", h.loaderFlags)
        .Number("number_of_rva_and_sizes", h.numberOfRvaAndSizes)
        .Close();
}

// The rows come in the order of the table, so an element's place in the array is the directory's
// index.
template <typename Sink>
void Directories(Sink& o, const core::ImageHeaders& h) {
    o.OpenArray();
    // Goes by the fixed size of the table, not by the header's numberOfRvaAndSizes: the array has
    // the same length for every PE image, whatever count the header gives.
    for (std::size_t i = 0; i < core::kDataDirectoryCount; ++i) {
        o.Open()
            .Text("name", core::DataDirectoryName(i))
            .Number("virtual_address", h.dataDirectories[i].virtualAddress)
            .Number("size", h.dataDirectories[i].size)
            .Close();
    }
    o.CloseArray();
}

// `entropy` may be null, for a run that did not measure it; the rows then have no such member.
// Otherwise its list is matched to the sections by index, so both must be in the same order.
template <typename Sink>
void Sections(Sink& o, const std::vector<core::SectionHeader>& sections, const core::EntropyReport* entropy) {
    o.OpenArray();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto& s = sections[i];
        o.Open()
            .EightBitText("name", s.name)
            .Number("virtual_address", s.virtualAddress)
            .Number("virtual_size", s.virtualSize)
            .Number("pointer_to_raw_data", s.pointerToRawData)
            .Number("size_of_raw_data", s.sizeOfRawData)
            .Number("characteristics", s.characteristics);
        // Three results for a row: no member when nothing was measured or the measured list ends
        // before this section, null when the list has an entry without a value, else the number.
        // With 3 entries for 5 sections, rows 3 and 4 have no "entropy".
        if (entropy && i < entropy->sections.size()) {
            const auto& measured = entropy->sections[i];
            if (measured)
                o.Decimal("entropy", *measured);
            else
                o.Null("entropy");
        }
        o.Close();
    }
    o.CloseArray();
}

// Called only for an overlay that was found; the null for none is written by GroupOrNull in
// WriteJsonRecord. Null for "archive" thus means an overlay that is of no known archive kind.
template <typename Sink>
void Overlay(Sink& o, const core::Overlay& overlay) {
    o.Open().Number("offset", overlay.range.offset).Number("size", overlay.range.size);
    if (overlay.archive == core::ArchiveKind::None)
        o.Null("archive");
    else
        o.Text("archive", core::ArchiveName(overlay.archive));
    o.Close();
}

// The figures of the whole file; those of the sections stand in their own rows, written by
// Sections from the same report.
template <typename Sink>
void Entropy(Sink& o, const core::EntropyReport& entropy) {
    o.Open().Decimal("file", entropy.file).Bool("packed", entropy.packed);
    // The reason is read only when `packed` is set, so a file not judged packed gets null here
    // whatever the field holds.
    if (entropy.packed)
        o.Text("packed_reason", PackedReasonName(entropy.reason));
    else
        o.Null("packed_reason");
    // Rests on reasonSection alone, not on `packed`: null where no section is given as the reason.
    OrNull<As::Number>(o, "packed_section", entropy.reasonSection);
    o.Close();
}

// The scope and the range scanned are written whether or not something was found, so a null
// "match" still tells where the search went.
template <typename Sink>
void Deep(Sink& o, const DeepFinding& deep) {
    o.Open()
        .Text("scope", DeepScopeName(deep.scope))
        .Number("offset", deep.scanned.offset)
        .Number("size", deep.scanned.size);
    // The callback takes the sink as its parameter `s`, the one Key returned, and so needs no
    // capture.
    GroupOrNull(o, "match", deep.match, [](Sink& s, const DeepFinding::Match& match) {
        s.Open().EightBitText("name", match.name).Number("line", match.line).Number("offset", match.offset).Close();
    });
    o.Close();
}

// Serves both the ordinary and the delay-loaded imports, which therefore have rows of the same
// shape.
template <typename Sink>
void Libraries(Sink& o, const std::vector<core::ImportedLibrary>& libraries) {
    o.OpenArray();
    for (const auto& library : libraries) {
        o.Open().EightBitText("name", library.name).Number("time_date_stamp", library.timeDateStamp);
        ArrayOf(o, "functions", library.functions, [&](const core::ImportedFunction& function) {
            o.Open();
            // A reader tells the two kinds of import by the members: one by name has "name" and
            // "hint", one by number has "ordinal" alone. The name is looked at first, so a
            // function with both is written by name; with neither, the ordinal is 0.
            if (function.name)
                o.EightBitText("name", *function.name).Number("hint", function.hint);
            else
                o.Number("ordinal", function.ordinal.value_or(0));
            o.Number("thunk_rva", function.thunkRva).Close();
        });
        o.Close();
    }
    o.CloseArray();
}

// The hash is not part of the table and so comes as an argument of its own; "imphash" is null when
// there is none.
template <typename Sink>
void Imports(Sink& o, const core::ImportTable& imports, const std::optional<std::string>& importHash) {
    ObjectWithNotes(o, imports.notes, [&] {
        OrNull<As::Text>(o, "imphash", importHash);
        Libraries(o.Key("libraries"), imports.libraries);
        Libraries(o.Key("delay_load"), imports.delayed);
        // Forwarders nest inside their library: the inner ArrayOf runs while the library's object
        // is open, which is why that object is closed only after it.
        ArrayOf(o, "bound", imports.bound, [&](const core::BoundImport& bound) {
            o.Open().EightBitText("name", bound.name).Number("time_date_stamp", bound.timeDateStamp);
            ArrayOf(o, "forwarders", bound.forwarders, [&](const core::BoundForwarder& forwarder) {
                o.Open()
                    .EightBitText("name", forwarder.name)
                    .Number("time_date_stamp", forwarder.timeDateStamp)
                    .Close();
            });
            o.Close();
        });
    });
}

// The two counts come from fields of their own and not from the length of the "functions" array,
// so a reader should not take one for the other.
template <typename Sink>
void Exports(Sink& o, const core::ExportTable& exports) {
    ObjectWithNotes(o, exports.notes, [&] {
        o.EightBitText("name", exports.libraryName)
            .Number("time_date_stamp", exports.timeDateStamp)
            .Number("ordinal_base", exports.ordinalBase)
            .Number("number_of_functions", exports.functionCount)
            .Number("number_of_names", exports.nameCount);
        ArrayOf(o, "functions", exports.functions, [&](const core::ExportedFunction& function) {
            o.Open().Number("ordinal", function.ordinal);
            // "name" is left out for a function exported by ordinal alone, and "forwarder" further
            // down for one that is not forwarded; neither is written as null.
            if (function.name) o.EightBitText("name", *function.name);
            o.Number("rva", function.rva);
            if (function.forwarder) o.EightBitText("forwarder", *function.forwarder);
            o.Close();
        });
    });
}

// The member's JSON type depends on the value: a text for a named resource, a number for one with
// an id. Readers must take both under the same key.
template <typename Sink>
void ResourceName(Sink& o, std::string_view key, const core::ResourceName& name) {
    if (name.text)
        o.Text(key, *name.text);
    else
        o.Number(key, name.id);
}

template <typename Sink>
void Resources(Sink& o, const core::ResourceTable& resources) {
    ObjectWithNotes(o, resources.notes, [&] {
        ArrayOf(o, "entries", resources.entries, [&](const core::ResourceEntry& entry) {
            o.Open();
            ResourceName(o, "type", entry.type);
            // An entry without a name or a language has no such member at all, unlike "type",
            // which is always there.
            if (entry.name) ResourceName(o, "name", *entry.name);
            if (entry.language) ResourceName(o, "language", *entry.language);
            o.Number("rva", entry.dataRva).Number("size", entry.size).Number("code_page", entry.codePage).Close();
        });
        OrNull<As::EightBitText>(o, "manifest", resources.manifest);
    });
}

// The versions are joined from their high and low halves into one text each. The flags stay plain
// numbers, to be read together with their mask.
template <typename Sink>
void FixedFileInfo(Sink& o, const core::FixedFileInfo& f) {
    o.Open()
        .Text("file_version", core::VersionText(f.fileVersionMs, f.fileVersionLs))
        .Text("product_version", core::VersionText(f.productVersionMs, f.productVersionLs))
        .Number("file_flags_mask", f.fileFlagsMask)
        .Number("file_flags", f.fileFlags)
        .Number("file_os", f.fileOs)
        .Number("file_type", f.fileType)
        .Number("file_subtype", f.fileSubtype)
        .Hex("file_date", f.fileDate)
        .Close();
}

// `moreNotes` are those kept beside the version information instead of in it; both end up in the
// record's one "notes" array.
template <typename Sink>
void VersionInfo(Sink& o, const core::VersionInfo& version, const std::vector<std::string>& moreNotes) {
    // A copy, since `version` is const and Notes takes a single list. It must outlive the
    // ObjectWithNotes call below, which reads it last. The information's own notes come first.
    auto notes = version.notes;
    notes.insert(notes.end(), moreNotes.begin(), moreNotes.end());
    ObjectWithNotes(o, notes, [&] {
        GroupOrNull(o, "fixed", version.fixed, [](Sink& s, const core::FixedFileInfo& f) { FixedFileInfo(s, f); });
        ArrayOf(o, "string_tables", version.tables, [&](const core::VersionStringTable& table) {
            o.Open().Text("language_code_page", table.languageCodePage);
            ArrayOf(o, "strings", table.strings, [&](const core::VersionString& pair) {
                o.Open().Text("key", pair.key).Text("value", pair.value).Close();
            });
            o.Close();
        });
        ArrayOf(o, "translations", version.translations, [&](std::uint32_t translation) {
            // The high 16 bits are the language and the low 16 the code page: 0x040904B0 gives
            // language 0x0409 = 1033 and code page 0x04B0 = 1200, written in decimal.
            o.Open().Number("language", translation >> 16).Number("code_page", translation & 0xFFFF).Close();
        });
    });
}

// "format" tells which member follows it: "guid" for "RSDS", "signature" for any other. The age
// and the path are common to both.
template <typename Sink>
void CodeView(Sink& o, const core::CodeViewInfo& cv) {
    o.Open().Text("format", cv.signature);
    if (cv.signature == "RSDS")
        o.Text("guid", core::GuidText(cv.guid));
    else
        o.Hex("signature", cv.nb10Signature);
    o.Number("age", cv.age).EightBitText("pdb_path", cv.pdbPath).Close();
}

// An entry with CodeView data gets a "codeview" object; the others leave the member out.
template <typename Sink>
void Debug(Sink& o, const core::DebugDirectory& debug) {
    ObjectWithNotes(o, debug.notes, [&] {
        ArrayOf(o, "entries", debug.entries, [&](const core::DebugEntry& entry) {
            o.Open().Number("type", entry.type);
            const std::string_view typeName = core::DebugTypeName(entry.type);
            // An empty name means a type without one, and is turned into an empty optional so that
            // OrNull writes null and not "". The number in "type" is there in either case.
            OrNull<As::Text>(o, "type_name", typeName.empty() ? std::nullopt : std::optional(typeName));
            o.Number("time_date_stamp", entry.timeDateStamp)
                .Number("size_of_data", entry.sizeOfData)
                .Number("address_of_raw_data", entry.addressOfRawData)
                .Number("pointer_to_raw_data", entry.pointerToRawData);
            if (entry.codeView) CodeView(o.Key("codeview"), *entry.codeView);
            o.Close();
        });
    });
}

// The addresses are hex texts and the sizes numbers. Each callback is an object with the one
// member "address", not a bare text.
template <typename Sink>
void Tls(Sink& o, const core::TlsDirectory& tls) {
    ObjectWithNotes(o, tls.notes, [&] {
        o.Hex("start_address_of_raw_data", tls.startAddressOfRawData)
            .Hex("end_address_of_raw_data", tls.endAddressOfRawData)
            .Hex("address_of_index", tls.addressOfIndex)
            .Hex("address_of_callbacks", tls.addressOfCallBacks)
            .Number("size_of_zero_fill", tls.sizeOfZeroFill)
            .Number("characteristics", tls.characteristics);
        ArrayOf(o, "callbacks", tls.callbacks,
                [&](std::uint64_t callback) { o.Open().Hex("address", callback).Close(); });
    });
}

// The runtime version is joined as major, dot, minor without padding: 2 and 5 give "2.5". The
// metadata's directory entry is spread over two members instead of an object of its own.
template <typename Sink>
void Clr(Sink& o, const core::ClrHeader& clr) {
    ObjectWithNotes(o, clr.notes, [&] {
        o.Text("runtime_version",
               std::to_string(clr.majorRuntimeVersion) + "." + std::to_string(clr.minorRuntimeVersion))
            .Number("flags", clr.flags)
            .Number("entry_point_token", clr.entryPointToken)
            .Number("metadata_rva", clr.metadata.virtualAddress)
            .Number("metadata_size", clr.metadata.size);
        OrNull<As::EightBitText>(o, "metadata_version", clr.metadataVersion);
    });
}

// This group has no notes, so it opens and closes its object itself. Both checksums are shown
// beside the verdict, which is taken from the header as read and not worked out here.
template <typename Sink>
void Rich(Sink& o, const core::RichHeader& rich) {
    o.Open()
        .Number("offset", rich.offset)
        .Hex("checksum", rich.storedChecksum)
        .Hex("computed_checksum", rich.computedChecksum)
        .Bool("checksum_valid", rich.checksumValid)
        .Text("hash", rich.hash);
    ArrayOf(o, "entries", rich.entries, [&](const core::RichEntry& entry) {
        o.Open()
            .Number("product_id", entry.productId)
            .Number("build", entry.build)
            .Number("count", entry.count)
            .Close();
    });
    o.Close();
}

// Null says that the configuration has no value for a field, which is not the same as a field that
// holds zero: a cookie of 0 is written as "0x00000000".
template <typename Sink>
void LoadConfig(Sink& o, const core::LoadConfig& config) {
    ObjectWithNotes(o, config.notes, [&] {
        o.Number("size", config.size);
        OrNull<As::Hex>(o, "security_cookie", config.securityCookie);
        OrNull<As::Hex>(o, "se_handler_table", config.seHandlerTable);
        OrNull<As::Number>(o, "se_handler_count", config.seHandlerCount);
        OrNull<As::Hex>(o, "guard_cf_check_function", config.guardCfCheckFunction);
        OrNull<As::Hex>(o, "guard_cf_function_table", config.guardCfFunctionTable);
        OrNull<As::Number>(o, "guard_cf_function_count", config.guardCfFunctionCount);
        OrNull<As::Number>(o, "guard_flags", config.guardFlags);
    });
}

// The groups that were read, each as a member of the record; null for a group asked for that
// the image does not have.
template <typename Sink>
void Details(Sink& o, const core::ImageDetails& d, const core::DetailGroups& asked) {
    // Goes by `d.imports` alone and does not look at `asked`: without a table there is no
    // "imports" member.
    if (d.imports) Imports(o.Key("imports"), *d.imports, d.importHash);
    // Three results: no member for a group not asked for, null for one asked for and not there,
    // else its object. `write` is generic because each group has its own type and function.
    const auto group = [&](bool wanted, std::string_view key, const auto& value, auto write) {
        if (wanted) GroupOrNull(o, key, value, write);
    };
    group(asked.exports, "exports", d.exports, [](Sink& s, const core::ExportTable& v) { Exports(s, v); });
    group(asked.resources, "resources", d.resources, [](Sink& s, const core::ResourceTable& v) { Resources(s, v); });
    // Captures `d`, unlike its neighbours, to hand over the version notes that are kept outside
    // the value.
    group(asked.versionInfo, "version_info", d.version,
          [&](Sink& s, const core::VersionInfo& v) { VersionInfo(s, v, d.versionNotes); });
    group(asked.debug, "debug", d.debug, [](Sink& s, const core::DebugDirectory& v) { Debug(s, v); });
    group(asked.tls, "tls", d.tls, [](Sink& s, const core::TlsDirectory& v) { Tls(s, v); });
    group(asked.clr, "clr", d.clr, [](Sink& s, const core::ClrHeader& v) { Clr(s, v); });
    group(asked.rich, "rich", d.rich, [](Sink& s, const core::RichHeader& v) { Rich(s, v); });
    group(asked.loadConfig, "load_config", d.loadConfig, [](Sink& s, const core::LoadConfig& v) { LoadConfig(s, v); });
}

// The digests are texts, not HexBytes, since DigestHex has already made the digits.
template <typename Sink>
void Hashes(Sink& o, const core::FileHashes& hashes) {
    o.Open()
        .Text("md5", core::DigestHex(hashes.md5))
        .Text("sha1", core::DigestHex(hashes.sha1))
        .Text("sha256", core::DigestHex(hashes.sha256))
        .Close();
}

template <typename Sink>
void Signer(Sink& o, const core::Signer& signer) {
    o.Open()
        .Text("subject", signer.subject)
        .Text("issuer", signer.issuer)
        .Text("serial_number", signer.serialNumber)
        .Text("digest_algorithm", signer.digestAlgorithm);
    // The time and its source go together: both are written or both are null. Only the time is
    // tested, so whoever fills a Signer with a signing time must set its source too; it is
    // dereferenced unchecked.
    if (signer.signingTime) {
        o.Text("signing_time", *signer.signingTime)
            .Text("signing_time_source", core::SigningTimeSourceName(*signer.signingTimeSource));
    } else {
        o.Null("signing_time").Null("signing_time_source");
    }
    o.Close();
}

// "signer" is null when no signer was read, while the table's place and its entries are written
// all the same.
template <typename Sink>
void Signature(Sink& o, const core::SignatureReport& s) {
    ObjectWithNotes(o, s.notes, [&] {
        o.Number("table_offset", s.tableOffset).Number("table_size", s.tableSize);
        ArrayOf(o, "entries", s.entries, [&](const core::CertificateEntry& entry) {
            o.Open()
                .Number("offset", entry.offset)
                .Number("length", entry.length)
                .Number("revision", entry.revision)
                .Number("type", entry.type)
                .Close();
        });
        GroupOrNull(o, "signer", s.signer, [](Sink& w, const core::Signer& signer) { Signer(w, signer); });
        // An empty digest stands for none. The algorithm is then null as well, whatever its field
        // holds, as it would describe nothing.
        if (s.signedDigest.empty()) {
            o.Null("digest_algorithm").Null("signed_digest");
        } else {
            o.Text("digest_algorithm", s.digestAlgorithm).Text("signed_digest", core::DigestHex(s.signedDigest));
        }
        if (s.computedDigest.empty())
            o.Null("computed_digest");
        else
            o.Text("computed_digest", core::DigestHex(s.computedDigest));
        // Null means that there was no comparison, false that the digests differ; a reader that
        // treats null as false loses that difference.
        OrNull<As::Bool>(o, "digest_matches", s.digestMatches);
        o.Text("chain", s.chain);
    });
}

// "version" is null when the text is empty, so an empty string never appears there. The evidence
// is an array of plain texts, which is why it goes through EightBitElement and not through objects
// with a key.
template <typename Sink>
void Detections(Sink& o, const std::vector<core::Detection>& detections) {
    o.OpenArray();
    for (const auto& d : detections) {
        o.Open().Text("kind", core::DetectionKindName(d.kind)).EightBitText("name", d.name);
        if (d.version.empty())
            o.Null("version");
        else
            o.EightBitText("version", d.version);
        ArrayOf(o, "evidence", d.evidence, [&](const std::string& evidence) { o.EightBitElement(evidence); });
        o.Close();
    }
    o.CloseArray();
}

}  // namespace json_record

// The record of one file (docs/json.md), as one object.
template <typename Sink>
void WriteJsonRecord(Sink& o, const FileReport& report) {
    namespace part = json_record;
    const auto& a = report.analysis;
    // Written before the first return, so every record, an error's too, tells its schema.
    o.Open().Number("schema", kJsonSchemaVersion);
    if (PlainAscii(report.file)) {
        o.Text("file", report.file);
    } else {
        // Only a name that is not plain ASCII needs the conversion. For the bytes 63 61 66 E9, not
        // valid UTF-8 at the end, "file" shows "caf" and U+FFFD, and "file_hex" keeps all four
        // bytes, so the true name can be had back. A valid UTF-8 name has no "file_hex".
        bool replaced = false;
        o.Text("file", ValidUtf8(report.file, &replaced));
        if (replaced)
            o.HexBytes("file_hex", {reinterpret_cast<const std::uint8_t*>(report.file.data()), report.file.size()});
    }
    o.Text("outcome", OutcomeName(a.outcome));
    // An error's record ends here, with the schema, the file, the outcome and the message: the
    // analysis has nothing else to tell.
    if (a.outcome == core::Outcome::Error) {
        o.Text("error", a.error).Close();
        return;
    }
    o.Number("file_size", a.fileSize);
    // Comes before the tests of the image, so a file that is no image has its hashes as well. Left
    // out when none were made.
    if (report.hashes) part::Hashes(o.Key("hashes"), *report.hashes);
    if (!a.image) {
        o.Close();
        return;
    }
    const auto& image = *a.image;
    o.Text("format", core::FormatName(image.format)).Number("nt_headers_offset", image.ntHeadersOffset);
    // Everything further down reads the PE headers and sections, so other formats stop after their
    // name and the header offset.
    if (!image.IsPe()) {
        o.Close();
        return;
    }

    const auto& h = image.headers;
    if (a.identification) o.EightBitText("identification", *a.identification);
    part::Detections(o.Key("detections"), a.detections);
    o.Number("entry_point", h.addressOfEntryPoint);
    // `entrySection` is an index into image.sections and is used unchecked, so it must belong to
    // this same list. Without it both members are null, never just one.
    if (image.entrySection) {
        o.EightBitText("entry_section", image.sections[*image.entrySection].name)
            .Number("entry_section_index", *image.entrySection);
    } else {
        o.Null("entry_section").Null("entry_section_index");
    }
    o.Number("entry_file_offset", image.entryFileOffset)
        .HexBytes("first_bytes", a.firstBytes)
        .Text("linker_version", core::LinkerInfo(h))
        .Number("subsystem", h.subsystem)
        .Text("subsystem_name", core::SubsystemName(h.subsystem));
    part::FileHeader(o.Key("file_header"), h);
    part::OptionalHeader(o.Key("optional_header"), h);
    part::Directories(o.Key("data_directories"), h);
    // Turns the optional into the pointer Sections takes: null when entropy was not measured. It
    // points into `report`, which outlives the call.
    part::Sections(o.Key("sections"), image.sections, report.layout.entropy ? &*report.layout.entropy : nullptr);
    // The parts from here on depend on what the run was asked for. For the overlay, as for the
    // signature below, the "checked" flag parts no member (not looked for) from null (looked for
    // and not there).
    const auto& layout = report.layout;
    if (layout.overlayChecked)
        part::GroupOrNull(o, "overlay", layout.overlay, [](Sink& s, const core::Overlay& v) { part::Overlay(s, v); });
    if (layout.entropy) part::Entropy(o.Key("entropy"), *layout.entropy);
    if (layout.loaderShown) {
        // Shown but without a value gives null for both, so the two members always come as a pair.
        if (layout.loaderEntry) {
            o.Number("loader_entry_file_offset", layout.loaderEntry->fileOffset)
                .Bool("loader_offset_differs", layout.loaderEntry->differs);
        } else {
            o.Null("loader_entry_file_offset").Null("loader_offset_differs");
        }
    }
    if (layout.deep) part::Deep(o.Key("deep"), *layout.deep);
    // Passes the open record itself, without a Key: the detail groups become members of the top
    // object, beside "sections" and "overlay", not of an object of their own.
    if (a.details) part::Details(o, *a.details, a.details->asked);
    if (layout.signatureChecked)
        part::GroupOrNull(o, "signature", layout.signature,
                          [](Sink& s, const core::SignatureReport& v) { part::Signature(s, v); });
    o.Close();
}

}  // namespace cli
