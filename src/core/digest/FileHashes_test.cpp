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

}  // namespace
