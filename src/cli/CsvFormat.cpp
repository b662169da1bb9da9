/*
 * Turns the report on one file into a CSV row and builds the header row that goes with it. A
 * single constant table pairs each column name with a function that reads that field from a
 * report, and both output functions walk the table from start to end, so names and values stay
 * aligned. A field that does not apply comes out as empty text instead of being left out, so every
 * row has the same number of fields. The table's functions return plain text, and quoting happens
 * once per value when the row is joined.
 */
#include <string>

#include "cli/Formats.h"
#include "cli/Text.h"

namespace cli {
namespace {

// The analysed PE image of a report, or none.
const core::PeImage* Pe(const FileReport& r) {
    // The pointer refers to the image the report holds, not to a copy, so it must not be kept
    // longer than the report. An image that is present but not PE gives null too.
    return r.analysis.image && r.analysis.image->IsPe() ? &*r.analysis.image : nullptr;
}

// A column's value from the PE image's headers, empty for a file that is no PE image.
template <typename Get>
std::string FromPe(const FileReport& r, Get get) {
    const auto* image = Pe(r);
    // get runs only when there is an image, so it can read the headers without a check. Its result
    // must convert to std::string, the type of the other branch.
    return image ? get(*image) : std::string();
}

std::string YesNo(bool value) { return value ? "yes" : "no"; }

struct Column {
    // Written to the header as it stands, without CsvField, so a name must hold no comma, quote or
    // line break.
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    std::string (*value)(const FileReport&);  // the field's text before quoting
};

// The columns in their order: the layout findings last, empty when they were not looked for.
constexpr Column kColumns[] = {
    {"file", [](const FileReport& r) { return ValidUtf8(r.file); }},
    {"outcome", [](const FileReport& r) { return std::string(OutcomeName(r.analysis.outcome)); }},
    {"format",
     [](const FileReport& r) {
         // Tests the image itself and not Pe(), so an image of another format still gets its name
         // here while the PE columns stay empty.
         return r.analysis.image ? std::string(core::FormatName(r.analysis.image->format)) : std::string();
     }},
    {"entry_point",
     [](const FileReport& r) {
         return FromPe(r, [](const core::PeImage& i) { return HexText(i.headers.addressOfEntryPoint); });
     }},
    {"entry_section", [](const FileReport& r) { return FromPe(r, EntrySectionName); }},
    {"entry_file_offset",
     [](const FileReport& r) { return FromPe(r, [](const core::PeImage& i) { return HexText(i.entryFileOffset); }); }},
    {"first_bytes",
     [](const FileReport& r) { return Pe(r) ? core::BytesHexText(r.analysis.firstBytes) : std::string(); }},
    {"linker_version",
     [](const FileReport& r) {
         return FromPe(r, [](const core::PeImage& i) {
             return core::LinkerVersionText(i.headers.majorLinkerVersion, i.headers.minorLinkerVersion);
         });
     }},
    {"subsystem",
     [](const FileReport& r) {
         return FromPe(r, [](const core::PeImage& i) { return std::to_string(i.headers.subsystem); });
     }},
    {"subsystem_name",
     [](const FileReport& r) {
         return FromPe(r, [](const core::PeImage& i) { return core::SubsystemName(i.headers.subsystem); });
     }},
    {"identification",
     [](const FileReport& r) {
         // Needs both a PE image and an identification; if either is missing the field is empty.
         return Pe(r) && r.analysis.identification ? EightBitToUtf8(*r.analysis.identification) : std::string();
     }},
    {"number_of_sections",
     [](const FileReport& r) {
         return FromPe(r, [](const core::PeImage& i) { return std::to_string(i.headers.numberOfSections); });
     }},
    {"image_base",
     [](const FileReport& r) {
         return FromPe(r, [](const core::PeImage& i) { return HexText(i.headers.imageBase); });
     }},
    {"size_of_image",
     [](const FileReport& r) {
         return FromPe(r, [](const core::PeImage& i) { return HexText(i.headers.sizeOfImage); });
     }},
    {"time_date_stamp",
     [](const FileReport& r) {
         // The raw header number in decimal, not a formatted date.
         return FromPe(r, [](const core::PeImage& i) { return std::to_string(i.headers.timeDateStamp); });
     }},
    {"error",
     [](const FileReport& r) {
         return r.analysis.outcome == core::Outcome::Error ? ValidUtf8(r.analysis.error) : std::string();
     }},
    {"overlay_offset",
     [](const FileReport& r) { return r.layout.overlay ? HexText(r.layout.overlay->range.offset) : std::string(); }},
    {"overlay_size",
     [](const FileReport& r) {
         // Decimal, unlike size_of_image, which goes through HexText.
         return r.layout.overlay ? std::to_string(r.layout.overlay->range.size) : std::string();
     }},
    {"overlay_archive",
     [](const FileReport& r) {
         return r.layout.overlay ? std::string(core::ArchiveName(r.layout.overlay->archive)) : std::string();
     }},
    {"file_entropy",
     [](const FileReport& r) { return r.layout.entropy ? EntropyText(r.layout.entropy->file) : std::string(); }},
    {"packed", [](const FileReport& r) { return r.layout.entropy ? YesNo(r.layout.entropy->packed) : std::string(); }},
    {"packed_reason",
     [](const FileReport& r) {
         return r.layout.entropy ? std::string(PackedReasonName(r.layout.entropy->reason)) : std::string();
     }},
    {"loader_entry_file_offset",
     [](const FileReport& r) {
         return r.layout.loaderEntry ? HexText(r.layout.loaderEntry->fileOffset) : std::string();
     }},
    {"loader_offset_differs",
     [](const FileReport& r) { return r.layout.loaderEntry ? YesNo(r.layout.loaderEntry->differs) : std::string(); }},
    {"deep_scope",
     [](const FileReport& r) {
         // Filled whenever deep results exist, while the three columns after it also need a match.
         // A scope with an empty deep_name therefore means that nothing matched.
         return r.layout.deep ? std::string(DeepScopeName(r.layout.deep->scope)) : std::string();
     }},
    {"deep_name",
     [](const FileReport& r) {
         return r.layout.deep && r.layout.deep->match ? EightBitToUtf8(r.layout.deep->match->name) : std::string();
     }},
    {"deep_line",
     [](const FileReport& r) {
         return r.layout.deep && r.layout.deep->match ? std::to_string(r.layout.deep->match->line) : std::string();
     }},
    {"deep_offset",
     [](const FileReport& r) {
         return r.layout.deep && r.layout.deep->match ? HexText(r.layout.deep->match->offset) : std::string();
     }},
};

}  // namespace

std::string CsvHeader() {
    std::string header;
    // No column name is empty, so the header is empty only before the first one. The text grows
    // from "file" to "file,outcome" with no comma at either end.
    for (const auto& column : kColumns) (header += header.empty() ? "" : ",") += column.name;
    return header;
}

std::string ToCsv(const FileReport& report) {
    std::string row;
    for (const auto& column : kColumns) {
        // The position decides here, not whether the row is empty, because a first field without
        // text must still be followed by a comma. The loop variable has to stay a reference: the
        // address of a copy would never equal the start of the table.
        if (&column != kColumns) row += ',';
        row += CsvField(column.value(report));
    }
    // Neither the row nor the header carries a line end, so the caller has to add it.
    return row;
}

}  // namespace cli
