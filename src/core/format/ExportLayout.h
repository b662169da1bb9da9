#pragma once

// IMAGE_EXPORT_DIRECTORY and the three arrays it points to.

#include <cstddef>
#include <cstdint>

#include "core/format/Field.h"

namespace core {

namespace export_directory {
inline constexpr std::size_t kSize = 40;
inline constexpr Field<std::uint32_t> kCharacteristics{0};
inline constexpr Field<std::uint32_t> kTimeDateStamp{4};
inline constexpr Field<std::uint16_t> kMajorVersion{8};
inline constexpr Field<std::uint16_t> kMinorVersion{10};
inline constexpr Field<std::uint32_t> kName{12};
inline constexpr Field<std::uint32_t> kBase{16};  // the ordinal of the address table's first entry
inline constexpr Field<std::uint32_t> kNumberOfFunctions{20};
inline constexpr Field<std::uint32_t> kNumberOfNames{24};
inline constexpr Field<std::uint32_t> kAddressOfFunctions{28};
inline constexpr Field<std::uint32_t> kAddressOfNames{32};
inline constexpr Field<std::uint32_t> kAddressOfNameOrdinals{36};
static_assert(kAddressOfNameOrdinals.End() == kSize);

// The widths of the arrays' entries: function RVAs, name RVAs, and indexes into the address
// table, one for each name.
inline constexpr std::size_t kFunctionEntrySize = 4;
inline constexpr std::size_t kNameEntrySize = 4;
inline constexpr std::size_t kNameOrdinalEntrySize = 2;
}  // namespace export_directory

}  // namespace core
