#include "core/headers/ImageChecksum.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/format/PeFormat.h"

namespace core {

namespace {

// Even, so that every piece starts on a word.
inline constexpr std::size_t kPiece = 256 * 1024;

}  // namespace

std::uint32_t ImageChecksum(const FileSource& file, std::uint64_t checkSumOffset) {
    const std::uint64_t size = file.Size();
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size)));
    // Up to 2^48 words fit before the sum could overflow: far more than a file holds.
    std::uint64_t sum = 0;
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t got = file.ReadAt(at, piece);
        if (got == 0) break;
        const ByteView bytes(std::span<const std::uint8_t>(piece.data(), got));
        // The CheckSum field's bytes inside this piece, read as zero.
        const std::uint64_t fieldEnd = checkSumOffset <= UINT64_MAX - 4 ? checkSumOffset + 4 : UINT64_MAX;
        const auto byteAt = [&](std::size_t k) -> std::uint32_t {
            const std::uint64_t offset = at + k;
            return offset >= checkSumOffset && offset < fieldEnd ? 0 : *bytes.U8(k);
        };
        const bool fieldHere = checkSumOffset < at + got && fieldEnd > at;
        std::size_t k = 0;
        if (!fieldHere)
            for (; k + 1 < got; k += 2) sum += *bytes.U16(k);
        for (; k + 1 < got; k += 2) sum += byteAt(k) | byteAt(k + 1) << 8;
        if (k < got) sum += byteAt(k);  // the odd last byte of the file
        at += got;
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + size);  // the length modulo 2^32, as the system adds it
}

std::uint64_t CheckSumOffset(const PeImage& image) {
    return std::uint64_t{image.ntHeadersOffset} + nt::kCheckSum.In(image.format == ImageFormat::Pe32Plus);
}

}  // namespace core
