#pragma once

// The debug directory's entry and the CodeView records (RSDS, NB10) a CodeView entry's data
// holds.

#include <cstddef>
#include <cstdint>

#include "core/format/Field.h"

namespace core {

// IMAGE_DEBUG_DIRECTORY, one row of the debug directory.
namespace debug_entry {
inline constexpr std::size_t kSize = 28;
inline constexpr Field<std::uint32_t> kCharacteristics{0};
inline constexpr Field<std::uint32_t> kTimeDateStamp{4};
inline constexpr Field<std::uint16_t> kMajorVersion{8};
inline constexpr Field<std::uint16_t> kMinorVersion{10};
inline constexpr Field<std::uint32_t> kType{12};
inline constexpr Field<std::uint32_t> kSizeOfData{16};
inline constexpr Field<std::uint32_t> kAddressOfRawData{20};
inline constexpr Field<std::uint32_t> kPointerToRawData{24};
static_assert(kPointerToRawData.End() == kSize);
}  // namespace debug_entry

// A GUID as Windows stores it: a dword, two words, then eight bytes.
namespace guid {
inline constexpr std::size_t kSize = 16;
inline constexpr Field<std::uint32_t> kData1{0};
inline constexpr Field<std::uint16_t> kData2{4};
inline constexpr Field<std::uint16_t> kData3{6};
inline constexpr std::size_t kData4 = 8;  // 8 bytes; a dash after the first two in the text
inline constexpr std::size_t kData4Dash = 10;
}  // namespace guid

// The CodeView 7.0 record: "RSDS", the PDB's GUID and age, then its zero-terminated path.
namespace codeview_rsds {
inline constexpr std::uint32_t kSignatureValue = 0x53445352;  // "RSDS"
inline constexpr Field<std::uint32_t> kSignature{0};
inline constexpr std::size_t kGuid = 4;  // guid::kSize bytes
inline constexpr Field<std::uint32_t> kAge{20};
inline constexpr std::size_t kPath = kAge.End();
}  // namespace codeview_rsds

// The CodeView 2.0 record: "NB10", an offset, the PDB's signature (a time stamp) and age,
// then its zero-terminated path.
namespace codeview_nb10 {
inline constexpr std::uint32_t kSignatureValue = 0x3031424E;  // "NB10"
inline constexpr Field<std::uint32_t> kSignature{0};
inline constexpr Field<std::uint32_t> kOffset{4};
inline constexpr Field<std::uint32_t> kPdbSignature{8};
inline constexpr Field<std::uint32_t> kAge{12};
inline constexpr std::size_t kPath = kAge.End();
}  // namespace codeview_nb10

}  // namespace core
