#pragma once

// The import directories' structures: the import descriptor, the delay-load descriptor, the
// bound import descriptor, a thunk and the hint/name entry a thunk points to.

#include <cstddef>
#include <cstdint>

#include "core/format/Field.h"

namespace core {

// IMAGE_IMPORT_DESCRIPTOR, a row of the import directory; an all-zero row ends the table.
namespace import_descriptor {
inline constexpr std::size_t kSize = 20;
inline constexpr Field<std::uint32_t> kOriginalFirstThunk{0};  // the lookup table: names or ordinals
inline constexpr Field<std::uint32_t> kTimeDateStamp{4};
inline constexpr Field<std::uint32_t> kForwarderChain{8};
inline constexpr Field<std::uint32_t> kName{12};        // the library's name
inline constexpr Field<std::uint32_t> kFirstThunk{16};  // the slots the loader fills
static_assert(kFirstThunk.End() == kSize);
}  // namespace import_descriptor

// The delay-load descriptor. With bit 0 of its attributes clear (the old layout) its
// addresses are virtual addresses, otherwise RVAs.
namespace delay_descriptor {
inline constexpr std::size_t kSize = 32;
inline constexpr Field<std::uint32_t> kAttributes{0};
inline constexpr std::uint32_t kRvaBased = 1;  // the attribute bit of the new layout
inline constexpr Field<std::uint32_t> kName{4};
inline constexpr Field<std::uint32_t> kModuleHandle{8};
inline constexpr Field<std::uint32_t> kAddressTable{12};  // the slots the loader fills
inline constexpr Field<std::uint32_t> kNameTable{16};
inline constexpr Field<std::uint32_t> kBoundAddressTable{20};
inline constexpr Field<std::uint32_t> kUnloadAddressTable{24};
inline constexpr Field<std::uint32_t> kTimeDateStamp{28};
static_assert(kTimeDateStamp.End() == kSize);
}  // namespace delay_descriptor

// IMAGE_BOUND_IMPORT_DESCRIPTOR, followed by its forwarders (IMAGE_BOUND_FORWARDER_REF, the
// same size, whose third field is reserved). Names are offsets from the table's start.
namespace bound_descriptor {
inline constexpr std::size_t kSize = 8;
inline constexpr Field<std::uint32_t> kTimeDateStamp{0};
inline constexpr Field<std::uint16_t> kOffsetModuleName{4};
inline constexpr Field<std::uint16_t> kNumberOfModuleForwarderRefs{6};
static_assert(kNumberOfModuleForwarderRefs.End() == kSize);
// The names' offsets are 16 bits: nothing of the table lies further from its start.
inline constexpr std::size_t kMaxTableSize = std::size_t{0xFFFF} + 1;
}  // namespace bound_descriptor

// A thunk: pointer-sized, its top bit set for an import by ordinal (in the low 16 bits),
// otherwise the RVA of a hint/name entry in its low 31 bits.
namespace thunk {
inline constexpr PointerField kValue{{0}, {0}};
inline constexpr std::uint64_t kOrdinalFlag32 = std::uint64_t{1} << 31;
inline constexpr std::uint64_t kOrdinalFlag64 = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kOrdinalMask = 0xFFFF;
inline constexpr std::uint64_t kHintNameMask = 0x7FFFFFFF;
}  // namespace thunk

// IMAGE_IMPORT_BY_NAME: the hint, then the zero-terminated name.
namespace hint_name {
inline constexpr Field<std::uint16_t> kHint{0};
inline constexpr std::size_t kName = kHint.End();
}  // namespace hint_name

}  // namespace core
