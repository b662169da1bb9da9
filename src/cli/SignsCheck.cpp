/*
 * Tells which lines of a signature file will not work as their writer meant, and can drop the
 * lines that only repeat an earlier pattern. A file is gone through twice: first as raw bytes, for
 * what splitting and cutting lines loses, then as core::ParseSignatures reads it, for patterns and
 * names. The findings of both passes are merged in line order, which both the text report and the
 * removal of duplicates build on. A single line can be checked without a file, by the same pattern
 * rules.
 */
#include "cli/SignsCheck.h"

#include <algorithm>
#include <unordered_map>

#include "core/signatures/Signatures.h"

namespace cli {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr char kCtrlZ = '\x1A';

// The first 128 bytes of an image as GNU ld writes them: the DOS header, pointing to the PE
// header at 0x80, and the stub program. MSVC's linker writes the same but for that pointer.
constexpr std::uint8_t kPlainImageHead[128] = {
    0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xB8, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C,
    0xCD, 0x21, 'T',  'h',  'i',  's',  ' ',  'p',  'r',  'o',  'g',  'r',  'a',  'm',  ' ',  'c',  'a',  'n',  'n',
    'o',  't',  ' ',  'b',  'e',  ' ',  'r',  'u',  'n',  ' ',  'i',  'n',  ' ',  'D',  'O',  'S',  ' ',  'm',  'o',
    'd',  'e',  '.',  0x0D, 0x0D, 0x0A, '$',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Lowercase hex digits fail here, so a pattern has to be uppercase before it is checked. A ':'
// stands for a digit that may have any value.
bool IsPatternDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == ':'; }

// The problems of a pattern as the reader cut it: what keeps it from ever matching.
void CheckPattern(std::string_view pattern, std::vector<SignsProblem>& problems, std::string* detail) {
    // Tested before the digits: ']' is not a pattern digit either, and would otherwise be reported
    // as NotHex.
    if (pattern.find(']') != std::string_view::npos) {
        problems.push_back(SignsProblem::TextAfterBracket);
        return;
    }
    const auto bad = std::find_if_not(pattern.begin(), pattern.end(), IsPatternDigit);
    if (bad == pattern.end()) return;
    problems.push_back(SignsProblem::NotHex);
    if (detail) {
        // Unsigned, so that a byte from 0x80 up is printed as 128 to 255 and not as a negative
        // number. For the pattern "60G8" the detail is "'G' at column 3 of the pattern"; a tab is
        // named "byte 9".
        const auto byte = static_cast<unsigned char>(*bad);
        *detail = byte >= 0x20 && byte < 0x7F ? std::string("'") + *bad + "'" : "byte " + std::to_string(byte);
        *detail += " at column " + std::to_string(bad - pattern.begin() + 1) + " of the pattern";
    }
}

// What a duplicate is recognised by: patterns that compare the same digits, an odd last
// digit standing for its byte's high half.
std::string PatternKey(std::string_view pattern) {
    // "60E" becomes "60E:", the same key as a pattern written "60E:", so the two count as
    // duplicates.
    std::string key(pattern);
    if (key.size() % 2 != 0) key += ':';
    return key;
}

}  // namespace

const char* SignsProblemText(SignsProblem problem) {
    switch (problem) {
    case SignsProblem::ByteOrderMark:
        return "the file begins with a UTF-8 byte order mark, which is read as part of the first line";
    case SignsProblem::LoneCarriageReturn:
        return "a CR without LF ends a line: CRs are dropped, so the lines around it are read as one";
    case SignsProblem::TooLong: return "longer than 1000 characters: the rest is not read";
    case SignsProblem::CutByNul: return "a NUL or Ctrl-Z byte ends the line's text early";
    case SignsProblem::EndOfFileMark: return "a Ctrl-Z at the start of a line ends the file: nothing after it is read";
    case SignsProblem::NotHex: return "the pattern holds a character other than 0-9, A-F and ':': it never matches";
    case SignsProblem::TextAfterBracket: return "text after the closing ']' is read into the pattern: it never matches";
    case SignsProblem::EmptyName: return "the name is empty: a match shows \"Unknown\"";
    case SignsProblem::MatchesEverything:
        return "nothing to compare (no ']' or an empty pattern): the line matches every file";
    case SignsProblem::NeverReached: return "never reached: an earlier line matches every file";
    case SignsProblem::Duplicate: return "the same pattern as an earlier line: it is never the first to match";
    case SignsProblem::MatchesPlainImageHead:
        return "matches the DOS header and stub of plain images: as a deep signature it names nearly every image";
    }
    // Reached only by a value outside the enumerators. The text is empty and not null because
    // SignsReport appends it to a string.
    return "";
}

