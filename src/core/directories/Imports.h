#pragma once

// The import tables: the ordinary one, the delay-load one and the bound imports.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes/ImageReader.h"

namespace core {

struct ImportedFunction {
    std::optional<std::string> name;       // imported by name
    std::uint16_t hint = 0;                // with a name only
    std::optional<std::uint16_t> ordinal;  // imported by ordinal
    std::uint32_t thunkRva = 0;            // the slot the loader fills with the address
};

struct ImportedLibrary {
    std::string name;
    std::uint32_t timeDateStamp = 0;  // nonzero when the image was bound against it
    std::vector<ImportedFunction> functions;
};

struct BoundForwarder {
    std::string name;
    std::uint32_t timeDateStamp = 0;
};

struct BoundImport {
    std::string name;
    std::uint32_t timeDateStamp = 0;
    std::vector<BoundForwarder> forwarders;
};

struct ImportTable {
    std::vector<ImportedLibrary> libraries;
    std::vector<ImportedLibrary> delayed;  // delay-load imports
    std::vector<BoundImport> bound;
    std::vector<std::string> notes;   // where a table was cut short, and why
    std::optional<std::string> hash;  // ImportHash of the tables, when read for the details
};

// Caps on what one image can make the readers hold: real images stay far below them.
inline constexpr std::size_t kMaxImportLibraries = 4096;                          // per table
inline constexpr std::size_t kMaxImportFunctions = (1 << 16) / kTableCapDivisor;  // per table, all libraries together
inline constexpr std::size_t kMaxImportNameLength = 4096;

ImportTable ReadImports(ImageReader& reader);

// The name of an ordinal import from the libraries that are mostly linked by ordinal
// (ws2_32.dll, wsock32.dll, oleaut32.dll), as the import hash looks it up; nothing otherwise.
std::optional<std::string> KnownOrdinalName(const std::string& library, std::uint16_t ordinal);

// The import hash: the md5 of "library.function" pairs in lowercase, comma-separated, in table
// order; library names lose a ".dll", ".ocx" or ".sys" ending; ordinals are named from the
// table above or as "ordN". Nothing when no library has a function. Libraries and functions
// whose names hold characters no linker writes in them are left out or named "*invalid*",
// so that the hash equals the one Python's pefile computes.
std::optional<std::string> ImportHash(const ImportTable& imports);

}  // namespace core
