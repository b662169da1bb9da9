#pragma once

// The debug directory: each entry's type, and for CodeView the PDB's path, GUID and age.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes/ImageReader.h"

namespace core {

inline constexpr std::uint32_t kDebugTypeCodeView = 2;

struct CodeViewInfo {
    std::string signature;                // "RSDS" or "NB10"
    std::array<std::uint8_t, 16> guid{};  // RSDS only
    std::uint32_t nb10Signature = 0;      // NB10 only
    std::uint32_t age = 0;
    std::string pdbPath;  // the bytes as written (UTF-8 by today's linkers)
};

struct DebugEntry {
    std::uint32_t type = 0;
    std::uint32_t timeDateStamp = 0;
    std::uint16_t majorVersion = 0;
    std::uint16_t minorVersion = 0;
    std::uint32_t sizeOfData = 0;
    std::uint32_t addressOfRawData = 0;
    std::uint32_t pointerToRawData = 0;
    std::optional<CodeViewInfo> codeView;
};

struct DebugDirectory {
    std::vector<DebugEntry> entries;
    std::vector<std::string> notes;
};

inline constexpr std::size_t kMaxDebugEntries = 64;
inline constexpr std::size_t kMaxPdbPathLength = 4096;

const char* DebugTypeName(std::uint32_t type);  // "codeview", "pogo", ...; "" when unknown
// "{E5B3F2A1-...}" as the debuggers write a PDB's GUID.
std::string GuidText(const std::array<std::uint8_t, 16>& guid);

std::optional<DebugDirectory> ReadDebugDirectory(ImageReader& reader);

}  // namespace core
