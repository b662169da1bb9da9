// Whatever a PEiD database holds, every line the importer writes, in either set, must be a
// signature line that reads back as written: one line that takes part, a pattern of uppercase
// hex digits and ':', the name as written (not blank, no blanks at its ends), and it names a
// file whose entry bytes spell the pattern; and --check-signs finds nothing in them but
// repeated patterns.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/PeidImport.h"
#include "cli/SignsCheck.h"
#include "core/fuzz/FuzzEntry.h"
#include "core/signatures/Signatures.h"

namespace {

void Require(bool holds, const char* what, std::string_view line) {
    if (holds) return;
    std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(line.size()), line.data());
    std::abort();
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool IsPatternCharacter(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == ':'; }

int Nibble(char c) { return c >= 'A' ? c - 'A' + 10 : c == ':' ? 0 : c - '0'; }

// Entry bytes the pattern matches: its digits, a wildcard nibble taken as zero.
std::vector<std::uint8_t> EntryBytesFor(std::string_view pattern) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < pattern.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(Nibble(pattern[i]) << 4 | Nibble(pattern[i + 1])));
    return bytes;
}

struct WrittenLine {
    std::string_view name, pattern;
};

// Checks one written line by its text alone and returns its parts.
WrittenLine CheckShape(std::string_view line) {
    Require(line.size() <= core::kSignatureLineLimit, "a line longer than the reader takes", line);
    Require(line.size() >= 4 && line.front() == '[' && line.back() == ']', "not a bracketed line", line);
    for (const char c : line) {
        const auto byte = static_cast<std::uint8_t>(c);
        // Control characters (C0, DEL, C1) could end or cut the line, or steer a terminal.
        Require(byte >= 0x20 && byte != 0x7F && !(byte >= 0x80 && byte <= 0x9F), "a control character", line);
    }
    const auto inner = line.substr(1, line.size() - 2);
    Require(inner.find_first_of("[]") == std::string_view::npos, "a bracket inside the line", line);
    const auto equals = inner.find('=');
    Require(equals != std::string_view::npos && inner.find('=', equals + 1) == std::string_view::npos,
            "not exactly one '='", line);
    const WrittenLine written{inner.substr(0, equals), inner.substr(equals + 1)};
    Require(!written.name.empty(), "no name", line);
    Require(written.name.front() != ' ' && written.name.back() != ' ', "a name with blanks at its ends", line);
    Require(!written.pattern.empty() && written.pattern.size() % 2 == 0, "not a whole number of bytes", line);
    for (const char c : written.pattern) Require(IsPatternCharacter(c), "a pattern character not hex or ':'", line);
    return written;
}

void CheckLines(const std::string& lines, const cli::PeidImportReport& report, bool deep) {
    Require(lines.empty() || lines.back() == '\n', "the last line has no line feed", lines);
    std::vector<WrittenLine> written;
    for (std::size_t at = 0; at < lines.size();) {
        const auto end = lines.find('\n', at);
        const std::string_view line(lines.data() + at, end - at);
        const auto parts = CheckShape(line);
        written.push_back(parts);

        const auto parsed = core::ParseSignatures(Bytes(line));
        Require(parsed.lines.size() == 1 && parsed.lines[0].lineCount == 1, "not read as one line", line);
        const auto& one = parsed.lines[0];
        Require(one.takesPart && !one.dataEmpty, "a line that does not take part", line);
        Require(parsed.Pattern(one) == parts.pattern, "a different pattern read back", line);
        Require(parsed.Name(one) == parts.name, "a different name read back", line);
        const auto entry = EntryBytesFor(parts.pattern);
        Require(core::MatchSignatures(parsed, core::ByteView(entry), nullptr) == parts.name,
                "does not name the bytes it spells", line);
        at = end + 1;
    }
    Require(written.size() == report.written, "a count other than the lines written", report.Text());
    Require(report.RenamedCount() <= report.written, "more renamed than written", report.Text());

    // Read as one file, the lines stay apart and in order.
    const auto all = core::ParseSignatures(Bytes(lines));
    Require(all.lines.size() == written.size(), "lines run together in the file", lines);
    for (std::size_t i = 0; i < written.size(); ++i) {
        Require(all.Name(all.lines[i]) == written[i].name && all.Pattern(all.lines[i]) == written[i].pattern,
                "a line reads differently in the file", lines);
    }
    // The importer drops by the checker's rules: the checker finds nothing in what it wrote but
    // patterns the database itself repeats.
    for (const auto& finding : cli::CheckSignatureFile(Bytes(lines), deep))
        Require(finding.problem == cli::SignsProblem::Duplicate, cli::SignsProblemText(finding.problem), lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto result = cli::ImportPeid({data, size});
    CheckLines(result.lines, result.report, false);
    CheckLines(result.deepLines, result.deepReport, true);
    return 0;
}
