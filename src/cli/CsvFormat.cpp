#include <string>

#include "cli/Formats.h"
#include "record/Text.h"
#include "cli/RecordNames.h"
#include "core/bytes/HexText.h"
#include "core/directories/ImageDetails.h"
#include "core/format/FlagNames.h"

namespace cli {
namespace {

// The analysed PE image of a report, or none.
const core::PeImage* Pe(const FileReport& r) {
    return r.analysis.image && r.analysis.image->IsPe() ? &*r.analysis.image : nullptr;
}

// A column's value from the PE image's headers, empty for a file that is no PE image.
template <typename Get>
std::string FromPe(const FileReport& r, Get get) {
    const auto* image = Pe(r);
    return image ? get(*image) : std::string();
}

std::string YesNo(bool value) { return value ? "yes" : "no"; }

// A value of the version information's string tables, when it was read.
std::string VersionString(const FileReport& r, const char* key) {
    const auto& details = r.analysis.details;
    const auto* value = details && details->version ? details->version->Find(key) : nullptr;
    return value ? ValidUtf8(*value) : std::string();
}

// Several values in one field, a space between each.
std::string Joined(const std::vector<std::string>& values) {
    std::string text;
    for (const auto& value : values) text += (text.empty() ? "" : " ") + value;
    return text;
}

// The protections an image has, by the security group's keys: "aslr nx cfg gs".
std::string SecurityWords(const core::SecurityFeatures& s) {
    std::vector<std::string> words;
    const std::pair<bool, const char*> flags[] = {{s.dynamicBase && s.relocations, "aslr"},
                                                  {s.highEntropyVa, "high_entropy_va"},
                                                  {s.nx, "nx"},
                                                  {s.guardCf && s.cfgInstrumented, "cfg"},
                                                  {s.safeSeh.value_or(false), "safe_seh"},
                                                  {s.securityCookie, "gs"},
                                                  {s.cetCompatible, "cet_compatible"},
                                                  {s.forceIntegrity, "force_integrity"},
                                                  {s.appContainer, "app_container"},
                                                  {s.certificateTable, "signed"}};
    for (const auto& [present, word] : flags)
        if (present) words.push_back(word);
    return Joined(words);
}

struct Column {
    const char* name;
    std::string (*value)(const FileReport&);  // the field's text before quoting
};

// The columns in their order: the layout findings last, empty when they were not looked for.
constexpr Column kColumns[] = {
    {"file", [](const FileReport& r) { return ValidUtf8(r.file); }},
    {"outcome", [](const FileReport& r) { return std::string(OutcomeName(r.analysis.outcome)); }},
    {"format",
     [](const FileReport& r) {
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
     [](const FileReport& r) { return FromPe(r, [](const core::PeImage& i) { return core::LinkerInfo(i.headers); }); }},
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
    {"imphash",
     [](const FileReport& r) {
         return r.analysis.details && r.analysis.details->imports
                    ? r.analysis.details->imports->hash.value_or(std::string())
                    : std::string();
     }},
    {"company_name", [](const FileReport& r) { return VersionString(r, "CompanyName"); }},
    {"product_name", [](const FileReport& r) { return VersionString(r, "ProductName"); }},
    {"md5", [](const FileReport& r) { return r.hashes ? core::DigestHex(r.hashes->md5) : std::string(); }},
    {"sha1", [](const FileReport& r) { return r.hashes ? core::DigestHex(r.hashes->sha1) : std::string(); }},
    {"sha256", [](const FileReport& r) { return r.hashes ? core::DigestHex(r.hashes->sha256) : std::string(); }},
    {"signer",
     [](const FileReport& r) {
         return r.layout.signature && r.layout.signature->signer ? ValidUtf8(r.layout.signature->signer->subject)
                                                                 : std::string();
     }},
    {"signature_digest_matches",
     [](const FileReport& r) {
         return r.layout.signature && r.layout.signature->digestMatches ? YesNo(*r.layout.signature->digestMatches)
                                                                        : std::string();
     }},
    {"detections", [](const FileReport& r) { return Pe(r) ? DetectionsText(r.analysis.detections) : std::string(); }},
    {"machine_name",
     [](const FileReport& r) {
         return FromPe(r, [](const core::PeImage& i) { return core::MachineConstantName(i.headers.machine); });
     }},
    {"time_date_stamp_utc",
     [](const FileReport& r) {
         return FromPe(r, [](const core::PeImage& i) { return core::TimeStampText(i.headers.timeDateStamp); });
     }},
    {"dll_characteristics_names",
     [](const FileReport& r) {
         return FromPe(r, [](const core::PeImage& i) {
             return Joined(core::FlagNames(core::kDllCharacteristicNames, i.headers.dllCharacteristics));
         });
     }},
    {"security",
     [](const FileReport& r) {
         const auto& d = r.analysis.details;
         return d && d->security ? SecurityWords(*d->security) : std::string();
     }},
    {"writable_executable_sections",
     [](const FileReport& r) {
         return FromPe(r, [](const core::PeImage& i) {
             std::vector<std::string> names;
             for (const auto index : core::WritableExecutableSections(i))
                 names.push_back(EightBitToUtf8(i.sections[index].name));
             return Joined(names);
         });
     }},
    {"ssdeep", [](const FileReport& r) { return r.hashes ? r.hashes->ssdeep.value_or(std::string()) : std::string(); }},
    {"authenticode_sha256",
     [](const FileReport& r) {
         return r.hashes && r.hashes->authenticode ? core::DigestHex(r.hashes->authenticode->sha256) : std::string();
     }},
    {"signatures",
     [](const FileReport& r) {
         return r.layout.signatureChecked ? std::to_string(r.layout.signatures.size()) : std::string();
     }},
    {"all_digests_match",
     [](const FileReport& r) {
         if (r.layout.signatures.empty()) return std::string();
         bool all = true;
         for (const auto& one : r.layout.signatures) all = all && one.digestMatches == true;
         return YesNo(all);
     }},
    // Last, so that the columns before keep their places: the name's bytes when they are not
    // UTF-8, which the file column can only show with U+FFFD in their place.
    {"file_hex",
     [](const FileReport& r) {
         bool replaced = false;
         (void)ValidUtf8(r.file, &replaced);
         return replaced ? core::BytesHexText({reinterpret_cast<const std::uint8_t*>(r.file.data()), r.file.size()})
                         : std::string();
     }},
};

// A field as a spreadsheet or a terminal may safely take it: control characters (terminal
// escapes, line breaks) as visible "\xNN", and a text that a spreadsheet would take for a
// formula (starting with =, +, - or @) behind a quote mark.
std::string SafeField(const std::string& text) {
    auto safe = Printable(text);
    if (!safe.empty() && (safe[0] == '=' || safe[0] == '+' || safe[0] == '-' || safe[0] == '@')) safe.insert(0, "'");
    return CsvField(safe);
}

}  // namespace

std::string CsvHeader() {
    std::string header;
    for (const auto& column : kColumns) (header += header.empty() ? "" : ",") += column.name;
    return header;
}

std::string ToCsv(const FileReport& report) {
    std::string row;
    for (const auto& column : kColumns) {
        if (&column != kColumns) row += ',';
        row += SafeField(column.value(report));
    }
    return row;
}

}  // namespace cli
