#pragma once

// IMAGE_TLS_DIRECTORY32 and IMAGE_TLS_DIRECTORY64: four pointer-sized addresses, then the
// zero-fill size and the characteristics.

#include <cstddef>
#include <cstdint>

#include "core/format/Field.h"

namespace core {

namespace tls_directory {
inline constexpr std::size_t kSize32 = 24;
inline constexpr std::size_t kSize64 = 40;
inline constexpr PointerField kStartAddressOfRawData{{0}, {0}};
inline constexpr PointerField kEndAddressOfRawData{{4}, {8}};
inline constexpr PointerField kAddressOfIndex{{8}, {16}};
inline constexpr PointerField kAddressOfCallBacks{{12}, {24}};
inline constexpr WidthField<std::uint32_t> kSizeOfZeroFill{{16}, {32}};
inline constexpr WidthField<std::uint32_t> kCharacteristics{{20}, {36}};
static_assert(kCharacteristics.pe32.End() == kSize32 && kCharacteristics.pe32Plus.End() == kSize64);
constexpr std::size_t SizeIn(bool wide) { return wide ? kSize64 : kSize32; }
}  // namespace tls_directory

// The callback array: pointer-sized virtual addresses up to a zero one.
namespace tls_callback {
inline constexpr PointerField kAddress{{0}, {0}};
}  // namespace tls_callback

}  // namespace core
