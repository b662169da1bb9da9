#include "Signatures.h"

#include <algorithm>
#include <array>

namespace core {
namespace {

constexpr char kCtrlZ = '\x1A';

// The classic substring rule the format was defined with: 1-based start, and a start past
// the end or a count below one gives the empty text.
std::string Copy(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count) {
    if (start < 1) start = 1;
    const auto length = static_cast<std::ptrdiff_t>(text.size());
    if (start > length || count < 1) return {};
    const auto taken = std::min(count, length - start + 1);
    return std::string(text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(taken)));
}

std::ptrdiff_t Position(std::string_view text, char c) {
    const auto found = text.find(c);
    return found == std::string_view::npos ? 0 : static_cast<std::ptrdiff_t>(found) + 1;
}

}  // namespace

std::vector<std::string> SplitSignatureLines(std::span<const std::uint8_t> file) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t i = 0;
    while (i < file.size()) {
        line.clear();
        for (; i < file.size() && file[i] != '\n'; ++i) {
            if (file[i] != '\r') line += static_cast<char>(file[i]);
        }
        ++i;  // the line feed, if any
        if (!line.empty() && line.front() == kCtrlZ) break;
        if (line.size() > kSignatureLineLimit) line.resize(kSignatureLineLimit);
        const auto end = line.find_first_of(std::string_view("\0\x1A", 2));
        if (end != std::string::npos) line.resize(end);
        lines.push_back(line);
    }
    return lines;
}

SignatureLine ParseSignatureLine(std::string_view line) {
    SignatureLine parsed;
    const auto b = Position(line, '[');
    if (b == 0) return parsed;
    parsed.takesPart = true;
    const auto c = Position(line, ']');
    const auto e = Position(line, '=');
    // For a well-formed line the data is the pattern and its closing ']'; anything after the
    // ']' shifts the bracket into the compared pattern, so such a line never matches.
    const auto data = Copy(line, e + 1, c - 1);
    parsed.dataEmpty = data.empty();
    if (!parsed.dataEmpty) parsed.pattern = data.substr(0, data.size() - 1);
    parsed.name = Copy(line, b + 1, e - 2);
    return parsed;
}

Signatures ParseSignatures(std::span<const std::uint8_t> file) {
    Signatures signatures;
    for (const auto& line : SplitSignatureLines(file)) signatures.lines.push_back(ParseSignatureLine(line));
    return signatures;
}

std::string MatchSignatures(const Signatures& signatures, ByteView atEntry, const Pump& pump) {
    // The bytes at the entry point are the same for every line: read and render them once,
    // and only when a line has something to compare.
    std::string hex;
    for (const auto& line : signatures.lines) {
        if (!line.takesPart) {
            if (pump) pump();
            continue;
        }
        bool matches = true;
        if (!line.dataEmpty) {
            if (hex.empty()) {
                std::array<std::uint8_t, kEntryBufferSize> buffer{};
                const auto present = atEntry.Clamped(0, kEntryBufferSize - 1).bytes();
                std::copy(present.begin(), present.end(), buffer.begin());
                hex = BytesToHex(buffer, pump);
            }
            for (std::size_t i = 0; i < line.pattern.size(); ++i) {
                if (line.pattern[i] != ':' && line.pattern[i] != hex[i]) {
                    matches = false;
                    break;
                }
                if (pump) pump();
            }
        }
        if (matches) return line.name.empty() ? "Unknown" : line.name;
        if (pump) pump();
    }
    return "Unknown";
}

}  // namespace core
