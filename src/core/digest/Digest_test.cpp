/*
 * Checks the digest interface against whichever backend is linked in. Known inputs are hashed in
 * one call and again in pieces, and both must give the published hex; a second test pins down that
 * a digest can't be used after Final.
 */
#include "core/digest/Digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A view, not a copy: the string must outlive the span. A temporary lasts until the end of the
// full expression, enough for a call such as Update(Bytes("abc")).
std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The published test vectors of RFC 1321 and FIPS 180-2.
TEST(Digest, KnownVectors) {
    struct Case {
        core::DigestAlgorithm algorithm;
        std::string input;
        const char* hex;
    };
    const std::string million(1000000, 'a');
    const Case cases[] = {
        {core::DigestAlgorithm::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {core::DigestAlgorithm::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {core::DigestAlgorithm::Md5, million, "7707d6ae4e027c70eea2a935c2296f21"},
        {core::DigestAlgorithm::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {core::DigestAlgorithm::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {core::DigestAlgorithm::Sha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {core::DigestAlgorithm::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {core::DigestAlgorithm::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {core::DigestAlgorithm::Sha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // Names the input by its length, since one of them is a million characters long.
        SCOPED_TRACE(std::string(core::DigestName(c.algorithm)) + " of " + std::to_string(c.input.size()));
        const auto whole = core::Digest::Of(c.algorithm, Bytes(c.input));
        // Holds the fixed sizes of DigestSize against what the backend returned.
        EXPECT_EQ(whole.size(), core::DigestSize(c.algorithm));
        EXPECT_EQ(core::DigestHex(whole), c.hex);

        // Streamed in uneven pieces, empty ones included, the digest is the same.
        core::Digest streamed(c.algorithm);
        const auto bytes = Bytes(c.input);
        std::size_t at = 0;
        // The piece sizes run 0, 3, 24, 171, 1200, 205 and so on, below 4099, and are cut to what
        // is left. For the empty input the loop doesn't run, which tests Final without any Update.
        for (std::size_t piece = 0; at < bytes.size(); piece = (piece * 7 + 3) % 4099) {
            const std::size_t n = piece < bytes.size() - at ? piece : bytes.size() - at;
            streamed.Update(bytes.subspan(at, n));
            at += n;
        }
        EXPECT_EQ(core::DigestHex(streamed.Final()), c.hex);
    }
}

TEST(Digest, FinalEndsTheDigest) {
    core::Digest digest(core::DigestAlgorithm::Sha1);
    digest.Update(Bytes("abc"));
    (void)digest.Final();
    // Both calls must throw rather than return a wrong digest.
    EXPECT_THROW(digest.Update(Bytes("abc")), std::runtime_error);
    EXPECT_THROW((void)digest.Final(), std::runtime_error);
}

}  // namespace
