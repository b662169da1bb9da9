/*
 * Turns one file's report into a CSV row and supplies the matching header line. Both walk the same
 * column table in the same order, so names and values stay aligned. For a row, each column's
 * function reads the report and gives a Field, the Field is turned into text in the requested
 * form, and that text is escaped and quoted before it is appended. A finding the report does not
 * hold becomes an empty field, so a row keeps its full number of columns. Neither the header nor a
 * row ends in a line break; the caller has to add it.
 */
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
    // The pointer leads into the report itself, so it holds only while that report lives and its
    // image is not replaced. Presence is tested before IsPe() because an empty optional must not
    // be dereferenced.
    return r.analysis.image && r.analysis.image->IsPe() ? &*r.analysis.image : nullptr;
}

// A column's value before it is written. A text is written alike in both forms; a number the
// windows show in hex and a flag are written as the windows show them ("0x00401000", "yes") in
// the readable form, and as a reader parses them ("4198400", "true") in the typed form.
class Field {
public:
    // A default Field is an empty text and is written as nothing in both forms, which is how a
    // missing value differs from a zero or a "no".
    Field() = default;
    // Being implicit, this lets the column functions return a plain string, and lets them pair
    // Field::Hex or Field::Flag with an empty std::string in one conditional expression. A bare
    // character pointer would need two conversions on return, so such values are wrapped in
    // std::string first.
    Field(std::string text) : text_(std::move(text)) {}  // NOLINT: a text is a field as it stands
    static Field Hex(std::uint64_t value) { return Field(Kind::Hex, value); }
    static Field Flag(bool value) { return Field(Kind::Flag, value ? 1 : 0); }

    // The form is chosen here and not when the Field is built, so the column functions need not
    // know which form is wanted. Flag(false) gives "no" or "false", never an empty text.
    std::string Text(CsvForm form) const {
        const bool typed = form == CsvForm::Typed;
        switch (kind_) {
        case Kind::Text: return text_;
        case Kind::Hex: return typed ? std::to_string(number_) : HexText(number_);
        case Kind::Flag: return number_ ? (typed ? "true" : "yes") : (typed ? "false" : "no");
        }
        // The switch covers all three kinds; this return gives the function a result on the path
        // after it.
        return text_;
    }

private:
    enum class Kind { Text, Hex, Flag };
    Field(Kind kind, std::uint64_t number) : kind_(kind), number_(number) {}
    // Decides which of the two members below counts: text_ for Text, number_ for Hex and Flag. A
    // flag is held as 0 or 1.
    Kind kind_ = Kind::Text;
    std::uint64_t number_ = 0;
    std::string text_;
};

// A column's value from the PE image's headers, empty for a file that is no PE image.
template <typename Get>
Field FromPe(const FileReport& r, Get get) {
    const auto* image = Pe(r);
    // The explicit Field(...) accepts getters that return a string as well as those that return a
    // finished Field such as Field::Hex. The getter is not called without a PE image, so it may
    // use its argument unchecked.
    return image ? Field(get(*image)) : Field();
}

// A value of the version information's string tables, when it was read.
std::string VersionString(const FileReport& r, const char* key) {
    const auto& details = r.analysis.details;
    // Details, version information and the key may each be missing, and all three cases end in the
    // same empty text. The order of the tests keeps an empty optional from being dereferenced.
    const auto* value = details && details->version ? details->version->Find(key) : nullptr;
    return value ? ValidUtf8(*value) : std::string();
}

// Several values in one field, a space between each.
std::string Joined(const std::vector<std::string>& values) {
    std::string text;
    // The space depends on the text so far, not on the position: "nx" and "gs" give "nx gs", and
    // an empty list gives an empty text.
    for (const auto& value : values) text += (text.empty() ? "" : " ") + value;
    return text;
}

