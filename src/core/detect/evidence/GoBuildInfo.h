#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes/ByteView.h"
#include "core/bytes/ImageReader.h"

namespace core {

// Go's build information block: "\xff Go buildinf:" at a 16-byte boundary, then the version.
// Since Go 1.18 the version follows inline; before, the block holds the address of the
// version's string header (its text's address and length), to be followed in the image.
struct GoBuildInfo {
    std::size_t offset = 0;            // of the magic, in the bytes given
    std::string version;               // "go1.19.8"; empty in the old layout
    std::uint8_t pointerSize = 0;      // old layout: 4 or 8
    std::uint64_t versionAddress = 0;  // old layout: the virtual address of the string header
};
std::optional<GoBuildInfo> ReadGoBuildInfo(ByteView bytes);
// The old layout's version, followed through the image: empty where an address leads nowhere
// or the text is no Go version.
std::string ReadOldGoVersion(ImageReader& reader, const GoBuildInfo& info);

// A Go version text as the runtime keeps it: "go1.", then digits, dots and at most a "rc1"
// or "beta1"; printable, at most 64 bytes.
bool IsGoVersionText(std::string_view text);

}  // namespace core
