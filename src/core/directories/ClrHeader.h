#pragma once

// The CLR header of a .NET image and the metadata root's version text (the runtime it was
// built for).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes/ImageReader.h"

namespace core {

inline constexpr std::uint32_t kClrIlOnly = 0x1;
inline constexpr std::uint32_t kClr32BitRequired = 0x2;
inline constexpr std::uint32_t kClrStrongNameSigned = 0x8;
inline constexpr std::uint32_t kClrNativeEntryPoint = 0x10;
inline constexpr std::uint32_t kClr32BitPreferred = 0x20000;

struct ClrHeader {
    std::uint32_t size = 0;
    std::uint16_t majorRuntimeVersion = 0;
    std::uint16_t minorRuntimeVersion = 0;
    DataDirectory metadata;
    std::uint32_t flags = 0;
    std::uint32_t entryPointToken = 0;  // an RVA when kClrNativeEntryPoint is set
    DataDirectory resources;
    DataDirectory strongNameSignature;
    std::optional<std::string> metadataVersion;  // "v4.0.30319"
    std::vector<std::string> notes;
};

inline constexpr std::size_t kMaxMetadataVersionLength = 255;

std::optional<ClrHeader> ReadClrHeader(ImageReader& reader);

}  // namespace core
