#include "CliOutput.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "Text.h"

namespace cli {
namespace {

struct FieldName {
    core::ResultField field;
    const char* key;
    const char* label;
};
constexpr FieldName kFields[] = {
    {core::ResultField::Entrypoint, "entrypoint", "Entrypoint"},
    {core::ResultField::EpSection, "ep_section", "EP Section"},
    {core::ResultField::FileOffset, "file_offset", "File Offset"},
    {core::ResultField::FirstBytes, "first_bytes", "First Bytes"},
    {core::ResultField::LinkerInfo, "linker_info", "Linker Info"},
    {core::ResultField::Subsystem, "subsystem", "Subsystem"},
    {core::ResultField::Information, "information", "Information"},
};

const char* OutcomeName(core::Outcome outcome) {
    switch (outcome) {
    case core::Outcome::Analysed: return "analysed";
    case core::Outcome::NotPe: return "not_pe";
    case core::Outcome::Error: break;
    }
    return "error";
}

// "0x" and 8 hex digits, 16 when the value needs them.
std::string Hex(std::uint64_t value) {
    const int digits = value >> 32 ? 16 : 8;
    std::string text(2 + static_cast<std::size_t>(digits), '0');
    text[1] = 'x';
    for (int i = 0; i < digits; ++i) text[static_cast<std::size_t>(2 + i)] = "0123456789ABCDEF"[value >> 4 * (digits - 1 - i) & 0xF];
    return text;
}

// Printable ASCII without quotes or backslashes: valid UTF-8 that JSON takes as it is.
bool PlainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

// Builds one JSON object, keys in the order they are added. A record holds some 200 values,
// and a batch writes one per file: values are appended in place, not built as texts first.
class JsonObject {
public:
    // `room`: the bytes the object is expected to take, so that it grows once or never.
    explicit JsonObject(std::size_t room = 256) {
        json_.reserve(room);
        json_ += '{';
    }
    JsonObject& Number(std::string_view key, std::uint64_t value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        return Member(key, {digits, static_cast<std::size_t>(end - digits)}, false);
    }
    JsonObject& Text(std::string_view key, std::string_view utf8) {
        if (!PlainAscii(utf8)) return Raw(key, JsonString(utf8));
        return Member(key, utf8, true);
    }
    JsonObject& Null(std::string_view key) { return Raw(key, "null"); }
    JsonObject& Raw(std::string_view key, std::string_view json) { return Member(key, json, false); }
    // Ends the object and hands its text over.
    std::string Close() {
        json_ += '}';
        return std::move(json_);
    }

private:
    // The separator, the quoted key, the colon and the value (quoted or not) in one append
    // when they are short, as nearly all are.
    JsonObject& Member(std::string_view key, std::string_view value, bool quoted) {
        const char* separator = json_.size() > 1 ? ",\"" : "\"";
        char text[128];
        if (key.size() + value.size() + 6 > sizeof text) {
            json_ += separator;
            json_ += key;
            json_ += "\":";
            if (quoted) json_ += '"';
            json_ += value;
            if (quoted) json_ += '"';
            return *this;
        }
        std::size_t at = 0;
        if (json_.size() > 1) text[at++] = ',';
        text[at++] = '"';
        at += key.copy(text + at, key.size());
        text[at++] = '"';
        text[at++] = ':';
        if (quoted) text[at++] = '"';
        at += value.copy(text + at, value.size());
        if (quoted) text[at++] = '"';
        json_.append(text, at);
        return *this;
    }

