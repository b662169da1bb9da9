#pragma once

// The export table: the library's own name, and each exported function by name or ordinal.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes/ImageReader.h"

namespace core {

struct ExportedFunction {
    std::uint32_t ordinal = 0;             // the ordinal base included
    std::optional<std::string> name;       // none for one exported by ordinal only
    std::uint32_t rva = 0;                 // of the code or data, or of the forwarder's text
    std::optional<std::string> forwarder;  // "LIBRARY.Function" when the RVA lies in the table
};

struct ExportTable {
    std::string libraryName;
    std::uint32_t timeDateStamp = 0;
    std::uint32_t ordinalBase = 0;
    std::uint32_t functionCount = 0;  // as the table states them
    std::uint32_t nameCount = 0;
    // Named ones first in the order of the name table (a function with two names comes twice),
    // then those with no name by ordinal; empty slots are left out.
    std::vector<ExportedFunction> functions;
    std::vector<std::string> notes;
};

inline constexpr std::size_t kMaxExports = (1 << 16) / kTableCapDivisor;  // slots and names each
inline constexpr std::size_t kMaxExportNameLength = 4096;

// Nothing when the image has no export directory.
std::optional<ExportTable> ReadExports(ImageReader& reader);

}  // namespace core
