#pragma once

#include <cstdint>
#include <optional>

#include "core/bytes/ByteView.h"
#include "core/bytes/FileSource.h"
#include "core/detect/Findings.h"
#include "core/headers/Overlay.h"

namespace core {

// The first header of an NSIS installer's data: flags, 0xDEADBEEF, "NullsoftInst", the header's
// and the whole data's lengths.
struct NsisHeader {
    std::uint32_t flags = 0;
    std::uint32_t headerLength = 0;
    std::uint32_t dataLength = 0;
};
std::optional<NsisHeader> ReadNsisHeader(ByteView bytes);

// NSIS, when its data stands at a 512-byte step of the overlay's first bytes (`overlayHead`);
// the version from the manifest that stands before the overlay. True when it was found.
bool DetectNsis(const FileSource& file, const Overlay& overlay, ByteView overlayHead, Findings& found);

}  // namespace core
