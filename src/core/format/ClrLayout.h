#pragma once

// IMAGE_COR20_HEADER, the CLR runtime directory's header, and the metadata root it points to.

#include <cstddef>
#include <cstdint>

#include "core/format/Field.h"

namespace core {

namespace cor20_header {
inline constexpr std::size_t kSize = 72;
inline constexpr Field<std::uint32_t> kCb{0};  // the size the header states
inline constexpr Field<std::uint16_t> kMajorRuntimeVersion{4};
inline constexpr Field<std::uint16_t> kMinorRuntimeVersion{6};
inline constexpr Field<std::uint32_t> kMetadataRva{8};
inline constexpr Field<std::uint32_t> kMetadataSize{12};
inline constexpr Field<std::uint32_t> kFlags{16};
inline constexpr Field<std::uint32_t> kEntryPointToken{20};  // or the RVA of a native entry point
inline constexpr Field<std::uint32_t> kResourcesRva{24};
inline constexpr Field<std::uint32_t> kResourcesSize{28};
inline constexpr Field<std::uint32_t> kStrongNameSignatureRva{32};
inline constexpr Field<std::uint32_t> kStrongNameSignatureSize{36};
inline constexpr Field<std::uint32_t> kCodeManagerTableRva{40};
inline constexpr Field<std::uint32_t> kCodeManagerTableSize{44};
// The fields read: the header up to its code manager table.
inline constexpr std::size_t kReadSize = kCodeManagerTableSize.End();
}  // namespace cor20_header

// The metadata root: "BSJB", versions, a reserved dword, the length of the version text that
// follows it (padded to 4 bytes), then the streams.
namespace metadata_root {
inline constexpr std::uint32_t kSignatureValue = 0x424A5342;  // "BSJB"
inline constexpr Field<std::uint32_t> kSignature{0};
inline constexpr Field<std::uint16_t> kMajorVersion{4};
inline constexpr Field<std::uint16_t> kMinorVersion{6};
inline constexpr Field<std::uint32_t> kReserved{8};
inline constexpr Field<std::uint32_t> kVersionLength{12};
inline constexpr std::size_t kVersion = kVersionLength.End();
}  // namespace metadata_root

}  // namespace core
