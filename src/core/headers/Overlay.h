#pragma once

#include <cstdint>

namespace core {

// A span of the file: [offset, offset + size).
struct FileRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t End() const { return offset + size; }
};

enum class ArchiveKind { None, Zip, SevenZip, Rar4, Rar5, Cab, Nsis };
const char* ArchiveName(ArchiveKind kind);  // "zip", "7z", "rar4", "rar5", "cab", "nsis"; "" for none

// The bytes behind the end of the last section's raw data.
struct Overlay {
    FileRange range;
    ArchiveKind archive = ArchiveKind::None;  // the archive the overlay begins with
    // The overlay begins with the image's COFF symbol table (PointerToSymbolTable at its start,
    // the table inside it): a linker's debugging symbols, as unstripped MinGW-w64 and Wine
    // modules carry, not something appended to the image. No archive is looked for then.
    bool symbolTable = false;
    // Where the certificate table (the security directory: a file offset, not an RVA) lies in
    // the overlay: a signed image's overlay is often the table itself, not appended data.
    enum class CertificateTable { None, Exactly, Within, Overlaps };
    CertificateTable certificateTable = CertificateTable::None;
};

// "exactly" (the overlay is the table), "within" (it holds the table and more), "overlaps";
// "" for none.
const char* CertificateTablePlaceName(Overlay::CertificateTable place);

}  // namespace core
