#include "core/headers/ImageChecksum.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::uint32_t Checksum(const std::vector<std::uint8_t>& bytes, std::uint64_t field) {
    return core::ImageChecksum(core::MemorySource(core::ByteView(bytes)), field);
}

// The rule spelled out a byte at a time: the reference for files too long to reckon by hand.
std::uint32_t ChecksumByBytes(const std::vector<std::uint8_t>& bytes, std::uint64_t field) {
    std::uint32_t sum = 0;
    for (std::size_t k = 0; k < bytes.size(); k += 2) {
        const auto at = [&](std::size_t i) -> std::uint32_t {
            return i >= bytes.size() || (i >= field && i < field + 4) ? 0 : bytes[i];
        };
        sum += at(k) | at(k + 1) << 8;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum + static_cast<std::uint32_t>(bytes.size());
}

TEST(ImageChecksum, SumsWordsFoldsCarriesAndSkipsTheField) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint64_t field;
        std::uint32_t checksum;
    };
    const Case cases[] = {
        {"words, the odd last byte alone, the length", {0x01, 0x02, 0x03, 0x04, 0x05}, 100, 0x0201 + 0x0403 + 0x05 + 5},
        {"a carry folds back", {0xFF, 0xFF, 0x02, 0x00}, 100, 0x0002 + 4},
        {"two carries fold back", {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00}, 100, 0x0002 + 6},
        {"the field reads as zero", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00}, 0, 0x0001 + 6},
        {"a field at an odd offset", {0x11, 0xAA, 0xBB, 0xCC, 0xDD, 0x22}, 1, 0x0011 + 0x2200 + 6},
        {"a field cut by the end", {0x01, 0x00, 0xFF, 0xFF}, 2, 0x0001 + 4},
        {"nothing", {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Checksum(c.bytes, c.field), c.checksum);
        EXPECT_EQ(ChecksumByBytes(c.bytes, c.field), c.checksum);
    }
}

TEST(ImageChecksum, FieldAcrossPiecesOfALongFile) {
    // Longer than one piece read, the field across the pieces' border, an odd length.
    std::vector<std::uint8_t> bytes(3 * 256 * 1024 + 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    for (const std::uint64_t field : {std::uint64_t{0}, std::uint64_t{256 * 1024 - 2}, std::uint64_t{256 * 1024 - 1},
                                      std::uint64_t{bytes.size() - 2}, std::uint64_t{1} << 40}) {
        SCOPED_TRACE(field);
        EXPECT_EQ(Checksum(bytes, field), ChecksumByBytes(bytes, field));
    }
}

}  // namespace
