#pragma once

// The signatures looked for the plain way, every line at every offset: the answer the
// program's faster scans (the signature index at the entry point, the anchored deep scan)
// must give. For tests, fuzz targets and benchmarks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes/ByteView.h"
#include "core/bytes/HexText.h"
#include "core/signatures/Signatures.h"

namespace core::testing {

// The first line that matches at the entry point, by the line scan itself: each line's name
// replaced by its number, which no other answer can be. Lines that cover more than `within`
// bytes are left out.
inline std::optional<std::size_t> FirstMatchingLine(const Signatures& signatures, ByteView atEntry,
                                                    std::size_t within = SIZE_MAX) {
    Signatures numbered;
    for (std::size_t i = 0; i < signatures.lines.size(); ++i) {
        auto line = signatures.lines[i];
        const auto pattern = signatures.Pattern(line);
        const auto mark = "#" + std::to_string(i);
        const std::size_t covered = line.dataEmpty ? 0 : (line.patternSize + 1) / 2;
        if (covered > within) line.takesPart = false;
        line.patternAt = static_cast<std::uint32_t>(numbered.text.size());
        numbered.text += pattern;
        line.nameAt = static_cast<std::uint32_t>(numbered.text.size());
        line.nameSize = static_cast<std::uint32_t>(mark.size());
        numbered.text += mark;
        numbered.lines.push_back(line);
    }
    const auto answer = MatchSignatures(numbered, atEntry, nullptr);
    if (answer == "Unknown") return std::nullopt;
    return std::stoul(answer.substr(1));
}

// A deep scan's answer, comparable: the lowest offset, then the line (its place in
// Signatures::lines).
using PlainFound = std::optional<std::pair<std::size_t, std::size_t>>;

// The deep scan done with the line scan: every offset, with the pattern's bytes inside the
// data. Slow; for short data.
inline PlainFound DeepByLines(const Signatures& signatures, std::span<const std::uint8_t> data) {
    for (std::size_t offset = 0; offset <= data.size(); ++offset) {
        const ByteView rest{data.subspan(offset)};
        if (const auto line = FirstMatchingLine(signatures, rest, rest.size())) return std::pair(offset, *line);
    }
    return std::nullopt;
}

// The same for long data, by the rule itself: each pattern character is ':' or the digit of
// the data's hex text at its place.
inline PlainFound DeepByDigits(const Signatures& signatures, std::span<const std::uint8_t> data) {
    const auto hex = BytesHexText(data);
    for (std::size_t offset = 0; offset <= data.size(); ++offset) {
        for (std::size_t i = 0; i < signatures.lines.size(); ++i) {
            const auto& line = signatures.lines[i];
            if (!line.takesPart) continue;
            const auto pattern = line.dataEmpty ? std::string_view() : signatures.Pattern(line);
            if ((pattern.size() + 1) / 2 > data.size() - offset) continue;
            bool matches = true;
            for (std::size_t k = 0; k < pattern.size() && matches; ++k)
                matches = pattern[k] == ':' || pattern[k] == hex[2 * offset + k];
            if (matches) return std::pair(offset, i);
        }
    }
    return std::nullopt;
}

}  // namespace core::testing
