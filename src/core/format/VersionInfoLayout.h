#pragma once

// The version resource's structures: the block every node of its tree is (VS_VERSIONINFO,
// StringFileInfo, a string table, a string, VarFileInfo, Var), the fixed file information
// that is the root's value, and a translation of the Var "Translation".

#include <cstddef>
#include <cstdint>

#include "core/format/Field.h"

namespace core {

// A block: its length, its value's length (in characters for a text value, else in bytes),
// its type (1: text), its UTF-16 key up to its terminator; then, each 4-aligned, its value
// and its children.
namespace version_block {
inline constexpr Field<std::uint16_t> kLength{0};
inline constexpr Field<std::uint16_t> kValueLength{2};
inline constexpr Field<std::uint16_t> kType{4};
inline constexpr std::size_t kKey = kType.End();
inline constexpr std::size_t kHeaderSize = kKey;  // the least a block holds
inline constexpr std::uint16_t kTextType = 1;
inline constexpr std::size_t kCharacterSize = 2;
inline constexpr std::size_t kAlignment = 4;
}  // namespace version_block

// VS_FIXEDFILEINFO.
namespace fixed_file_info {
inline constexpr std::size_t kSize = 52;
inline constexpr std::uint32_t kSignatureValue = 0xFEEF04BD;
inline constexpr Field<std::uint32_t> kSignature{0};
inline constexpr Field<std::uint32_t> kStrucVersion{4};
inline constexpr Field<std::uint32_t> kFileVersionMs{8};
inline constexpr Field<std::uint32_t> kFileVersionLs{12};
inline constexpr Field<std::uint32_t> kProductVersionMs{16};
inline constexpr Field<std::uint32_t> kProductVersionLs{20};
inline constexpr Field<std::uint32_t> kFileFlagsMask{24};
inline constexpr Field<std::uint32_t> kFileFlags{28};
inline constexpr Field<std::uint32_t> kFileOs{32};
inline constexpr Field<std::uint32_t> kFileType{36};
inline constexpr Field<std::uint32_t> kFileSubtype{40};
inline constexpr Field<std::uint32_t> kFileDateMs{44};
inline constexpr Field<std::uint32_t> kFileDateLs{48};
static_assert(kFileDateLs.End() == kSize);
}  // namespace fixed_file_info

// A row of the Var "Translation": a language, then a code page.
namespace translation {
inline constexpr std::size_t kSize = 4;
inline constexpr Field<std::uint16_t> kLanguage{0};
inline constexpr Field<std::uint16_t> kCodePage{2};
static_assert(kCodePage.End() == kSize);
}  // namespace translation

}  // namespace core
