#pragma once

// IMAGE_LOAD_CONFIG_DIRECTORY32 and IMAGE_LOAD_CONFIG_DIRECTORY64, up to the guard flags. The
// structure grew with each Windows release; its first field states how much of it a file
// holds, and a field past that size is not there.

#include <cstddef>
#include <cstdint>

#include "core/format/Field.h"

namespace core {

namespace load_config {
inline constexpr Field<std::uint32_t> kSize{0};
inline constexpr Field<std::uint32_t> kTimeDateStamp{4};
inline constexpr Field<std::uint16_t> kMajorVersion{8};
inline constexpr Field<std::uint16_t> kMinorVersion{10};
inline constexpr Field<std::uint32_t> kGlobalFlagsClear{12};
inline constexpr Field<std::uint32_t> kGlobalFlagsSet{16};
inline constexpr Field<std::uint32_t> kCriticalSectionDefaultTimeout{20};
inline constexpr PointerField kDeCommitFreeBlockThreshold{{24}, {24}};
inline constexpr PointerField kDeCommitTotalFreeThreshold{{28}, {32}};
inline constexpr PointerField kLockPrefixTable{{32}, {40}};
inline constexpr PointerField kMaximumAllocationSize{{36}, {48}};
inline constexpr PointerField kVirtualMemoryThreshold{{40}, {56}};
// The 32-bit layout has the heap flags before the affinity mask, the 64-bit one after it.
inline constexpr WidthField<std::uint32_t> kProcessHeapFlags{{44}, {72}};
inline constexpr PointerField kProcessAffinityMask{{48}, {64}};
inline constexpr WidthField<std::uint16_t> kCsdVersion{{52}, {76}};
inline constexpr WidthField<std::uint16_t> kDependentLoadFlags{{54}, {78}};
inline constexpr PointerField kEditList{{56}, {80}};
inline constexpr PointerField kSecurityCookie{{0x3C}, {0x58}};
inline constexpr PointerField kSeHandlerTable{{0x40}, {0x60}};
inline constexpr PointerField kSeHandlerCount{{0x44}, {0x68}};
inline constexpr PointerField kGuardCfCheckFunctionPointer{{0x48}, {0x70}};
inline constexpr PointerField kGuardCfDispatchFunctionPointer{{0x4C}, {0x78}};
inline constexpr PointerField kGuardCfFunctionTable{{0x50}, {0x80}};
inline constexpr PointerField kGuardCfFunctionCount{{0x54}, {0x88}};
inline constexpr WidthField<std::uint32_t> kGuardFlags{{0x58}, {0x90}};

// The most of the structure read, well past the guard flags in either layout.
inline constexpr std::size_t kReadSize = 0x100;
static_assert(kGuardFlags.pe32Plus.End() <= kReadSize);
}  // namespace load_config

}  // namespace core