// The protections an image has, by the security group's keys: "aslr nx cfg gs".
std::string SecurityWords(const core::SecurityFeatures& s) {
    std::vector<std::string> words;
    // The order here is the order of the words in the output. Two words need a pair of facts:
    // "aslr" also needs relocations, and "cfg" also needs instrumented code. So dynamicBase
    // without relocations gives no "aslr". An unset safeSeh is left out just as false is. "signed"
    // tells only that a certificate table is there; the digest results have their own columns.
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

// Name and function stand in one entry, so adding or moving a column changes header and rows
// together. The value is a plain function pointer, so its lambda must capture nothing and take all
// it needs from the report.
struct Column {
    const char* name;
    Field (*value)(const FileReport&);  // the field before it is written and quoted
};

// The columns in their order: the layout findings last, empty when they were not looked for.
constexpr Column kColumns[] = {
    {"file", [](const FileReport& r) -> Field { return ValidUtf8(r.file); }},
    {"outcome", [](const FileReport& r) -> Field { return std::string(OutcomeName(r.analysis.outcome)); }},
    {"format",
     [](const FileReport& r) -> Field {
         // Tests for any image and not for a PE one, so another recognised format still shows its
         // name while the PE header columns stay empty.
         return r.analysis.image ? std::string(core::FormatName(r.analysis.image->format)) : std::string();
     }},
    {"entry_point",
     [](const FileReport& r) -> Field {
         return FromPe(r, [](const core::PeImage& i) { return Field::Hex(i.headers.addressOfEntryPoint); });
     }},
    {"entry_section", [](const FileReport& r) -> Field { return FromPe(r, EntrySectionName); }},
    {"entry_file_offset",
     [](const FileReport& r) -> Field {
         return FromPe(r, [](const core::PeImage& i) { return Field::Hex(i.entryFileOffset); });
     }},
    {"first_bytes",
     [](const FileReport& r) -> Field { return Pe(r) ? core::BytesHexText(r.analysis.firstBytes) : std::string(); }},
    {"linker_version",
     [](const FileReport& r) -> Field {
         return FromPe(r, [](const core::PeImage& i) { return core::LinkerInfo(i.headers); });
     }},
    {"subsystem",
     [](const FileReport& r) -> Field {
         // Passed on as decimal text and not as Hex, so both forms write the same digits.
         return FromPe(r, [](const core::PeImage& i) { return std::to_string(i.headers.subsystem); });
     }},
    {"subsystem_name",
     [](const FileReport& r) -> Field {
         return FromPe(r, [](const core::PeImage& i) { return core::SubsystemName(i.headers.subsystem); });
     }},
    {"identification",
     [](const FileReport& r) -> Field {
         return Pe(r) && r.analysis.identification ? EightBitToUtf8(*r.analysis.identification) : std::string();
     }},
    {"number_of_sections",
     [](const FileReport& r) -> Field {
         return FromPe(r, [](const core::PeImage& i) { return std::to_string(i.headers.numberOfSections); });
     }},
    {"image_base",
     [](const FileReport& r) -> Field {
         return FromPe(r, [](const core::PeImage& i) { return Field::Hex(i.headers.imageBase); });
     }},
    {"size_of_image",
     [](const FileReport& r) -> Field {
         return FromPe(r, [](const core::PeImage& i) { return Field::Hex(i.headers.sizeOfImage); });
     }},
    {"time_date_stamp",
     [](const FileReport& r) -> Field {
         return FromPe(r, [](const core::PeImage& i) { return std::to_string(i.headers.timeDateStamp); });
     }},
    {"error",
     [](const FileReport& r) -> Field {
         // The error text is tied to the outcome: with any other outcome the field stays empty,
         // whatever the error member holds.
         return r.analysis.outcome == core::Outcome::Error ? ValidUtf8(r.analysis.error) : std::string();
     }},
    {"overlay_offset",
     [](const FileReport& r) -> Field {
         return r.layout.overlay ? Field::Hex(r.layout.overlay->range.offset) : std::string();
     }},
    {"overlay_size",
     [](const FileReport& r) -> Field {
         return r.layout.overlay ? std::to_string(r.layout.overlay->range.size) : std::string();
     }},
    {"overlay_archive",
     [](const FileReport& r) -> Field {
         return r.layout.overlay ? std::string(core::ArchiveName(r.layout.overlay->archive)) : std::string();
     }},
    {"file_entropy",
     [](const FileReport& r) -> Field {
         return r.layout.entropy ? EntropyText(r.layout.entropy->file) : std::string();
     }},
    {"packed",
     [](const FileReport& r) -> Field {
         // Three states are possible: empty when there is no entropy result, otherwise yes or no.
         return r.layout.entropy ? Field::Flag(r.layout.entropy->packed) : std::string();
     }},
    {"packed_reason",
     [](const FileReport& r) -> Field {
         return r.layout.entropy ? std::string(PackedReasonName(r.layout.entropy->reason)) : std::string();
     }},
    {"loader_entry_file_offset",
     [](const FileReport& r) -> Field {
         return r.layout.loaderEntry ? Field::Hex(r.layout.loaderEntry->fileOffset) : std::string();
     }},
    {"loader_offset_differs",
     [](const FileReport& r) -> Field {
         return r.layout.loaderEntry ? Field::Flag(r.layout.loaderEntry->differs) : std::string();
     }},
    {"deep_scope",
     [](const FileReport& r) -> Field {
         return r.layout.deep ? std::string(DeepScopeName(r.layout.deep->scope)) : std::string();
     }},
    {"deep_name",
     [](const FileReport& r) -> Field {
         // A deep search without a match still fills deep_scope but leaves the name, line and
         // offset empty, which tells it apart from no deep search at all.
         return r.layout.deep && r.layout.deep->match ? EightBitToUtf8(r.layout.deep->match->name) : std::string();
     }},
    {"deep_line",
     [](const FileReport& r) -> Field {
         return r.layout.deep && r.layout.deep->match ? std::to_string(r.layout.deep->match->line) : std::string();
     }},
    {"deep_offset",
     [](const FileReport& r) -> Field {
         return r.layout.deep && r.layout.deep->match ? Field::Hex(r.layout.deep->match->offset) : std::string();
     }},
    {"imphash",
     [](const FileReport& r) -> Field {
         // Imports may be present without a hash; value_or then gives the same empty field as when
         // no imports were read.
         return r.analysis.details && r.analysis.details->imports
                    ? r.analysis.details->imports->hash.value_or(std::string())
                    : std::string();
     }},
    {"company_name", [](const FileReport& r) -> Field { return VersionString(r, "CompanyName"); }},
    {"product_name", [](const FileReport& r) -> Field { return VersionString(r, "ProductName"); }},
    {"md5", [](const FileReport& r) -> Field { return r.hashes ? core::DigestHex(r.hashes->md5) : std::string(); }},
    {"sha1", [](const FileReport& r) -> Field { return r.hashes ? core::DigestHex(r.hashes->sha1) : std::string(); }},
    {"sha256",
     [](const FileReport& r) -> Field { return r.hashes ? core::DigestHex(r.hashes->sha256) : std::string(); }},
    {"signer",
     [](const FileReport& r) -> Field {
         return r.layout.signature && r.layout.signature->signer ? ValidUtf8(r.layout.signature->signer->subject)
                                                                 : std::string();
     }},
    {"signature_digest_matches",
     [](const FileReport& r) -> Field {
         // The condition asks whether a comparison result exists, and the dereference gives that
         // result. A digest that differs is therefore written as "no", and one not compared is
         // left empty.
         return r.layout.signature && r.layout.signature->digestMatches
                    ? Field::Flag(*r.layout.signature->digestMatches)
                    : std::string();
     }},
    {"detections",
     [](const FileReport& r) -> Field { return Pe(r) ? DetectionsText(r.analysis.detections) : std::string(); }},
    {"machine_name",
     [](const FileReport& r) -> Field {
         return FromPe(
             r, [](const core::PeImage& i) { return std::string(core::MachineConstantName(i.headers.machine)); });
     }},
    {"time_date_stamp_utc",
     [](const FileReport& r) -> Field {
         return FromPe(r, [](const core::PeImage& i) { return core::TimeStampText(i.headers.timeDateStamp); });
     }},
    {"dll_characteristics_names",
     [](const FileReport& r) -> Field {
         return FromPe(r, [](const core::PeImage& i) {
             return Joined(core::FlagNames(core::kDllCharacteristicNames, i.headers.dllCharacteristics));
         });
     }},
    {"security",
     [](const FileReport& r) -> Field {
         const auto& d = r.analysis.details;
         return d && d->security ? SecurityWords(*d->security) : std::string();
     }},
    {"writable_executable_sections",
     [](const FileReport& r) -> Field {
         return FromPe(r, [](const core::PeImage& i) {
             std::vector<std::string> names;
             // The indexes refer to the sections of this same image. Each name is converted to
             // UTF-8 before the names are joined.
             for (const auto index : core::WritableExecutableSections(i))
                 names.push_back(EightBitToUtf8(i.sections[index].name));
             return Joined(names);
         });
     }},
    {"ssdeep",
     [](const FileReport& r) -> Field { return r.hashes ? r.hashes->ssdeep.value_or(std::string()) : std::string(); }},
    {"authenticode_sha256",
     [](const FileReport& r) -> Field {
         return r.hashes && r.hashes->authenticode ? core::DigestHex(r.hashes->authenticode->sha256) : std::string();
     }},
    {"signatures",
     [](const FileReport& r) -> Field {
         // Writes "0" when signatures were looked for and none found, and an empty field when they
         // were not looked for.
         return r.layout.signatureChecked ? std::to_string(r.layout.signatures.size()) : std::string();
     }},
    {"all_digests_match",
     [](const FileReport& r) -> Field {
         // Without this test the loop below would run zero times and report yes for a file that
         // has no signatures.
         if (r.layout.signatures.empty()) return std::string();
         bool all = true;
         // Comparing with true counts an unset result as no match, so a single signature without a
         // result turns the whole answer to no.
         for (const auto& one : r.layout.signatures) all = all && one.digestMatches == true;
         return Field::Flag(all);
     }},
    // Last, so that the columns before keep their places: the name's bytes when they are not
    // UTF-8, which the file column can only show with U+FFFD in their place.
    {"file_hex",
     [](const FileReport& r) -> Field {
         // ValidUtf8 is called only for this flag; its converted text is dropped, since the file
         // column already shows it. A name that is valid UTF-8 leaves the field empty.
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
    // The order matters: control characters are made visible first, then the first character is
    // tested, and CsvField comes last so that its quoting also covers the added quote mark. "=1+2"
    // becomes "'=1+2" before CsvField sees it.
    auto safe = Printable(text);
    if (!safe.empty() && (safe[0] == '=' || safe[0] == '+' || safe[0] == '-' || safe[0] == '@')) safe.insert(0, "'");
    return CsvField(safe);
}

}  // namespace

std::string CsvHeader() {
    std::string header;
    // The inner += runs first and adds a comma unless the header is still empty; it returns the
    // header, to which the name is then added. Names are written as they stand, so a new one must
    // need no CSV quoting.
    for (const auto& column : kColumns) (header += header.empty() ? "" : ",") += column.name;
    return header;
}

std::string ToCsv(const FileReport& report, CsvForm form) {
    std::string row;
    for (const auto& column : kColumns) {
        // Compares addresses to find the first column. Testing for an empty row, as the header
        // does, would lose a comma whenever the first field is empty, and shift the later values.
        if (&column != kColumns) row += ',';
        row += SafeField(column.value(report).Text(form));
    }
    return row;
}

}  // namespace cli
