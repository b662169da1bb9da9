#include "cli/PeidImport.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "cli/SignsCheck.h"
#include "core/signatures/Signatures.h"

namespace cli {
namespace {

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string Lowercase(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The code points of strictly valid UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF), or nothing.
std::optional<std::vector<std::uint32_t>> DecodeUtf8(std::string_view text) {
    std::vector<std::uint32_t> points;
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
    while (i < text.size()) {
        const std::uint8_t lead = byte(i);
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
        std::uint32_t point = 0;
        if (lead < 0x80) {
            points.push_back(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0Fu;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07u;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return std::nullopt;
        }
        if (text.size() - i < length) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const std::uint8_t next = byte(i + k);
            if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return std::nullopt;
            point = point << 6 | (next & 0x3Fu);
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

struct Entry {
    std::string name;
    std::optional<std::string> signature;
    std::optional<bool> epOnly;  // nothing unless the value is "true" or "false"
};

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

std::vector<Entry> ReadEntries(std::span<const std::uint8_t> database) {
    std::string_view text(reinterpret_cast<const char*>(database.data()), database.size());
    if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
    std::vector<Entry> entries;
    while (!text.empty()) {
        // A line ends at LF, CR LF or a CR alone; the empty line between CR and LF is skipped
        // like any other.
        const auto end = text.find_first_of("\r\n");
        auto line = Trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // Names hold brackets of their own: the name runs to the last ']'.
            const auto close = line.rfind(']');
            entries.push_back({std::string(close == 0 ? line.substr(1) : line.substr(1, close - 1)), {}, {}});
            continue;
        }
        const auto equals = line.find('=');
        if (entries.empty() || equals == std::string_view::npos) continue;
        const auto key = Lowercase(Trimmed(line.substr(0, equals)));
        const auto value = Trimmed(line.substr(equals + 1));
        if (key == "signature") entries.back().signature = std::string(value);
        if (key == "ep_only") {
            const auto flag = Lowercase(value);
            entries.back().epOnly = flag == "true"    ? std::optional(true)
                                    : flag == "false" ? std::optional(false)
                                                      : std::nullopt;
        }
    }
    return entries;
}

// Uppercase hex digits with ':' for a '?' nibble, or nothing when the text is not a whole
// number of hex bytes.
std::optional<std::string> SignaturePattern(std::string_view signature) {
    std::string pattern;
    for (const char c : signature) {
        if (c == ' ' || c == '\t') continue;
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
            pattern += c;
        } else if (c >= 'a' && c <= 'f') {
            pattern += static_cast<char>(c - 'a' + 'A');
        } else if (c == '?') {
            pattern += ':';
        } else {
            return std::nullopt;
        }
    }
    if (pattern.empty() || pattern.size() % 2 != 0) return std::nullopt;
    return pattern;
}

}  // namespace

std::size_t PeidImportReport::DroppedCount() const {
    std::size_t count = 0;
    for (const auto& [reason, n] : dropped) count += n;
    return count;
}

std::size_t PeidImportReport::RenamedCount() const { return renamedEntries; }

std::string PeidImportReport::Text() const {
    const auto reasons = [](const std::map<std::string, std::size_t>& counts) {
        std::string text;
        for (const auto& [reason, n] : counts) text += (text.empty() ? " (" : ", ") + reason + ": " + std::to_string(n);
        return text.empty() ? text : text + ")";
    };
    return std::to_string(written) + " written, " + std::to_string(skipped) + " skipped (not " +
           std::string(selection) + "), " + std::to_string(DroppedCount()) + " dropped" + reasons(dropped) + ", " +
           std::to_string(RenamedCount()) + " renamed" + reasons(renamed);
}

std::string SafeSignatureName(std::string_view name, std::map<std::string, std::size_t>* reasons) {
    std::set<std::string> changes;
    std::vector<std::uint32_t> points;
    if (auto decoded = DecodeUtf8(name)) {
        points = std::move(*decoded);
    } else {
        for (const char c : name) points.push_back(static_cast<std::uint8_t>(c));  // already 8-bit text
    }
    const bool fromUtf8 = points.size() != name.size();
    std::string safe;
    for (const auto point : points) {
        if (point == '[' || point == ']' || point == '=') {
            safe += point == '[' ? '(' : point == ']' ? ')' : '-';
            changes.insert(kRenamedSeparators);
        } else if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) {
            safe += ' ';
            changes.insert(kRenamedControls);
        } else if (point > 0xFF) {
            safe += '?';
            changes.insert(kRenamedBeyondEightBit);
        } else {
            if (fromUtf8 && point >= 0x80) changes.insert(kRenamedFromUtf8);
            safe += static_cast<char>(point);
        }
    }
    if (reasons) {
        for (const auto& change : changes) ++(*reasons)[change];
    }
    // Spaces at the ends, those that stood for control characters too, would only make the
    // name look different from the same name without them.
    return std::string(Trimmed(safe));
}

namespace {

// Adds the entry to `lines` when `selected`, or says in `report` why it is not there. `deep`:
// the set of signatures that may lie anywhere.
void AddEntry(const Entry& entry, bool selected, bool deep, std::string& lines, PeidImportReport& report) {
    if (!selected) {
        ++report.skipped;
        return;
    }
    if (!entry.signature) {
        ++report.dropped[kDroppedNoPattern];
        return;
    }
    const auto pattern = SignaturePattern(*entry.signature);
    if (!pattern) {
        ++report.dropped[kDroppedBadPattern];
        return;
    }
    std::map<std::string, std::size_t> changes;
    const auto name = SafeSignatureName(entry.name, &changes);
    const auto line = "[" + name + "=" + *pattern + "]";
    // The checks --check-signs makes of a signature file, in this order of precedence. A line
    // over 1000 characters would be cut there, losing its ']': it would match every file.
    const auto problems = CheckSignatureLine(line, deep);
    const auto has = [&](SignsProblem problem) {
        return std::find(problems.begin(), problems.end(), problem) != problems.end();
    };
    if (has(SignsProblem::MatchesPlainImageHead)) {
        ++report.dropped[kDroppedDosStub];
        return;
    }
    if (name.empty() || has(SignsProblem::EmptyName)) {
        ++report.dropped[kDroppedNoName];
        return;
    }
    if (has(SignsProblem::TooLong)) {
        ++report.dropped[kDroppedTooLong];
        return;
    }
    lines += line + "\n";
    ++report.written;
    if (!changes.empty()) ++report.renamedEntries;
    for (const auto& [reason, n] : changes) report.renamed[reason] += n;
}

}  // namespace

PeidImportResult ImportPeid(std::span<const std::uint8_t> database) {
    PeidImportResult result;
    for (const auto& entry : ReadEntries(database)) {
        AddEntry(entry, entry.epOnly == true, false, result.lines, result.report);
        AddEntry(entry, entry.epOnly == false, true, result.deepLines, result.deepReport);
    }
    return result;
}

}  // namespace cli
