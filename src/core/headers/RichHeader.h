#pragma once

// The Rich header: the table of tools the Microsoft linker leaves between the DOS stub and
// the NT headers, each entry XORed with a checksum of the DOS header and the entries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes/FileSource.h"
#include "core/headers/PeImage.h"

namespace core {

struct RichEntry {
    std::uint16_t productId = 0;
    std::uint16_t build = 0;
    std::uint32_t count = 0;
};

struct RichHeader {
    std::uint32_t offset = 0;            // of the "DanS" mark, in the file
    std::uint32_t storedChecksum = 0;    // the key behind "Rich"
    std::uint32_t computedChecksum = 0;  // from the DOS header and the entries
    bool checksumValid = false;
    std::vector<RichEntry> entries;
    // The md5 of the header's bytes from "DanS" up to "Rich", the key taken off (the
    // hash Python's pefile gives as get_rich_header_hash()).
    std::string hash;
};

// Where the Rich header is looked for: behind the DOS header, before the NT headers, in at
// most this many bytes. Linkers write it right behind the stub.
inline constexpr std::size_t kRichSearchLimit = 64 * 1024;

// Whether `hash` is computed: the detections need only the entries, and the digest library's
// first use costs milliseconds of start-up.
enum class RichHash { Md5, None };

// Nothing when the file holds no "Rich" mark with a matching "DanS" before it.
std::optional<RichHeader> ReadRichHeader(ByteView stub, RichHash hash = RichHash::Md5);
std::optional<RichHeader> ReadRichHeader(const FileSource& file, const PeImage& image, RichHash hash = RichHash::Md5);

// The checksum the linker writes: the start offset, each DOS header byte (e_lfanew
// excluded) rotated left by its offset, each entry's id rotated by its count.
std::uint32_t RichChecksum(ByteView stub, std::uint32_t dansOffset, const std::vector<RichEntry>& entries);

}  // namespace core
