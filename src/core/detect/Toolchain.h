#pragma once

#include <optional>

#include "core/bytes/ByteView.h"
#include "core/bytes/FileSource.h"
#include "core/detect/Findings.h"
#include "core/headers/PeImage.h"
#include "core/headers/RichHeader.h"

namespace core {

// The compilers and linkers of software built outside Microsoft's tools, as rules over the
// evidence: GCC's marks and Rust's paths at the end of read-only data, Go's build information
// at the start of the data section, the linker's version beside the Rich header's absence
// (GNU ld, LLVM LLD, Go's linker), LLD's DOS program in the headers' page (`page`), Zig's
// safety-check texts, and the EFI images' makers (GRUB, iPXE, gnu-efi).
void DetectToolchain(const FileSource& file, const PeImage& image, ByteView page, const std::optional<RichHeader>& rich,
                     Findings& found);

}  // namespace core
