#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes/ByteView.h"

namespace core {

// What the evidence readers share: bytes seen as text, and the texts their evidence is told in.
inline std::string_view AsText(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.bytes().data()), bytes.size()};
}

// The parts one after another, in one text made at its whole size: an evidence text of a few
// parts joined by + is made again for each part that no longer fits.
std::string Joined(std::initializer_list<std::string_view> parts);

// "0x1A2B": an offset or a number as the evidence shows it, without leading zeros.
std::string HexNumber(std::uint32_t value);

// The digits and dots a version text opens with: "12" of "12-posix", "8.3" of "8.3-win32 20190406".
std::string LeadingVersion(std::string_view text);

// The version inside a text such as "Inno Setup Setup Data (5.5.7) (u)" or "Nullsoft Install
// System v3.08": the first occurrence of `prefix` in `bytes`, then what stands up to `end`.
std::optional<std::string> FindVersionAfter(ByteView bytes, std::string_view prefix, std::string_view stops);

}  // namespace core
