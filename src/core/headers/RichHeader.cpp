#include "core/headers/RichHeader.h"

#include <algorithm>

#include "core/digest/Digest.h"

namespace core {

namespace {

inline constexpr std::uint32_t kRichMark = 0x68636952;  // "Rich"
inline constexpr std::uint32_t kDansMark = 0x536E6144;  // "DanS"
inline constexpr std::size_t kStubStart = 0x40;         // behind the DOS header

std::uint32_t RotateLeft(std::uint32_t value, unsigned count) {
    count &= 31;
    return count == 0 ? value : (value << count | value >> (32 - count));
}

}  // namespace

std::uint32_t RichChecksum(ByteView stub, std::uint32_t dansOffset, const std::vector<RichEntry>& entries) {
    std::uint32_t sum = dansOffset;
    for (std::uint32_t i = 0; i < dansOffset; ++i) {
        if (i >= 0x3C && i < 0x40) continue;  // e_lfanew
        sum += RotateLeft(stub.U8(i).value_or(0), i);
    }
    for (const auto& entry : entries)
        sum += RotateLeft(std::uint32_t{entry.productId} << 16 | entry.build, entry.count);
    return sum;
}

std::optional<RichHeader> ReadRichHeader(ByteView stub, RichHash hash) {
    // The last "Rich" on a four-byte boundary: the mark the linker wrote ends the table.
    std::optional<std::size_t> rich;
    for (std::size_t at = kStubStart; stub.Fits(at, 8); at += 4)
        if (stub.U32(at) == kRichMark) rich = at;
    if (!rich) return std::nullopt;
    const std::uint32_t key = *stub.U32(*rich + 4);
    // "DanS" and three words of padding, each XORed with the key, open the table.
    std::optional<std::size_t> dans;
    for (std::size_t at = *rich; at >= kStubStart + 4;) {
        at -= 4;
        if ((*stub.U32(at) ^ key) == kDansMark) {
            dans = at;
            break;
        }
    }
    if (!dans || *rich - *dans < 16) return std::nullopt;

    RichHeader header;
    header.offset = static_cast<std::uint32_t>(*dans);
    header.storedChecksum = key;
    for (std::size_t at = *dans + 16; at + 8 <= *rich; at += 8) {
        const std::uint32_t id = *stub.U32(at) ^ key;
        const std::uint32_t count = *stub.U32(at + 4) ^ key;
        header.entries.push_back({static_cast<std::uint16_t>(id >> 16), static_cast<std::uint16_t>(id), count});
    }
    header.computedChecksum = RichChecksum(stub, header.offset, header.entries);
    header.checksumValid = header.computedChecksum == key;

    if (hash == RichHash::None) return header;
    std::vector<std::uint8_t> clear(*rich - *dans);
    for (std::size_t i = 0; i < clear.size(); ++i)
        clear[i] = static_cast<std::uint8_t>(*stub.U8(*dans + i) ^ (key >> (8 * (i % 4))));
    header.hash = DigestHex(Digest::Of(DigestAlgorithm::Md5, clear));
    return header;
}

std::optional<RichHeader> ReadRichHeader(const FileSource& file, const PeImage& image, RichHash hash) {
    const auto stub = ReadClamped(file, 0, std::min<std::size_t>(image.ntHeadersOffset, kRichSearchLimit));
    return ReadRichHeader(ByteView(stub), hash);
}

}  // namespace core
