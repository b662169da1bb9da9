// The command line's writers get texts from the files they describe: file names, section
// names, signature names, error reasons. Whatever those hold, every JSON line must parse back
// to the values of the analysis, a CSV row must read back as its fields, and the readable
// forms must carry no control character but the line feed.
//
// Input: a flags byte, the lengths of the file name and of a text (the identification, or the
// error reason), those two, then the file itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/Formats.h"
#include "core/fuzz/FuzzEntry.h"
#include "core/headers/PeImage.h"

namespace {

using nlohmann::json;

// The bits of the input's first byte, free to combine. kFailed takes the branch that skips the
// analysis, so kIdentified and kWindowTexts then have no effect, while kDetails still picks the
// readable form.
enum Flags : std::uint8_t {
    kFailed = 1,       // the analysis failed; the text is its reason
    kIdentified = 2,   // a signature file was there; the text is the name it gave
    kWindowTexts = 4,  // the window texts were asked for
    kDetails = 8,      // the readable form with the header values
};

// The abort is what makes the fuzzer keep the input as a crash. The precision bounds the print
// because a string_view need not end in a zero byte.
[[noreturn]] void Fail(const std::string& what, std::string_view output) {
    std::fprintf(stderr, "%s in:\n%.*s\n", what.c_str(), static_cast<int>(output.size()), output.data());
    std::abort();
}

// The arguments are built even when the check holds, so messages put together from several parts
// go to Fail behind an if of their own.
void Require(bool holds, const std::string& what, std::string_view output) {
    if (!holds) Fail(what, output);
}

// The length of the well-formed UTF-8 sequence at `at` (the Unicode standard's table of
// well-formed byte sequences), or 0; `point` receives its code point.
std::size_t WellFormed(std::string_view text, std::size_t at, std::uint32_t& point) {
    struct Row {
        std::uint8_t leadLow, leadHigh, secondLow, secondHigh;
        std::size_t length;
    };
    // The narrowed second-byte ranges do the real work: 0xE0 and 0xF0 refuse overlong forms, 0xED
    // stops before the surrogates at U+D800, and 0xF4 stops at U+10FFFF. Leads in no row (0x80 to
    // 0xC1, 0xF5 and up) fall through to the final return of 0.
    static constexpr Row kRows[] = {
        {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    // Without the cast a byte from 0x80 up would be negative where char is signed, and no range
    // would fit it.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    for (const auto& row : kRows) {
        // The lead ranges do not overlap, so the first row that takes the lead decides, and every
        // failure after this line can return at once.
        if (byte(at) < row.leadLow || byte(at) > row.leadHigh) continue;
        // A sequence cut off by the end of the text counts as malformed. This test must come
        // before the loop below, which reads up to `length` bytes without looking at the size.
        if (text.size() - at < row.length) return 0;
        // The shift drops the length bits of the lead: 0x1F is left for two bytes, 0x0F for three,
        // 0x07 for four. For E2 82 AC the lead gives 0x2, the next byte makes 0x82 and the last
        // 0x20AC. When a later byte is refused, `point` keeps a partial value, so callers must
        // look at the returned length first.
        point = row.length == 1 ? byte(at) : byte(at) & (0xFFu >> (row.length + 1));
        for (std::size_t i = 1; i < row.length; ++i) {
            const auto next = byte(at + i);
            const bool inRange =
                i == 1 ? next >= row.secondLow && next <= row.secondHigh : next >= 0x80 && next <= 0xBF;
            if (!inRange) return 0;
            point = point << 6 | (next & 0x3Fu);
        }
        return row.length;
    }
    return 0;
}

bool IsUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t point = 0;
        const auto length = WellFormed(text, at, point);
        // Leaving here also keeps the loop from standing still on a length of 0. An empty text
        // never enters the loop and counts as UTF-8.
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// The documented rule for file names and error reasons: every byte that starts no
// well-formed sequence becomes U+FFFD.
std::string Replaced(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t point = 0;
        const auto length = WellFormed(text, at, point);
        // One replacement for each bad byte, not for each broken sequence: E2 82 41 becomes two
        // U+FFFD and an "A", because E2 fails on its third byte and 82 starts nothing.
        out += length ? text.substr(at, length) : std::string_view("\xEF\xBF\xBD");
        at += length ? length : 1;
    }
    return out;
}

// The rule for 8-bit texts from the file: kept when they are UTF-8, otherwise Latin-1.
std::string FromEightBit(std::string_view text) {
    // The choice is made once for the whole text: a single malformed byte makes every byte from
    // 0x80 up read as Latin-1, even those that form a good sequence among themselves.
    if (IsUtf8(text)) return std::string(text);
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // The shift leaves 2 or 3, so the lead is C2 or C3 and the result is well-formed. The
            // byte E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | byte >> 6);
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

std::string UpperHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const auto b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

json Parse(const std::string& line) {
    // Checked on the raw line, because the parser takes a line feed between tokens as plain white
    // space and would let it pass.
    Require(line.find('\n') == std::string::npos, "a line feed inside a JSON line", line);
    try {
        auto parsed = json::parse(line);
        Require(parsed.is_object(), "not a JSON object", line);
        return parsed;
    } catch (const json::exception& e) {
        // Fail does not return, so no value is needed after the catch.
        Fail(std::string("JSON that does not parse: ") + e.what(), line);
    }
}

const json& Member(const json& object, const char* key, const std::string& line) {
    // Looked up before at(), so that a missing key is reported with the whole line instead of as
    // an exception. The reference returned points into `object`, which must outlive it.
    if (!object.is_object() || !object.contains(key)) Fail(std::string("no \"") + key + "\"", line);
    return object.at(key);
}

void RequireText(const json& object, const char* key, const std::string& expected, const std::string& line) {
    const auto& value = Member(object, key, line);
    // The type is tested first because get_ref throws on a value that is not a string.
    if (!value.is_string() || value.get_ref<const std::string&>() != expected)
        Fail(std::string("\"") + key + "\" is not \"" + expected + "\"", line);
}

void RequireNumber(const json& object, const char* key, std::uint64_t expected, const std::string& line) {
    const auto& value = Member(object, key, line);
    // The parser stores a whole number without a sign as unsigned, so a negative value, or one
    // written as 5.0, fails here even before the values are compared.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() != expected)
        Fail(std::string("\"") + key + "\" is not " + std::to_string(expected), line);
}

void CheckJson(const cli::FileReport& report) {
    const auto line = cli::ToJson(report);
    const auto j = Parse(line);
    const auto& a = report.analysis;
    RequireNumber(j, "schema", static_cast<std::uint64_t>(cli::kJsonSchemaVersion), line);
    RequireText(j, "file", Replaced(report.file), line);
    // The hex form must be there exactly when "file" lost bytes. A name of the single byte E9
    // gives U+FFFD in "file" and "E9" in "file_hex"; a UTF-8 name must not have the key at all.
    if (IsUtf8(report.file)) {
        Require(!j.contains("file_hex"), "\"file_hex\" for a UTF-8 name", line);
    } else {
        RequireText(j, "file_hex",
                    UpperHex({reinterpret_cast<const std::uint8_t*>(report.file.data()), report.file.size()}), line);
    }
    // A failed analysis is held to its reason alone; none of the values below are looked at.
    if (a.outcome == core::Outcome::Error) {
        RequireText(j, "outcome", "error", line);
        RequireText(j, "error", Replaced(a.error), line);
        return;
    }
    RequireNumber(j, "file_size", a.fileSize, line);
    RequireText(j, "outcome", a.outcome == core::Outcome::Analysed ? "analysed" : "not_pe", line);
    // A missing image and an image that is no PE are treated alike, and the null test has to come
    // first. Past this point the image can be read freely.
    if (!a.image || !a.image->IsPe()) {
        Require(!j.contains("entry_point") && !j.contains("sections"), "PE values for a file that is no PE", line);
        return;
    }
    const auto& image = *a.image;
    RequireNumber(j, "entry_point", image.headers.addressOfEntryPoint, line);
    RequireNumber(j, "entry_file_offset", image.entryFileOffset, line);
    RequireNumber(j, "nt_headers_offset", image.ntHeadersOffset, line);
    RequireText(j, "first_bytes", UpperHex(a.firstBytes), line);
    // Presence counts here, not content: an empty name given by the identifier must still appear
    // as an empty string.
    if (a.identification) {
        RequireText(j, "identification", FromEightBit(*a.identification), line);
    } else {
        Require(!j.contains("identification"), "an identification without a signature file", line);
    }
    if (image.entrySection) {
        RequireNumber(j, "entry_section_index", *image.entrySection, line);
        RequireText(j, "entry_section", FromEightBit(image.sections[*image.entrySection].name), line);
    } else {
        // With no entry section the two keys must be present and null. Member fails when a key is
        // left out, so absence is not accepted in place of null.
        Require(Member(j, "entry_section", line).is_null() && Member(j, "entry_section_index", line).is_null(),
                "an entry section for none", line);
    }
    const auto& directories = Member(j, "data_directories", line);
    // The number of entries is fixed by the constant, whatever the image holds; only the count is
    // checked, not the entries.
    Require(directories.is_array() && directories.size() == core::kDataDirectoryCount, "not every data directory",
            line);
    const auto& sections = Member(j, "sections", line);
    Require(sections.is_array() && sections.size() == image.sections.size(), "a different number of sections", line);
    // Sections are paired by position, since names may repeat or be empty. The size check above
    // keeps both indexes in range.
    for (std::size_t i = 0; i < image.sections.size(); ++i) {
        const auto& s = image.sections[i];
        RequireText(sections[i], "name", FromEightBit(s.name), line);
        RequireNumber(sections[i], "virtual_address", s.virtualAddress, line);
        RequireNumber(sections[i], "virtual_size", s.virtualSize, line);
        RequireNumber(sections[i], "pointer_to_raw_data", s.pointerToRawData, line);
        RequireNumber(sections[i], "size_of_raw_data", s.sizeOfRawData, line);
        RequireNumber(sections[i], "characteristics", s.characteristics, line);
    }
}

// The window fields under the keys the JSON texts give them.
constexpr std::pair<core::ResultField, const char*> kFieldKeys[] = {
    {core::ResultField::Entrypoint, "entrypoint"},   {core::ResultField::EpSection, "ep_section"},
    {core::ResultField::FileOffset, "file_offset"},  {core::ResultField::FirstBytes, "first_bytes"},
    {core::ResultField::LinkerInfo, "linker_info"},  {core::ResultField::Subsystem, "subsystem"},
    {core::ResultField::Information, "information"},
};

void CheckJsonTexts(const cli::FileReport& report) {
    const auto line = cli::ToJsonTexts(report);
    const auto j = Parse(line);
    RequireText(j, "file", Replaced(report.file), line);
    // The reason must be there even when no window texts were filled in, so this stands before the
    // early return.
    if (report.analysis.outcome == core::Outcome::Error) RequireText(j, "error", Replaced(report.analysis.error), line);
    if (!report.texts) return;
    const auto& texts = *report.texts;
    for (const auto& [field, key] : kFieldKeys) {
        const auto found = texts.fields.find(field);
        if (found != texts.fields.end()) {
            RequireText(j, key, FromEightBit(found->second), line);
        } else {
            // A field the window lacks must have no key at all; null or an empty string would fail
            // too.
            if (j.contains(key)) Fail(std::string("\"") + key + "\" that the window does not show", line);
        }
    }
    if (texts.sectionsLabel) RequireText(j, "sections_label", *texts.sectionsLabel, line);
    if (texts.sections) {
        const auto& rows = Member(j, "sections", line);
        Require(rows.is_array() && rows.size() == texts.sections->size(), "a different number of section rows", line);
        for (std::size_t i = 0; i < texts.sections->size(); ++i) {
            const auto& row = (*texts.sections)[i];
            // Cells are counted row by row, so rows of different widths are allowed as long as
            // each matches its own source row.
            Require(rows[i].is_array() && rows[i].size() == row.size(), "a section row of other cells", line);
            for (std::size_t k = 0; k < row.size(); ++k)
                Require(rows[i][k] == FromEightBit(row[k]), "a section cell read back differently", line);
        }
    }
    if (texts.details) {
        for (const auto& value : *texts.details)
            RequireText(Member(j, "details", line), value.label.c_str(), value.text, line);
    }
    // After a failed analysis "error" holds the analysis's own reason, checked above, so the
    // window's error is compared only in the other outcomes.
    if (texts.error && report.analysis.outcome != core::Outcome::Error) RequireText(j, "error", *texts.error, line);
}

// Valid UTF-8 with no control character (C0, DEL, C1) but the line feeds `allowFeeds` allows.
void CheckReadable(const std::string& text, bool allowFeeds) {
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t point = 0;
        const auto length = WellFormed(text, at, point);
        if (length == 0) Fail("bytes that are not UTF-8 at " + std::to_string(at), text);
        // Judged by code point, not by byte: C2 85 is the control character U+0085 and fails,
        // while the same byte 85 inside C4 85 (U+0105) passes.
        const bool control = point < 0x20 || (point >= 0x7F && point <= 0x9F);
        if (control && !(allowFeeds && point == '\n')) Fail("a control character at " + std::to_string(at), text);
        at += length;
    }
}

// The fields of one RFC 4180 record, or nothing when it is malformed.
std::optional<std::vector<std::string>> CsvFields(std::string_view row) {
    // Starts with one empty field, so an empty row reads as one field and each comma adds one
    // more: "a,," gives three.
    std::vector<std::string> fields(1);
    bool quoted = false, wasQuoted = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (quoted) {
            if (c != '"') {
                fields.back() += c;
            } else if (i + 1 < row.size() && row[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == ',') {
            fields.emplace_back();
            wasQuoted = false;
        } else if (c == '"' && fields.back().empty() && !wasQuoted) {
            // A quote opens a field only at its very start. wasQuoted stays set after the closing
            // quote, until the next comma, so that text following it is refused below.
            quoted = wasQuoted = true;
        } else if (c == '"' || c == '\r' || c == '\n' || wasQuoted) {
            // Malformed: a quote in the middle of a bare field, a bare line break, or anything but
            // a comma after a closing quote.
            return std::nullopt;
        } else {
            fields.back() += c;
        }
    }
    if (quoted) return std::nullopt;
    return fields;
}

// A CSV field's text as written: control characters shown as "\xNN" (the bytes of their
// UTF-8 form), and a text a spreadsheet would take for a formula behind a quote mark.
std::string CsvSafe(const std::string& utf8) {
    std::string safe;
    for (std::size_t at = 0; at < utf8.size();) {
        std::uint32_t point = 0;
        // The text must already be well-formed UTF-8, since a length of 0 would never move `at`
        // forward. The callers ensure it by passing their texts through Replaced or FromEightBit
        // first.
        const auto length = WellFormed(utf8, at, point);
        const bool control = point < 0x20 || (point >= 0x7F && point <= 0x9F);
        // A control character is escaped byte by byte, so U+0085 is written as \xC2\x85; other
        // sequences are copied unchanged.
        for (std::size_t i = 0; i < length; ++i) {
            if (control) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X",
                              static_cast<unsigned>(static_cast<std::uint8_t>(utf8[at + i])));
                safe += hex;
            } else {
                safe += utf8[at + i];
            }
        }
        at += length;
    }
    // Runs last, on the escaped text: "=1+1" becomes "'=1+1", while a leading tab has already
    // turned into a backslash and gets no quote mark.
    if (!safe.empty() && std::string_view("=+-@").find(safe[0]) != std::string_view::npos) safe.insert(0, "'");
    return safe;
}