// Tries the pattern at each byte of the head, written out as 256 hex digits. "0E1FBA" matches at
// digit 128, which is byte 64, where the stub begins. A pattern longer than 256 digits never
// matches, even if it begins like the head; an empty one would match at once, so callers sort that
// out first.
bool MatchesPlainImageHead(std::string_view pattern) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string head;
    for (const auto byte : kPlainImageHead) {
        head += kDigits[byte >> 4];
        head += kDigits[byte & 0xF];
    }
    // Steps by two digits to stay on byte boundaries: a pattern must not match from the low half
    // of one byte into the next.
    for (std::size_t at = 0; at + pattern.size() <= head.size(); at += 2) {
        bool same = true;
        for (std::size_t i = 0; same && i < pattern.size(); ++i) same = pattern[i] == ':' || pattern[i] == head[at + i];
        if (same) return true;
    }
    return false;
}

// Checks one line without the rest of its file, so duplicates and unreachable lines are not looked
// for. The length is that of the whole argument, but only the text before the first LF is parsed.
// A line that takes no part can only be reported as TooLong, and one that matches everything gets
// no further checks.
std::vector<SignsProblem> CheckSignatureLine(std::string_view line, bool deep) {
    std::vector<SignsProblem> problems;
    if (line.size() > core::kSignatureLineLimit) problems.push_back(SignsProblem::TooLong);
    const auto parsed = core::ParseSignatures(std::string(line.substr(0, line.find('\n'))));
    if (parsed.lines.empty() || !parsed.lines.front().takesPart) return problems;
    const auto& first = parsed.lines.front();
    const auto pattern = parsed.Pattern(first);
    if (first.dataEmpty || pattern.empty()) {
        problems.push_back(SignsProblem::MatchesEverything);
        return problems;
    }
    if (parsed.Name(first).empty()) problems.push_back(SignsProblem::EmptyName);
    CheckPattern(pattern, problems, nullptr);
    if (deep && MatchesPlainImageHead(pattern)) problems.push_back(SignsProblem::MatchesPlainImageHead);
    return problems;
}

