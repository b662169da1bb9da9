#include "core/digest/FileHashes.h"

#include <gtest/gtest.h>

#include "core/digest/Digest.h"

namespace {

// The one pass gives what each digest gives alone, whatever the size against the read chunk.
TEST(FileHashes, OnePassEqualsEachDigestAlone) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{(128 << 10) - 1}, std::size_t{128 << 10},
                                   std::size_t{(300 << 10) + 17}}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
        const auto hashes = core::HashFile(core::MemorySource(core::ByteView(bytes)));
        EXPECT_EQ(core::DigestHex(hashes.md5), core::DigestHex(core::Digest::Of(core::DigestAlgorithm::Md5, bytes)));
        EXPECT_EQ(core::DigestHex(hashes.sha1), core::DigestHex(core::Digest::Of(core::DigestAlgorithm::Sha1, bytes)));
        EXPECT_EQ(core::DigestHex(hashes.sha256),
                  core::DigestHex(core::Digest::Of(core::DigestAlgorithm::Sha256, bytes)));
    }
    const auto empty = core::HashFile(core::MemorySource(core::ByteView()));
    EXPECT_EQ(core::DigestHex(empty.md5), "d41d8cd98f00b204e9800998ecf8427e");
}

// Each range's digests are its bytes' own, whether it repeats another (hashed once), overlaps
// one, is empty or crosses a read chunk.
TEST(FileHashes, EachRangeItsOwnDigestsRepeatedOrNot) {
    std::vector<std::uint8_t> bytes(300 << 10);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
    const std::vector<core::FileRange> ranges = {{0x400, 0x20000}, {0x400, 0x20000},   {0x10000, 0x30000},
                                                 {0x500, 0},       {0x1F000, 0x2A000}, {0x400, 0x20000}};
    const auto hashes = core::HashFile(core::MemorySource(core::ByteView(bytes)), core::HashPlan{.ranges = ranges});
    ASSERT_EQ(hashes.ranges.size(), ranges.size());
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        SCOPED_TRACE(k);
        const auto part = std::span(bytes).subspan(static_cast<std::size_t>(ranges[k].offset),
                                                   static_cast<std::size_t>(ranges[k].size));
        ASSERT_TRUE(hashes.ranges[k]);
        EXPECT_EQ(core::DigestHex(hashes.ranges[k]->md5),
                  core::DigestHex(core::Digest::Of(core::DigestAlgorithm::Md5, part)));
        EXPECT_EQ(core::DigestHex(hashes.ranges[k]->sha256),
                  core::DigestHex(core::Digest::Of(core::DigestAlgorithm::Sha256, part)));
    }
}

// A hostile table's ranges cost bounded time: overlapping ranges that add up to far more than
// the file are hashed until their bytes reach the file's size and kHashedRangesExtra, repeats of
// a hashed range share its digests, and past kHashedRanges distinct ranges none is hashed.
TEST(FileHashes, RangesHashedWithinBounds) {
    std::vector<std::uint8_t> bytes(1 << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + (i >> 7));
    const std::uint64_t size = bytes.size();
    // 200 ranges of almost the whole file, each a byte further on: 200 MB to hash unbounded.
    std::vector<core::FileRange> overlapping;
    for (std::uint64_t k = 0; k < 200; ++k) overlapping.push_back({k, size - 256});
    overlapping.push_back({0, size - 256});
    const auto hashed =
        core::HashFile(core::MemorySource(core::ByteView(bytes)), core::HashPlan{.ranges = overlapping});
    ASSERT_EQ(hashed.ranges.size(), overlapping.size());
    const std::size_t within = static_cast<std::size_t>((size + core::kHashedRangesExtra) / (size - 256));
    for (std::size_t k = 0; k < 200; ++k) EXPECT_EQ(hashed.ranges[k].has_value(), k < within) << k;
    ASSERT_TRUE(hashed.ranges.back());  // a repeat of the first
    EXPECT_EQ(hashed.ranges.back()->sha256, hashed.ranges.front()->sha256);

    std::vector<core::FileRange> many;
    for (std::uint64_t k = 0; k < core::kHashedRanges + 10; ++k) many.push_back({k, 16});
    const auto counted = core::HashFile(core::MemorySource(core::ByteView(bytes)), core::HashPlan{.ranges = many});
    ASSERT_EQ(counted.ranges.size(), many.size());
    EXPECT_TRUE(counted.ranges[core::kHashedRanges - 1]);
    EXPECT_FALSE(counted.ranges[core::kHashedRanges]);
    EXPECT_EQ(core::DigestHex(counted.ranges[5]->md5),
              core::DigestHex(core::Digest::Of(core::DigestAlgorithm::Md5, std::span(bytes).subspan(5, 16))));
}

}  // namespace
