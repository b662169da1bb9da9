#include "Signatures.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace core {
namespace {

constexpr char kCtrlZ = '\x1A';

// The classic substring rule the format was defined with: 1-based start, and a start past
// the end or a count below one gives the empty text.
std::string_view Copy(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count) {
    if (start < 1) start = 1;
    const auto length = static_cast<std::ptrdiff_t>(text.size());
    if (start > length || count < 1) return {};
    const auto taken = std::min(count, length - start + 1);
    return text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(taken));
}

std::ptrdiff_t Position(std::string_view text, char c) {
    const auto found = text.find(c);
    return found == std::string_view::npos ? 0 : static_cast<std::ptrdiff_t>(found) + 1;
}

}  // namespace

namespace {

// Calls `take` with the text of each line, as SplitSignatureLines describes them.
template <typename Take>
void ForEachSignatureLine(std::span<const std::uint8_t> file, Take take) {
    const auto* at = reinterpret_cast<const char*>(file.data());
    const auto* const end = at + file.size();
    std::string line;
    while (at < end) {
        const auto* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        const auto* const lineEnd = feed ? feed : end;
        std::string_view raw(at, static_cast<std::size_t>(lineEnd - at));
        at = feed ? feed + 1 : end;
        if (raw.find('\r') != std::string_view::npos) {
            line.assign(raw);
            line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
            raw = line;
        }
        if (!raw.empty() && raw.front() == kCtrlZ) break;
        raw = raw.substr(0, kSignatureLineLimit);
        raw = raw.substr(0, std::min(raw.find('\0'), raw.find(kCtrlZ)));
        take(raw);
    }
}

}  // namespace

std::vector<std::string> SplitSignatureLines(std::span<const std::uint8_t> file) {
    std::vector<std::string> lines;
    ForEachSignatureLine(file, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

void Signatures::Add(std::string_view line) {
    SignatureLine& parsed = lines.emplace_back();
    const auto b = Position(line, '[');
    if (b == 0) return;
    parsed.takesPart = true;
    const auto c = Position(line, ']');
    const auto e = Position(line, '=');
    // For a well-formed line the data is the pattern and its closing ']'; anything after the
    // ']' shifts the bracket into the compared pattern, so such a line never matches.
    const auto data = Copy(line, e + 1, c - 1);
    parsed.dataEmpty = data.empty();
    const auto pattern = parsed.dataEmpty ? data : data.substr(0, data.size() - 1);
    const auto name = Copy(line, b + 1, e - 2);
    parsed.patternAt = text.size();
    parsed.patternSize = pattern.size();
    text += pattern;
    parsed.nameAt = text.size();
    parsed.nameSize = name.size();
    text += name;
}

Signatures ParseSignatures(std::span<const std::uint8_t> file) {
    Signatures signatures;
    signatures.lines.reserve(static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n')) + 1);
    ForEachSignatureLine(file, [&](std::string_view line) { signatures.Add(line); });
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
            const auto pattern = signatures.Pattern(line);
            for (std::size_t i = 0; i < pattern.size(); ++i) {
                if (pattern[i] != ':' && pattern[i] != hex[i]) {
                    matches = false;
                    break;
                }
                if (pump) pump();
            }
        }
        if (matches) return line.nameSize == 0 ? "Unknown" : std::string(signatures.Name(line));
        if (pump) pump();
    }
    return "Unknown";
}

}  // namespace core
