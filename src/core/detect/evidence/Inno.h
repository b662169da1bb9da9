#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes/ByteView.h"
#include "core/bytes/FileSource.h"
#include "core/bytes/ImageReader.h"
#include "core/detect/Findings.h"

namespace core {

// Inno Setup's loader keeps a table of where its parts lie in the file: since 5.1.5 in the
// RCDATA resource 11111, before that behind a pointer at file offset 0x30. The table opens with
// a magic that names its layout; the setup data it points at opens with its version text.
struct InnoLoaderTable {
    std::string_view layout;            // the first version that wrote this layout: "5.1.5"
    std::uint32_t setupDataOffset = 0;  // file offset of "Inno Setup Setup Data (...)"
    std::optional<bool> checksumValid;  // layouts since 4.0.10 end with a CRC-32 of the table
};
std::optional<InnoLoaderTable> ReadInnoLoaderTable(ByteView bytes);
// The older loaders' pointer at file offset 0x30: "Inno", the table's offset, its complement.
std::optional<std::uint32_t> ReadInnoTablePointer(ByteView headers);
// The version in the setup data's opening text, "Inno Setup Setup Data (5.5.7) (u)".
std::optional<std::string> ReadInnoSetupDataVersion(ByteView bytes);

// Inno Setup: the loader's table, found in the resource or through the old pointer in the
// headers' page, then the setup data it points at.
void DetectInno(const FileSource& file, ByteView page, ImageReader& reader, Findings& found);

}  // namespace core
