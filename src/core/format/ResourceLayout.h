#pragma once

// The resource tree's structures: a directory, its entries, the data entry at a leaf and the
// length-prefixed UTF-16 name an entry can carry. Offsets in the tree count from its start.

#include <cstddef>
#include <cstdint>

#include "core/format/Field.h"

namespace core {

// IMAGE_RESOURCE_DIRECTORY, followed by its named entries, then its entries with ids.
namespace resource_directory {
inline constexpr std::size_t kSize = 16;
inline constexpr Field<std::uint32_t> kCharacteristics{0};
inline constexpr Field<std::uint32_t> kTimeDateStamp{4};
inline constexpr Field<std::uint16_t> kMajorVersion{8};
inline constexpr Field<std::uint16_t> kMinorVersion{10};
inline constexpr Field<std::uint16_t> kNumberOfNamedEntries{12};
inline constexpr Field<std::uint16_t> kNumberOfIdEntries{14};
static_assert(kNumberOfIdEntries.End() == kSize);
}  // namespace resource_directory

// IMAGE_RESOURCE_DIRECTORY_ENTRY. With the high bit set, the name is the offset of a
// resource name and the target the offset of a directory; clear, an id and a data entry.
namespace resource_entry {
inline constexpr std::size_t kSize = 8;
inline constexpr Field<std::uint32_t> kName{0};
inline constexpr Field<std::uint32_t> kOffsetToData{4};
inline constexpr std::uint32_t kHighBit = 0x80000000;
static_assert(kOffsetToData.End() == kSize);
}  // namespace resource_entry

// IMAGE_RESOURCE_DATA_ENTRY.
namespace resource_data {
inline constexpr std::size_t kSize = 16;
inline constexpr Field<std::uint32_t> kDataRva{0};  // OffsetToData: an RVA, not an offset in the tree
inline constexpr Field<std::uint32_t> kDataSize{4};
inline constexpr Field<std::uint32_t> kCodePage{8};
inline constexpr Field<std::uint32_t> kReserved{12};
static_assert(kReserved.End() == kSize);
}  // namespace resource_data

// IMAGE_RESOURCE_DIR_STRING_U: a count of UTF-16 characters, then the characters.
namespace resource_name {
inline constexpr Field<std::uint16_t> kLength{0};
inline constexpr std::size_t kText = kLength.End();
inline constexpr std::size_t kCharacterSize = 2;
}  // namespace resource_name

}  // namespace core