std::vector<SignsFinding> CheckSignatureFile(std::span<const std::uint8_t> file, bool deep) {
    std::vector<SignsFinding> findings;
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const auto report = [&](std::size_t line, SignsProblem problem, std::string detail = {}) {
        findings.push_back({line, problem, std::move(detail)});
    };
    if (text.starts_with(kUtf8ByteOrderMark)) report(1, SignsProblem::ByteOrderMark);

    // The lines as the reader splits and cuts them: which take part (hold a '[').
    std::vector<bool> takesPart;
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size();) {
        ++lineNumber;
        const auto feed = text.find('\n', at);
        const auto raw = text.substr(at, (feed == std::string_view::npos ? text.size() : feed) - at);
        at = feed == std::string_view::npos ? text.size() : feed + 1;
        // A CR is reported only when something other than another CR follows it within the line,
        // so the CR of a CR LF ending passes. One finding per line is enough, hence the break.
        for (std::size_t cr = raw.find('\r'); cr != std::string_view::npos; cr = raw.find('\r', cr + 1)) {
            if (cr + 1 < raw.size() && raw[cr + 1] != '\r') {
                report(lineNumber, SignsProblem::LoneCarriageReturn);
                break;
            }
        }
        std::string line(raw);
        // CRs go before the length is measured, so they do not count towards the limit or the
        // reported columns.
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        if (!line.empty() && line.front() == kCtrlZ) {
            // Only worth a word when a signature line is lost behind it.
            if (text.find('[', at) != std::string_view::npos) report(lineNumber, SignsProblem::EndOfFileMark);
            // takesPart ends here too, so lines behind the mark are not counted as unreachable
            // later on.
            break;
        }
        if (line.size() > core::kSignatureLineLimit)
            report(lineNumber, SignsProblem::TooLong, std::to_string(line.size()) + " characters");
        const auto kept = std::string_view(line).substr(0, core::kSignatureLineLimit);
        // The length is given explicitly because the literal starts with a NUL, which would
        // otherwise end it and leave nothing to search for.
        const auto cut = kept.find_first_of(std::string_view("\0\x1A", 2));
        if (cut != std::string_view::npos)
            report(lineNumber, SignsProblem::CutByNul, "column " + std::to_string(cut + 1));
        takesPart.push_back(kept.substr(0, cut).find('[') != std::string_view::npos);
    }

    const auto signatures = core::ParseSignatures(file);
    std::unordered_map<std::string, std::size_t> firstWith;  // pattern key -> line number
    lineNumber = 1;
    for (const auto& parsed : signatures.lines) {
        const std::size_t line = lineNumber;
        // Advanced before any line is skipped: an entry without '[' can cover several lines of the
        // file, and the numbers after it would be off.
        lineNumber += parsed.lineCount;
        if (!parsed.takesPart) continue;
        const auto pattern = signatures.Pattern(parsed);
        if (parsed.dataEmpty || pattern.empty()) {
            report(line, SignsProblem::MatchesEverything);
            std::size_t later = 0;
            for (std::size_t k = line; k < takesPart.size(); ++k) later += takesPart[k] ? 1 : 0;
            if (later > 0)
                report(line + 1, SignsProblem::NeverReached,
                       std::to_string(later) + (later == 1 ? " signature line" : " signature lines") + " after line " +
                           std::to_string(line));
            break;
        }
        if (signatures.Name(parsed).empty()) report(line, SignsProblem::EmptyName);
        std::vector<SignsProblem> problems;
        std::string detail;
        CheckPattern(pattern, problems, &detail);
        for (const auto problem : problems) report(line, problem, detail);
        // A pattern that can never match is not remembered, so a later copy of it is reported for
        // its own fault and not as a duplicate.
        if (!problems.empty()) continue;
        // emplace keeps the entry already there, so a third copy also refers to the first line
        // with the pattern.
        const auto [earlier, isNew] = firstWith.emplace(PatternKey(pattern), line);
        if (!isNew) report(line, SignsProblem::Duplicate, "line " + std::to_string(earlier->second));
        if (deep && MatchesPlainImageHead(pattern)) report(line, SignsProblem::MatchesPlainImageHead);
    }
    // Stable, so that findings on the same line keep their order: those from the raw text before
    // those from the parsed pattern.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const SignsFinding& a, const SignsFinding& b) { return a.line < b.line; });
    return findings;
}

// Copies the file without its duplicate lines and leaves all other bytes as they are, line endings
// included. Since the check stops at a line that matches everything, duplicates after such a line
// stay. `dropped` may be null.
std::string WithoutDuplicatePatterns(std::span<const std::uint8_t> file, std::size_t* dropped) {
    // A line that takes part is one line of the file (only a run of lines without '[' is
    // read as more), so a finding's number is the line to leave out.
    std::vector<std::size_t> duplicates;
    for (const auto& finding : CheckSignatureFile(file, false))
        if (finding.problem == SignsProblem::Duplicate) duplicates.push_back(finding.line);
    if (dropped) *dropped = duplicates.size();
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    std::string kept;
    kept.reserve(text.size());
    auto next = duplicates.begin();  // in line order
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size();) {
        ++lineNumber;
        const auto feed = text.find('\n', at);
        const auto end = feed == std::string_view::npos ? text.size() : feed + 1;
        // One step forward per match is enough, because the numbers ascend and a line is reported
        // as a duplicate at most once.
        if (next != duplicates.end() && *next == lineNumber)
            ++next;
        else
            kept.append(text.substr(at, end - at));
        at = end;
    }
    return kept;
}

// Gives one "path:line: problem (detail)" line per finding, and an empty string when there are
// none.
std::string SignsReport(std::string_view path, const std::vector<SignsFinding>& findings) {
    std::string text;
    for (const auto& finding : findings) {
        text += std::string(path) + ":" + std::to_string(finding.line) + ": " + SignsProblemText(finding.problem);
        if (!finding.detail.empty()) text += " (" + finding.detail + ")";
        text += "\n";
    }
    return text;
}

}  // namespace cli
