#pragma once

// The record of one file (docs/json.md), written to a sink (record/Sink.h): the headers, the
// sections and the findings beyond the entry point here, the groups asked for from their own
// files (record/Groups.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/bytes/ThreadKept.h"
#include "core/detect/Maker.h"
#include "core/format/FlagNames.h"
#include "record/Groups.h"
#include "record/JsonWriter.h"
#include "record/Report.h"
#include "record/Sink.h"
#include "record/Text.h"

namespace record {

inline constexpr int kJsonSchemaVersion = 4;

// An image's record is some 2.5 KB beside its sections' rows (a Wine module's is 5 KB with 17
// sections); the room is made, zeroed, for every record, so not much more than that.
inline constexpr std::size_t kJsonRecordRoom = 4096;
// What a section's row takes with an ASCII name of 8 characters, every number at its widest,
// the entropy and the names of its commonest flags: a table of 65,535 sections is written
// without growing the text more than once.
inline constexpr std::size_t kJsonSectionRowRoom = 184 + 160;
// With imports, exports and resources it is some 25 KB, often more: room for most of them at
// once instead of growing (and copying) through every doubling from the plain record's room.
inline constexpr std::size_t kJsonDetailsRoom = 64 * 1024;

// The room a record is expected to take, so that its text grows once at most.
inline std::size_t JsonRecordRoom(const FileReport& report) {
    const auto& image = report.analysis.image;
    return (report.analysis.details ? kJsonDetailsRoom : kJsonRecordRoom) +
           (image ? image->sections.size() * kJsonSectionRowRoom : 0);
}

// One JSON object (no line feed): numbers as numbers, the 64-bit wide fields as "0x" hex texts.
std::string ToJson(const FileReport& report);

namespace record_parts {

// The names of the flags `value` holds as a JSON array, kept by the calling thread until 8 more
// were made. Most sections of a file, and of the files of a batch, hold one of a few sets of
// flags (code, data, read-only data): the last arrays made are kept, and one made before is
// handed out again. The names are of capitals, digits and underscores: quoted as they are,
// without looking at them for bytes to escape.
inline std::string_view FlagNamesJson(const core::FlagSet& set, std::uint32_t value) {
    struct Written {
        const core::FlagName* flags = nullptr;  // the table the set names, kept for the program's life
        std::size_t count = 0;
        std::uint32_t ignored = 0;
        std::uint32_t value = 0;
        std::string json;
    };
    struct Kept {
        std::array<Written, 8> written;
        std::size_t next = 0;
    };
    auto& [written, next] = core::ThreadKept<Kept>();
    // The value first: the arrays kept are mostly of one table (the sections').
    for (const auto& w : written)
        if (w.value == value && w.flags == set.flags.data() && w.count == set.flags.size() &&
            w.ignored == set.ignored && w.flags)
            return w.json;
    JsonWriter array(64);
    array.OpenArray();
    core::ForEachFlagName(set, value, [&](std::string_view name) { array.PlainElement(name); });
    array.CloseArray();
    auto& w = written[next];
    next = (next + 1) % written.size();
    w = {set.flags.data(), set.flags.size(), set.ignored, value, array.Finish()};
    return w.json;
}

// The member `key`: the names of the flags `value` holds (core/format/FlagNames.h).
template <typename Sink>
void Names(Sink& o, std::string_view key, const core::FlagSet& set, std::uint32_t value) {
    if constexpr (std::is_same_v<Sink, JsonWriter>) {
        o.Raw(key, FlagNamesJson(set, value));
    } else {
        o.Key(key).OpenArray();
        core::ForEachFlagName(set, value, [&](std::string_view name) { o.EightBitElement(name); });
        o.CloseArray();
    }
}

// The member `key`: a text made of ASCII letters, digits, underscores, dashes and colons (a
// format's name of a code, a time stamp), which the text writer quotes as it is.
template <typename Sink>
void PlainText(Sink& o, std::string_view key, std::string_view plain) {
    if constexpr (requires { o.Quoted(plain); })
        o.Key(key).Quoted(plain);
    else
        o.Text(key, plain);
}

// The member `key`: a code's name, or null for a code the format does not name.
template <typename Sink>
void MaybeName(Sink& o, std::string_view key, std::string_view name) {
    if (name.empty())
        o.Null(key);
    else
        PlainText(o, key, name);
}

// What the file header takes at most beside the names of the machine and of the flags: its keys
// and punctuation (216 bytes, the comma before it and the quotes of two texts included), 7
// numbers of 10 digits and the time stamp's 20 characters.
inline constexpr std::size_t kJsonFileHeaderFixed = 216 + 70 + 20;

template <typename Sink>
void FileHeader(Sink& o, const core::ImageHeaders& h) {
    if constexpr (std::is_same_v<Sink, JsonWriter>) {
        // Through one run.
        const auto machine = core::MachineConstantName(h.machine);
        const auto flags = FlagNamesJson(core::kFileCharacteristicNames, h.characteristics);
        const auto stamp = core::TimeStamp(h.timeDateStamp);
        auto run = o.StartRun(kJsonFileHeaderFixed + machine.size() + flags.size());
        run.Open().Number("machine", h.machine);
        if (machine.empty())
            run.Raw("machine_name", "null");
        else
            run.Quoted("machine_name", machine);
        run.Number("number_of_sections", h.numberOfSections)
            .Number("time_date_stamp", h.timeDateStamp)
            .Quoted("time_date_stamp_utc", stamp.View())
            .Number("pointer_to_symbol_table", h.pointerToSymbolTable)
            .Number("number_of_symbols", h.numberOfSymbols)
            .Number("size_of_optional_header", h.sizeOfOptionalHeader)
            .Number("characteristics", h.characteristics)
            .Raw("characteristics_names", flags)
            .Close()
            .Done();
        return;
    }
    o.Open().Number("machine", h.machine);
    MaybeName(o, "machine_name", core::MachineConstantName(h.machine));
    o.Number("number_of_sections", h.numberOfSections).Number("time_date_stamp", h.timeDateStamp);
    PlainText(o, "time_date_stamp_utc", core::TimeStamp(h.timeDateStamp).View());
    o.Number("pointer_to_symbol_table", h.pointerToSymbolTable)
        .Number("number_of_symbols", h.numberOfSymbols)
        .Number("size_of_optional_header", h.sizeOfOptionalHeader)
        .Number("characteristics", h.characteristics);
    Names(o, "characteristics_names", core::kFileCharacteristicNames, h.characteristics);
    o.Close();
}

// What the optional header takes at most beside the names of the subsystem and of the DLL
// flags: its keys and punctuation (708 bytes, the comma before it included), 25 numbers of 10
// digits and 5 quoted hex texts of 16 digits.
inline constexpr std::size_t kJsonOptionalHeaderFixed = 1069;

template <typename Sink>
void OptionalHeader(Sink& o, const core::ImageHeaders& h) {
    if constexpr (std::is_same_v<Sink, JsonWriter>) {
        // Through one run: some 30 values.
        const auto subsystem = core::SubsystemConstantName(h.subsystem);
        const auto flags = FlagNamesJson(core::kDllCharacteristicNames, h.dllCharacteristics);
        auto run = o.StartRun(kJsonOptionalHeaderFixed + subsystem.size() + flags.size());
        run.Open()
            .Number("magic", h.magic)
            .Number("major_linker_version", h.majorLinkerVersion)
            .Number("minor_linker_version", h.minorLinkerVersion)
            .Number("size_of_code", h.sizeOfCode)
            .Number("size_of_initialized_data", h.sizeOfInitializedData)
            .Number("size_of_uninitialized_data", h.sizeOfUninitializedData)
            .Number("address_of_entry_point", h.addressOfEntryPoint)
            .Number("base_of_code", h.baseOfCode);
        if (h.baseOfData) run.Number("base_of_data", *h.baseOfData);
        run.Hex("image_base", h.imageBase)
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
            .Number("subsystem", h.subsystem);
        if (subsystem.empty())
            run.Raw("subsystem_name", "null");
        else
            run.Quoted("subsystem_name", subsystem);
        run.Number("dll_characteristics", h.dllCharacteristics)
            .Raw("dll_characteristics_names", flags)
            .Hex("size_of_stack_reserve", h.sizeOfStackReserve)
            .Hex("size_of_stack_commit", h.sizeOfStackCommit)
            .Hex("size_of_heap_reserve", h.sizeOfHeapReserve)
            .Hex("size_of_heap_commit", h.sizeOfHeapCommit)
            .Number("loader_flags", h.loaderFlags)
            .Number("number_of_rva_and_sizes", h.numberOfRvaAndSizes)
            .Close()
            .Done();
        return;
    }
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
        .Number("subsystem", h.subsystem);
    MaybeName(o, "subsystem_name", core::SubsystemConstantName(h.subsystem));
    o.Number("dll_characteristics", h.dllCharacteristics);
    Names(o, "dll_characteristics_names", core::kDllCharacteristicNames, h.dllCharacteristics);
    o.Hex("size_of_stack_reserve", h.sizeOfStackReserve)
        .Hex("size_of_stack_commit", h.sizeOfStackCommit)
        .Hex("size_of_heap_reserve", h.sizeOfHeapReserve)
        .Hex("size_of_heap_commit", h.sizeOfHeapCommit)
        .Number("loader_flags", h.loaderFlags)
        .Number("number_of_rva_and_sizes", h.numberOfRvaAndSizes)
        .Close();
}

template <typename Sink>
void Directories(Sink& o, const core::ImageHeaders& h) {
    if constexpr (std::is_same_v<Sink, JsonWriter>) {
        // The 16 rows through one run, their names measured once, and with them the most the
        // rows take: a row's keys and punctuation (39 bytes, the comma before it included), its
        // name and two numbers of 10 digits.
        static const auto kNames = [] {
            std::array<std::string_view, core::kDataDirectoryCount> names;
            for (std::size_t i = 0; i < names.size(); ++i) names[i] = core::DataDirectoryName(i);
            return names;
        }();
        static const std::size_t kMost = [] {
            std::size_t most = 3;  // the comma before the array and its brackets
            for (const auto name : kNames) most += 39 + name.size() + 20;
            return most;
        }();
        auto run = o.StartRun(kMost);
        run.OpenArray();
        for (std::size_t i = 0; i < core::kDataDirectoryCount; ++i)
            run.Open()
                .Quoted("name", kNames[i])
                .Number("virtual_address", h.dataDirectories[i].virtualAddress)
                .Number("size", h.dataDirectories[i].size)
                .Close();
        run.CloseArray().Done();
        return;
    }
    o.OpenArray();
    for (std::size_t i = 0; i < core::kDataDirectoryCount; ++i) {
        o.Open();
        PlainText(o, "name", core::DataDirectoryName(i));
        o.Number("virtual_address", h.dataDirectories[i].virtualAddress)
            .Number("size", h.dataDirectories[i].size)
            .Close();
    }
    o.CloseArray();
}

// What a section's row takes at most beside its name and the names of its flags: the keys and
// the punctuation (134 bytes, the comma before it included) and five numbers of 10 digits.
inline constexpr std::size_t kJsonSectionRowFixed = 184;

template <typename Sink>
void Sections(Sink& o, const std::vector<core::SectionHeader>& sections, const core::EntropyReport* entropy) {
    o.OpenArray();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto& s = sections[i];
        if constexpr (std::is_same_v<Sink, JsonWriter>) {
            // The commonest row (an ASCII name, no entropy asked for) written through one run:
            // some 60 values a row, a few thousand a batch's second.
            if (!entropy && PlainAscii(s.name)) {
                const auto names = FlagNamesJson(core::kSectionFlagNames, s.characteristics);
                o.StartRun(kJsonSectionRowFixed + s.name.size() + names.size())
                    .Open()
                    .Quoted("name", s.name)
                    .Number("virtual_address", s.virtualAddress)
                    .Number("virtual_size", s.virtualSize)
                    .Number("pointer_to_raw_data", s.pointerToRawData)
                    .Number("size_of_raw_data", s.sizeOfRawData)
                    .Number("characteristics", s.characteristics)
                    .Raw("characteristics_names", names)
                    .Close()
                    .Done();
                continue;
            }
        }
        o.Open()
            .EightBitText("name", s.name)
            .Number("virtual_address", s.virtualAddress)
            .Number("virtual_size", s.virtualSize)
            .Number("pointer_to_raw_data", s.pointerToRawData)
            .Number("size_of_raw_data", s.sizeOfRawData)
            .Number("characteristics", s.characteristics);
        Names(o, "characteristics_names", core::kSectionFlagNames, s.characteristics);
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
void Overlay(Sink& o, const core::Overlay& overlay) {
    o.Open().Number("offset", overlay.range.offset).Number("size", overlay.range.size);
    if (overlay.archive == core::ArchiveKind::None)
        o.Null("archive");
    else
        o.Text("archive", core::ArchiveName(overlay.archive));
    if (overlay.certificateTable == core::Overlay::CertificateTable::None)
        o.Null("certificate_table");
    else
        o.Text("certificate_table", core::CertificateTablePlaceName(overlay.certificateTable));
    o.Close();
}

template <typename Sink>
void Entropy(Sink& o, const core::EntropyReport& entropy) {
    o.Open().Decimal("file", entropy.file).Bool("packed", entropy.packed);
    if (entropy.packed)
        o.Text("packed_reason", PackedReasonName(entropy.reason));
    else
        o.Null("packed_reason");
    sink::OrNull<sink::As::Number>(o, "packed_section", entropy.reasonSection);
    o.Close();
}

template <typename Sink>
void Deep(Sink& o, const DeepFinding& deep) {
    o.Open()
        .Text("scope", DeepScopeName(deep.scope))
        .Number("offset", deep.scanned.offset)
        .Number("size", deep.scanned.size);
    sink::GroupOrNull(o, "match", deep.match, [](Sink& s, const DeepFinding::Match& match) {
        s.Open().EightBitText("name", match.name).Number("line", match.line).Number("offset", match.offset).Close();
    });
    o.Close();
}

template <typename Sink>
void Detections(Sink& o, const std::vector<core::Detection>& detections) {
    o.OpenArray();
    for (const auto& d : detections) {
        o.Open().Text("kind", core::DetectionKindName(d.kind)).EightBitText("name", d.name);
        if (d.version.empty())
            o.Null("version");
        else
            o.EightBitText("version", d.version);
        sink::ArrayOf(o, "evidence", d.evidence, [&](const std::string& evidence) { o.EightBitElement(evidence); });
        o.Close();
    }
    o.CloseArray();
}

}  // namespace record_parts

// The record of one file (docs/json.md), as one object.
template <typename Sink>
void WriteJsonRecord(Sink& o, const FileReport& report) {
    namespace part = record_parts;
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
    WriteGroups(o, report, true);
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
    part::Detections(o.Key("detections"), a.detections);
    if (const auto maker = core::MakerText(a.detections); maker.empty())
        o.Null("maker");
    else
        o.EightBitText("maker", maker);
    o.Number("entry_point", h.addressOfEntryPoint);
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
    part::Sections(o.Key("sections"), image.sections, report.layout.entropy ? &*report.layout.entropy : nullptr);
    const auto& layout = report.layout;
    if (layout.overlayChecked)
        sink::GroupOrNull(o, "overlay", layout.overlay, [](Sink& s, const core::Overlay& v) { part::Overlay(s, v); });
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
    WriteGroups(o, report, false);
    o.Close();
}

}  // namespace record
