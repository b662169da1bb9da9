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
//   Hex(key, std::uint64_t)       a text: "0x" and 8 hex digits, 16 when the value needs them
//   HexBytes(key, bytes)          a text: two hex digits a byte
//   Null(key), Bool(key, bool)
//   Decimal(key, double)          a number with a fraction, to four decimals
// Keys are literals of ASCII letters, digits and underscores.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "cli/Formats.h"
#include "cli/JsonWriter.h"
#include "cli/Report.h"
#include "cli/Text.h"

namespace cli {

// An image's record is some 4 KB, a few more with many sections.
inline constexpr std::size_t kJsonRecordRoom = 8192;

namespace json_record {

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
    if (h.baseOfData) o.Number("base_of_data", *h.baseOfData);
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

template <typename Sink>
void Directories(Sink& o, const core::ImageHeaders& h) {
    o.OpenArray();
    for (std::size_t i = 0; i < core::kDataDirectoryCount; ++i) {
        o.Open()
            .Text("name", core::DataDirectoryName(i))
            .Number("virtual_address", h.dataDirectories[i].virtualAddress)
            .Number("size", h.dataDirectories[i].size)
            .Close();
    }
    o.CloseArray();
}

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

template <typename Sink>
void Overlay(Sink& o, const std::optional<core::Overlay>& overlay) {
    if (!overlay) {
        o.Null("overlay");
        return;
    }
    o.Key("overlay").Open().Number("offset", overlay->range.offset).Number("size", overlay->range.size);
    if (overlay->archive == core::ArchiveKind::None)
        o.Null("archive");
    else
        o.Text("archive", core::ArchiveName(overlay->archive));
    o.Close();
}

template <typename Sink>
void Entropy(Sink& o, const core::EntropyReport& entropy) {
    o.Open().Decimal("file", entropy.file).Bool("packed", entropy.packed);
    if (entropy.packed)
        o.Text("packed_reason", PackedReasonName(entropy.reason));
    else
        o.Null("packed_reason");
    if (entropy.reasonSection)
        o.Number("packed_section", *entropy.reasonSection);
    else
        o.Null("packed_section");
    o.Close();
}

template <typename Sink>
void Deep(Sink& o, const DeepFinding& deep) {
    o.Open()
        .Text("scope", DeepScopeName(deep.scope))
        .Number("offset", deep.scanned.offset)
        .Number("size", deep.scanned.size);
    if (!deep.match) {
        o.Null("match").Close();
        return;
    }
    o.Key("match")
        .Open()
        .EightBitText("name", deep.match->name)
        .Number("line", deep.match->line)
        .Number("offset", deep.match->offset)
        .Close()
        .Close();
}

}  // namespace json_record

// The record of one file (docs/json.md), as one object.
template <typename Sink>
void WriteJsonRecord(Sink& o, const FileReport& report) {
    namespace part = json_record;
    const auto& a = report.analysis;
    o.Open().Number("schema", kJsonSchemaVersion);
    if (PlainAscii(report.file)) {
        o.Text("file", report.file);
    } else {
        bool replaced = false;
        o.Text("file", ValidUtf8(report.file, &replaced));
        if (replaced)
            o.HexBytes("file_hex", {reinterpret_cast<const std::uint8_t*>(report.file.data()), report.file.size()});
    }
    o.Text("outcome", OutcomeName(a.outcome));
    if (a.outcome == core::Outcome::Error) {
        o.Text("error", a.error).Close();
        return;
    }
    o.Number("file_size", a.fileSize);
    if (!a.image) {
        o.Close();
        return;
    }
    const auto& image = *a.image;
    o.Text("format", core::FormatName(image.format)).Number("nt_headers_offset", image.ntHeadersOffset);
    if (!image.IsPe()) {
        o.Close();
        return;
    }

    const auto& h = image.headers;
    if (a.identification) o.EightBitText("identification", *a.identification);
    o.Number("entry_point", h.addressOfEntryPoint);
    if (image.entrySection) {
        o.EightBitText("entry_section", image.sections[*image.entrySection].name)
            .Number("entry_section_index", *image.entrySection);
    } else {
        o.Null("entry_section").Null("entry_section_index");
    }
    o.Number("entry_file_offset", image.entryFileOffset)
        .HexBytes("first_bytes", a.firstBytes)
        .Text("linker_version", core::LinkerVersionText(h.majorLinkerVersion, h.minorLinkerVersion))
        .Number("subsystem", h.subsystem)
        .Text("subsystem_name", core::SubsystemName(h.subsystem));
    part::FileHeader(o.Key("file_header"), h);
    part::OptionalHeader(o.Key("optional_header"), h);
    part::Directories(o.Key("data_directories"), h);
    part::Sections(o.Key("sections"), image.sections, report.layout.entropy ? &*report.layout.entropy : nullptr);
    const auto& layout = report.layout;
    if (layout.overlayChecked) part::Overlay(o, layout.overlay);
    if (layout.entropy) part::Entropy(o.Key("entropy"), *layout.entropy);
    if (layout.loaderShown) {
        if (layout.loaderEntry) {
            o.Number("loader_entry_file_offset", layout.loaderEntry->fileOffset)
                .Bool("loader_offset_differs", layout.loaderEntry->differs);
        } else {
            o.Null("loader_entry_file_offset").Null("loader_offset_differs");
        }
    }
    if (layout.deep) part::Deep(o.Key("deep"), *layout.deep);
    o.Close();
}

}  // namespace cli