    std::string json_;
};

std::string FileHeaderJson(const core::ImageHeaders& h) {
    return JsonObject()
        .Number("machine", h.machine)
        .Number("number_of_sections", h.numberOfSections)
        .Number("time_date_stamp", h.timeDateStamp)
        .Number("pointer_to_symbol_table", h.pointerToSymbolTable)
        .Number("number_of_symbols", h.numberOfSymbols)
        .Number("size_of_optional_header", h.sizeOfOptionalHeader)
        .Number("characteristics", h.characteristics)
        .Close();
}

std::string OptionalHeaderJson(const core::ImageHeaders& h) {
    JsonObject o;
    o.Number("magic", h.magic)
        .Number("major_linker_version", h.majorLinkerVersion)
        .Number("minor_linker_version", h.minorLinkerVersion)
        .Number("size_of_code", h.sizeOfCode)
        .Number("size_of_initialized_data", h.sizeOfInitializedData)
        .Number("size_of_uninitialized_data", h.sizeOfUninitializedData)
        .Number("address_of_entry_point", h.addressOfEntryPoint)
        .Number("base_of_code", h.baseOfCode);
    if (h.baseOfData) o.Number("base_of_data", *h.baseOfData);
    return o.Text("image_base", Hex(h.imageBase))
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
        .Text("size_of_stack_reserve", Hex(h.sizeOfStackReserve))
        .Text("size_of_stack_commit", Hex(h.sizeOfStackCommit))
        .Text("size_of_heap_reserve", Hex(h.sizeOfHeapReserve))
        .Text("size_of_heap_commit", Hex(h.sizeOfHeapCommit))
        .Number("loader_flags", h.loaderFlags)
        .Number("number_of_rva_and_sizes", h.numberOfRvaAndSizes)
        .Close();
}

std::string DirectoriesJson(const core::ImageHeaders& h) {
    std::string json = "[";
    for (std::size_t i = 0; i < core::kDataDirectoryCount; ++i) {
        if (i) json += ",";
        json += JsonObject()
                    .Text("name", core::DataDirectoryName(i))
                    .Number("virtual_address", h.dataDirectories[i].virtualAddress)
                    .Number("size", h.dataDirectories[i].size)
                    .Close();
    }
    return json + "]";
}

// Entropy in bits per byte, to four decimals: enough to tell 7.0 from 7.0001.
std::string Entropy(double value) {
    char text[16];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

std::string SectionsJson(const std::vector<core::SectionHeader>& sections, const core::EntropyReport* entropy) {
    std::string json = "[";
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto& s = sections[i];
        if (i) json += ",";
        JsonObject o;
        o.Text("name", EightBitToUtf8(s.name))
            .Number("virtual_address", s.virtualAddress)
            .Number("virtual_size", s.virtualSize)
            .Number("pointer_to_raw_data", s.pointerToRawData)
            .Number("size_of_raw_data", s.sizeOfRawData)
            .Number("characteristics", s.characteristics);
        if (entropy && i < entropy->sections.size()) {
            const auto& measured = entropy->sections[i];
            if (measured) o.Raw("entropy", Entropy(*measured));
            else o.Null("entropy");
        }
        json += o.Close();
    }
    return json + "]";
}

std::string OverlayJson(const std::optional<core::Overlay>& overlay) {
    if (!overlay) return "null";
    JsonObject o;
    o.Number("offset", overlay->range.offset).Number("size", overlay->range.size);
    if (overlay->archive == core::ArchiveKind::None) o.Null("archive");
    else o.Text("archive", core::ArchiveName(overlay->archive));
    return o.Close();
}

std::string EntropyJson(const core::EntropyReport& entropy) {
    JsonObject o;
    o.Raw("file", Entropy(entropy.file)).Raw("packed", entropy.packed ? "true" : "false");
    if (entropy.packed) o.Text("packed_reason", PackedReasonName(entropy.reason));
    else o.Null("packed_reason");
    if (entropy.reasonSection) o.Number("packed_section", *entropy.reasonSection);
    else o.Null("packed_section");
    return o.Close();
}

std::string DeepJson(const DeepFinding& deep) {
    JsonObject o;
    o.Text("scope", DeepScopeName(deep.scope)).Number("offset", deep.scanned.offset).Number("size", deep.scanned.size);
    if (!deep.match) return o.Null("match").Close();
    return o
        .Raw("match", JsonObject()
                          .Text("name", EightBitToUtf8(deep.match->name))
                          .Number("line", deep.match->line)
                          .Number("offset", deep.match->offset)
                          .Close())
        .Close();
}

std::string EntrySectionName(const core::PeImage& image) {
    return image.entrySection ? EightBitToUtf8(image.sections[*image.entrySection].name) : std::string();
}

std::string Padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// A line of the readable form: label, padding, value; never a trailing blank.
std::string Line(const std::string& indent, const std::string& label, const std::string& value) {
    if (value.empty()) return indent + label + "\n";
    return indent + Padded(label, 14) + value + "\n";
}

std::string NotPeText(const core::Analysis& analysis) {
    if (analysis.fileSize == 0) return "not a PE image (empty)";
    if (analysis.image) return "not a PE image (MZ without a PE signature)";
    return "not a PE image";
}

// The findings beyond the entry point, a line each.
std::string LayoutText(const core::PeImage& image, const LayoutFindings& layout) {
    std::string text;
    if (!layout.overlayChecked) {
    } else if (layout.overlay) {
        const auto& overlay = *layout.overlay;
        std::string value = Hex(overlay.range.offset) + ", " + std::to_string(overlay.range.size) + " bytes";
        if (overlay.archive != core::ArchiveKind::None) value += std::string(", ") + core::ArchiveName(overlay.archive);
        text += Line("  ", "Overlay:", value);
    } else {
        text += Line("  ", "Overlay:", "none");
    }
    if (layout.entropy) {
        const auto& entropy = *layout.entropy;
        std::string value = Entropy(entropy.file) + " in the file; ";
        const auto named = [&](std::size_t k) {
            const auto& name = image.sections[k].name;
            return "section " + std::to_string(k) + (name.empty() ? "" : " (" + Printable(EightBitToUtf8(name)) + ")");
        };
        switch (entropy.reason) {
        case core::PackedReason::None: value += "not packed"; break;
        case core::PackedReason::HighEntropySection:
            value += "packed: " + named(*entropy.reasonSection) + " at " + Entropy(*entropy.sections[*entropy.reasonSection]);
            break;
        case core::PackedReason::EntryInEmptySection:
            value += "packed: the entry point lies in " + named(*entropy.reasonSection) + ", which has no raw data";
            break;
        case core::PackedReason::EntryNotExecutable:
            value += "packed: the entry point lies in " + named(*entropy.reasonSection) + ", not marked executable";
            break;
        case core::PackedReason::EntryInWritableSection:
            value += "packed: the entry point lies in " + named(*entropy.reasonSection) + ", marked writable";
            break;
        }
        text += Line("  ", "Entropy:", value);
    }
    if (layout.loaderShown) {
        std::string value = "none (no section holds the entry point)";
        if (layout.loaderEntry) {
            value = core::HexDwordText(layout.loaderEntry->fileOffset);
            value += layout.loaderEntry->differs ? " (differs from the File Offset " +
                                                       core::HexDwordText(image.entryFileOffset) + ")"
                                                 : " (as the File Offset)";
        }
        text += Line("  ", "Loader EP:", value);
    }
    if (layout.deep) {
        const auto& deep = *layout.deep;
        std::string value;
        if (deep.match) {
            value = Printable(EightBitToUtf8(deep.match->name)) + " at " + Hex(deep.match->offset) + " (line " +
                    std::to_string(deep.match->line) + ")";
        } else if (deep.scanned.size == 0) {
            value = "nothing to scan";
        } else {
            value = "nothing found";
        }
        value += deep.scope == DeepScope::File ? " in the file" : " in the entry point's section";
        text += Line("  ", "Deep Scan:", value);
    }
    return text;
}

}  // namespace

const char* PackedReasonName(core::PackedReason reason) {
    switch (reason) {
    case core::PackedReason::HighEntropySection: return "high_entropy_section";
    case core::PackedReason::EntryInEmptySection: return "entry_in_empty_section";
    case core::PackedReason::EntryNotExecutable: return "entry_not_executable";
    case core::PackedReason::EntryInWritableSection: return "entry_in_writable_section";
    case core::PackedReason::None: break;
    }
    return "";
}

const char* DeepScopeName(DeepScope scope) {
    switch (scope) {
    case DeepScope::Section: return "section";
    case DeepScope::File: return "file";
    case DeepScope::None: break;
    }
    return "";
}

std::string ToJson(const FileReport& report) {
    const auto& a = report.analysis;
    JsonObject o(8192);  // an image's record is some 4 KB, a few more with many sections
    o.Number("schema", kJsonSchemaVersion);
    bool replaced = false;
    o.Text("file", ValidUtf8(report.file, &replaced));
    if (replaced) o.Text("file_hex", core::BytesHexText({reinterpret_cast<const std::uint8_t*>(report.file.data()),
                                                          report.file.size()}));
    o.Text("outcome", OutcomeName(a.outcome));
    if (a.outcome == core::Outcome::Error) return o.Text("error", a.error).Close();
    o.Number("file_size", a.fileSize);
    if (!a.image) return o.Close();
    const auto& image = *a.image;
    o.Text("format", core::FormatName(image.format)).Number("nt_headers_offset", image.ntHeadersOffset);
    if (!image.IsPe()) return o.Close();

    const auto& h = image.headers;
    if (a.identification) o.Text("identification", EightBitToUtf8(*a.identification));
    o.Number("entry_point", h.addressOfEntryPoint);
    if (image.entrySection) {
        o.Text("entry_section", EntrySectionName(image)).Number("entry_section_index", *image.entrySection);
    } else {
        o.Null("entry_section").Null("entry_section_index");
    }
    o.Number("entry_file_offset", image.entryFileOffset)
        .Text("first_bytes", core::BytesHexText(a.firstBytes))
        .Text("linker_version", std::to_string(h.majorLinkerVersion) + "." + std::to_string(h.minorLinkerVersion))
        .Number("subsystem", h.subsystem)
        .Text("subsystem_name", core::SubsystemName(h.subsystem))
        .Raw("file_header", FileHeaderJson(h))
        .Raw("optional_header", OptionalHeaderJson(h))
        .Raw("data_directories", DirectoriesJson(h))
        .Raw("sections", SectionsJson(image.sections, report.layout.entropy ? &*report.layout.entropy : nullptr))
;
    const auto& layout = report.layout;
    if (layout.overlayChecked) o.Raw("overlay", OverlayJson(layout.overlay));
    if (layout.entropy) o.Raw("entropy", EntropyJson(*layout.entropy));
    if (layout.loaderShown) {
        if (layout.loaderEntry) {
            o.Number("loader_entry_file_offset", layout.loaderEntry->fileOffset)
                .Raw("loader_offset_differs", layout.loaderEntry->differs ? "true" : "false");
        } else {
            o.Null("loader_entry_file_offset").Null("loader_offset_differs");
        }
    }
    if (layout.deep) o.Raw("deep", DeepJson(*layout.deep));
    return o.Close();
}

std::string ToJsonTexts(const FileReport& report) {
    JsonObject o;
    o.Text("file", report.file);
    const WindowTexts none;
    const auto& texts = report.texts ? *report.texts : none;
    for (const auto& f : kFields) {
        if (const auto found = texts.fields.find(f.field); found != texts.fields.end())
            o.Text(f.key, EightBitToUtf8(found->second));
    }
    if (texts.sectionsLabel) o.Text("sections_label", *texts.sectionsLabel);
    if (texts.sections) {
        std::string rows = "[";
        for (std::size_t i = 0; i < texts.sections->size(); ++i) {
            rows += i ? ",[" : "[";
            const auto& row = (*texts.sections)[i];
            for (std::size_t j = 0; j < row.size(); ++j) rows += (j ? "," : "") + JsonString(EightBitToUtf8(row[j]));
            rows += "]";
        }
        o.Raw("sections", rows + "]");
    }
    if (texts.details) {
        JsonObject details;
        for (const auto& value : *texts.details) details.Text(value.label.c_str(), value.text);
        o.Raw("details", details.Close());
    }
    if (report.analysis.outcome == core::Outcome::Error) {
        o.Text("error", report.analysis.error);
    } else if (texts.error) {
        o.Text("error", *texts.error);
    }
    return o.Close();
}

std::string ToText(const FileReport& report, bool details) {
    const auto& a = report.analysis;
    std::string text = Printable(report.file) + "\n";
    if (a.outcome == core::Outcome::Error) return text + Line("  ", "Error:", Printable(a.error));
    if (a.outcome == core::Outcome::NotPe) return text + "  " + NotPeText(a) + "\n";

    const auto& image = *a.image;
    const auto& h = image.headers;
    text += Line("  ", "Entrypoint:", core::HexDwordText(h.addressOfEntryPoint));
    text += Line("  ", "EP Section:", Printable(EntrySectionName(image)));
    text += Line("  ", "File Offset:", core::HexDwordText(image.entryFileOffset));
    text += Line("  ", "First Bytes:", core::BytesHexText(a.firstBytes));
    text += Line("  ", "Linker Info:", std::to_string(h.majorLinkerVersion) + "." + std::to_string(h.minorLinkerVersion));
    text += Line("  ", "Subsystem:", core::SubsystemName(h.subsystem));
    if (a.identification) text += Line("  ", "Information:", Printable(EightBitToUtf8(*a.identification)));
    text += Line("  ", "Format:", core::FormatName(image.format));
    text += Line("  ", "Sections:", std::to_string(h.numberOfSections));
    const auto* entropy = report.layout.entropy ? &*report.layout.entropy : nullptr;
    if (!image.sections.empty()) {
        text += entropy ? "    Name      V. Offset V. Size   R. Offset R. Size   Flags     Entropy\n"
                        : "    Name      V. Offset V. Size   R. Offset R. Size   Flags\n";
        for (std::size_t k = 0; k < image.sections.size(); ++k) {
            const auto& s = image.sections[k];
            text += "    " + Padded(Printable(EightBitToUtf8(s.name)), 10);
            for (const auto value : {s.virtualAddress, s.virtualSize, s.pointerToRawData, s.sizeOfRawData})
                text += Padded(core::HexDwordText(value), 10);
            text += core::HexDwordText(s.characteristics);
            if (entropy && k < entropy->sections.size() && entropy->sections[k])
                text += "  " + Entropy(*entropy->sections[k]);
            text += "\n";
        }
    }
    text += LayoutText(image, report.layout);
    if (details) {
        text += "  PE Details:\n";
        for (const auto& value : core::DetailValues(image.ntHeaders, nullptr))
            text += Line("    ", value.label + ":", value.text);
    }
    return text;
}

std::string ToBrief(const FileReport& report) {
    const auto& a = report.analysis;
    std::string what;
    switch (a.outcome) {
    case core::Outcome::Error: what = "error: " + a.error; break;
    case core::Outcome::NotPe: what = NotPeText(a); break;
    case core::Outcome::Analysed:
        what = a.identification ? EightBitToUtf8(*a.identification) : std::string(core::FormatName(a.image->format));
        break;
    }
    return Printable(report.file) + ": " + Printable(what);
}

std::string CsvHeader() {
    return "file,outcome,format,entry_point,entry_section,entry_file_offset,first_bytes,linker_version,subsystem,"
           "subsystem_name,identification,number_of_sections,image_base,size_of_image,time_date_stamp,error,"
           "overlay_offset,overlay_size,overlay_archive,file_entropy,packed,packed_reason,loader_entry_file_offset,"
           "loader_offset_differs,deep_scope,deep_name,deep_line,deep_offset";
}

std::string ToCsv(const FileReport& report) {
    const auto& a = report.analysis;
    std::vector<std::string> f(28);
    f[0] = ValidUtf8(report.file);
    f[1] = OutcomeName(a.outcome);
    if (a.image) f[2] = core::FormatName(a.image->format);
    if (a.image && a.image->IsPe()) {
        const auto& image = *a.image;
        const auto& h = image.headers;
        f[3] = Hex(h.addressOfEntryPoint);
        f[4] = EntrySectionName(image);
        f[5] = Hex(image.entryFileOffset);
        f[6] = core::BytesHexText(a.firstBytes);
        f[7] = std::to_string(h.majorLinkerVersion) + "." + std::to_string(h.minorLinkerVersion);
        f[8] = std::to_string(h.subsystem);
        f[9] = core::SubsystemName(h.subsystem);
        if (a.identification) f[10] = EightBitToUtf8(*a.identification);
        f[11] = std::to_string(h.numberOfSections);
        f[12] = Hex(h.imageBase);
        f[13] = Hex(h.sizeOfImage);
        f[14] = std::to_string(h.timeDateStamp);
    }
    if (a.outcome == core::Outcome::Error) f[15] = ValidUtf8(a.error);
    const auto& layout = report.layout;
    if (layout.overlay) {
        f[16] = Hex(layout.overlay->range.offset);
        f[17] = std::to_string(layout.overlay->range.size);
        f[18] = core::ArchiveName(layout.overlay->archive);
    }
    if (layout.entropy) {
        f[19] = Entropy(layout.entropy->file);
        f[20] = layout.entropy->packed ? "yes" : "no";
        f[21] = PackedReasonName(layout.entropy->reason);
    }
    if (layout.loaderEntry) {
        f[22] = Hex(layout.loaderEntry->fileOffset);
        f[23] = layout.loaderEntry->differs ? "yes" : "no";
    }
    if (layout.deep) {
        f[24] = DeepScopeName(layout.deep->scope);
        if (layout.deep->match) {
            f[25] = EightBitToUtf8(layout.deep->match->name);
            f[26] = std::to_string(layout.deep->match->line);
            f[27] = Hex(layout.deep->match->offset);
        }
    }
    std::string row;
    for (std::size_t i = 0; i < f.size(); ++i) row += (i ? "," : "") + CsvField(f[i]);
    return row;
}

std::string Format(const FileReport& report, OutputFormat format, bool details) {
    switch (format) {
    case OutputFormat::Text:
        // Errors are told on the error stream; the readable form shows what was found.
        return report.analysis.outcome == core::Outcome::Error ? std::string() : ToText(report, details);
    case OutputFormat::Json: return ToJson(report) + "\n";
    case OutputFormat::JsonTexts: return ToJsonTexts(report) + "\n";
    case OutputFormat::Brief: return ToBrief(report) + "\n";
    case OutputFormat::Csv: return ToCsv(report) + "\r\n";
    }
    return {};
}

}  // namespace cli