void CheckCsv(const cli::FileReport& report) {
    const auto row = cli::ToCsv(report);
    CheckReadable(row, false);  // no terminal escapes, no line breaks
    const auto fields = CsvFields(row);
    const auto header = CsvFields(cli::CsvHeader());
    // Both records must parse before their sizes are compared. The equal sizes are what let a
    // column found in the header be used as an index into the row.
    Require(fields && header && fields->size() == header->size(), "a CSV row that does not read back", row);
    Require((*fields)[0] == CsvSafe(Replaced(report.file)), "a different file name in CSV", row);
    // The name's own bytes when the file column could not keep them.
    std::string hex;
    // Replacing changes a name exactly when it holds a malformed byte, so for a UTF-8 name `hex`
    // stays empty and the last column must be empty as well.
    if (Replaced(report.file) != report.file) {
        for (const char c : report.file) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
            hex += pair;
        }
    }
    Require(fields->back() == hex && header->back() == "file_hex", "a different file_hex in CSV", row);
    if (report.analysis.outcome == core::Outcome::Error) {
        // The column is found by its header name. If there is none, the index equals the header's
        // size, and the test below fails before the row is indexed with it.
        const auto column = std::find(header->begin(), header->end(), "error") - header->begin();
        Require(static_cast<std::size_t>(column) < header->size() &&
                    (*fields)[static_cast<std::size_t>(column)] == CsvSafe(Replaced(report.analysis.error)),
                "a different error in CSV", row);
    }
    // Unlike the error, the identification is read by a fixed position, so a column added or
    // removed before it means changing this index.
    if (report.analysis.identification && report.analysis.outcome == core::Outcome::Analysed)
        Require((*fields)[10] == CsvSafe(FromEightBit(*report.analysis.identification)),
                "a different identification in CSV", row);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The flags and the two length bytes must be there; a shorter input is passed over.
    if (size < 3) return 0;
    const std::uint8_t flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
    // Takes the next `count` bytes off the front of `rest`. substr cuts the count to what is left,
    // so a length byte larger than the input yields a shorter text, not an error. With lengths 1
    // and 3 and the remaining bytes "aPKWxyz", the name is "a", the text "PKW" and the file "xyz".
    const auto take = [&](std::size_t count) {
        const auto taken = rest.substr(0, count);
        rest.remove_prefix(taken.size());
        return std::string(taken);
    };
    cli::FileReport report;
    report.file = take(data[1]);
    // Must follow the file name, since each call moves `rest` on; what remains afterwards,
    // possibly nothing, is the file.
    const auto text = take(data[2]);
    const core::ByteView bytes({reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()});
    const core::MemorySource file(bytes);

    // As the command line fills a report: the analysis, and on request the windows' texts.
    if (flags & kFailed) {
        report.analysis.outcome = core::Outcome::Error;
        report.analysis.error = text;
    } else {
        core::EntryIdentifier identify;
        // Returns the fuzzed text whatever the entry bytes are, so arbitrary names reach the
        // writers without a signature that has to match. The lambda holds `text` by reference,
        // which outlives the analysis.
        if (flags & kIdentified) identify = [&](core::ByteView) { return text; };
        report.analysis = core::AnalyzeImage(file, identify);
        if (flags & kWindowTexts) cli::FillWindowTexts(report);
    }

    CheckJson(report);
    CheckJsonTexts(report);
    CheckCsv(report);
    const auto readable = cli::ToText(report, (flags & kDetails) != 0);
    CheckReadable(readable, true);
    // No text at all is accepted, but one that holds something must end its last line.
    Require(readable.empty() || readable.back() == '\n', "readable text without its last line feed", readable);
    // The brief form is held to one line: even a line feed at its end would fail.
    CheckReadable(cli::ToBrief(report), false);
    return 0;
}
