#include "core/digest/FuzzyHash.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#ifdef QUARNEL_TEST_LIBFUZZY
#include <fuzzy.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// A fixed stream of bytes (xorshift32), the same in every build.
Bytes Noise(std::size_t size, std::uint32_t seed, std::uint32_t alphabet = 256) {
    Bytes bytes(size);
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>((state >> 8) % alphabet);
    }
    return bytes;
}

Bytes Repeated(const Bytes& unit, std::size_t times) {
    Bytes bytes;
    for (std::size_t i = 0; i < times; ++i) bytes.insert(bytes.end(), unit.begin(), unit.end());
    return bytes;
}

// `extra`: how many bytes more than given the hash is told to expect, as when a file ends
// sooner than its size said.
std::string Hash(const Bytes& bytes, std::size_t piece, std::uint64_t extra = 0) {
    core::FuzzyHash hash(bytes.size() + extra);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        hash.Update(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    return hash.Final().value_or("(none)");
}

struct Input {
    std::string name;
    Bytes bytes;
};

// Inputs that reach each rule: the first guess of the block size at each of its boundaries, the
// step down where a block size ends fewer than 32 pieces, digests full at 63 signs, runs of one
// byte and repeated blocks (a sign repeated many times over is kept, not cut to three: ssdeep
// prints its digests unshortened), a file ending in seven zero bytes (no last sign).
std::vector<Input> Inputs() {
    std::vector<Input> inputs = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"seven bytes", {5, 0, 0, 0, 0, 0, 0}},
        {"ending in seven zeros",
         [] {
             auto bytes = Noise(5000, 7);
             bytes.insert(bytes.end(), 7, 0);
             return bytes;
         }()},
        {"100000 times 'a'", Bytes(100000, 'a')},
        {"100000 zeros", Bytes(100000, 0)},
        {"a block of 37 bytes 200 times", Repeated(Noise(37, 11), 200)},
        {"a block of 300 bytes 200 times", Repeated(Noise(300, 1), 200)},
        {"three byte values", Noise(70000, 3, 3)},
        {"two letters", Noise(50000, 4, 2)},
        {"mostly zeros",
         [] {
             auto bytes = Noise(300000, 5);
             for (std::size_t i = 0; i < bytes.size(); ++i)
                 if (i % 977 > 40) bytes[i] = 0;
             return bytes;
         }()},
        {"random 3 MB", Noise(3 << 20, 6)},
    };
    for (int level = 0; level <= 11; ++level) {
        const std::size_t boundary = (std::size_t{3} << level) * 64;
        for (const std::size_t size : {boundary - 1, boundary, boundary + 1})
            inputs.push_back({"random " + std::to_string(size), Noise(size, static_cast<std::uint32_t>(size))});
        // Low in pieces at the first guess, so the digest steps down a block size.
        inputs.push_back({"sparse " + std::to_string(boundary + 1), [&] {
                              auto bytes = Noise(boundary + 1, 9);
                              for (std::size_t i = 0; i < bytes.size(); ++i)
                                  if (i % 64 > 10) bytes[i] = 0;
                              return bytes;
                          }()});
    }
    return inputs;
}

// However the bytes are cut, the digest is the same: the rolling window and the pieces carry
// over from one call to the next.
TEST(FuzzyHash, SameDigestHoweverCut) {
    for (const auto& input : Inputs()) {
        SCOPED_TRACE(input.name);
        const auto whole = Hash(input.bytes, std::max<std::size_t>(input.bytes.size(), 1));
        for (const std::size_t piece : {1u, 2u, 3u, 5u, 7u, 13u, 4095u, 4097u, 65537u})
            if (input.bytes.size() / piece < 20000) {
                EXPECT_EQ(Hash(input.bytes, piece), whole) << piece;
            }
    }
}

// Digests Debian's ssdeep tool (2.14.1) printed for these inputs: a check of every build, the
// Windows ones too, where there is no library to compare with.
TEST(FuzzyHash, DigestsOfSsdeepTool) {
    struct Case {
        Bytes bytes;
        const char* digest;
    };
    const Case cases[] = {
        {{}, "3::"},
        {{'a', 'b', 'c'}, "3:uG:uG"},
        {Noise(5000, 7), "96:LCm2h40RPudBguRrUHH/n8NKMyDrJa7lo/q7Piki5LLmkvLColus:LCrRGdBRrIFD87MCi3L/vus"},
        {Noise(200000, 8),
         "3072:2vjJl7BSdlOHDuV20zdK40L+Wl36WzlSp8QWk+IppHMEUXgNZ3SCWsguZE5ZB6CG:gjbkESV2EB0X7zDHI4BQNZf/zMZTKLV"},
        // Three byte values: few pieces end, and the digest steps down from 24576 to 384.
        {Noise(1000000, 10, 3), "384:Wkp1IG/4nADN+AOlGJbf7a5GYpobUTNmkfXOKeKHRltYpq5g3CY3Yfk/1ql3piqs:r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(Hash(c.bytes, std::max<std::size_t>(c.bytes.size(), 1)), c.digest);
        EXPECT_EQ(Hash(c.bytes, 4096, 1 << 20), c.digest);  // a file that ends sooner than said
    }
}

TEST(FuzzyHash, MoreThanTheBoundGivesNoDigest) {
    core::FuzzyHash hash(2);
    const Bytes bytes = {1, 2, 3};
    hash.Update(bytes);
    EXPECT_FALSE(hash.Final());
}

#ifdef QUARNEL_TEST_LIBFUZZY
// Ours and libfuzzy's, on every input.
TEST(FuzzyHash, SameAsLibfuzzy) {
    for (const auto& input : Inputs()) {
        SCOPED_TRACE(input.name);
        char expected[FUZZY_MAX_RESULT];
        ASSERT_EQ(fuzzy_hash_buf(input.bytes.data(), static_cast<std::uint32_t>(input.bytes.size()), expected), 0);
        EXPECT_EQ(Hash(input.bytes, 128 << 10), expected);
        // Told of more bytes than come, the hash is still that of the bytes given.
        EXPECT_EQ(Hash(input.bytes, 128 << 10, input.bytes.size() + 1), expected);
    }
}
#endif

}  // namespace
