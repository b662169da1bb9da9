#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes/FileSource.h"
#include "core/headers/Overlay.h"

namespace core {

// The md5 and sha256 of one range of a file (a section's raw data).
struct RangeHashes {
    std::array<std::uint8_t, 16> md5{};
    std::array<std::uint8_t, 32> sha256{};
};

// The Authenticode digest of an image (its bytes but the checksum, the certificate table's
// directory entry and the table itself), which a signature signs: of every image, signed or not.
struct AuthenticodeHashes {
    std::array<std::uint8_t, 20> sha1{};
    std::array<std::uint8_t, 32> sha256{};
};

// The hashes of a whole file and, for an image, of its parts.
struct FileHashes {
    std::array<std::uint8_t, 16> md5{};
    std::array<std::uint8_t, 20> sha1{};
    std::array<std::uint8_t, 32> sha256{};
    // ssdeep's context-triggered piecewise hash ("96:abc...:def...", FuzzyHash); nothing only
    // for a file past 192 GiB, more than the format can say.
    std::optional<std::string> ssdeep;
    // Of the ranges asked for, in their order; nothing for a range past the bounds below.
    std::vector<std::optional<RangeHashes>> ranges;
    std::optional<AuthenticodeHashes> authenticode;
};

// Whatever a section table says, the ranges' digests take bounded time: ranges alike are hashed
// once, at most kHashedRanges distinct ones, and together no more bytes than the file's size and
// kHashedRangesExtra (sections apart add up to the file at most; a hostile table's overlapping
// ranges would otherwise hash the file once per section). Ranges past either bound are not hashed.
inline constexpr std::size_t kHashedRanges = 4096;
inline constexpr std::uint64_t kHashedRangesExtra = std::uint64_t{64} << 20;

// What HashFile hashes beyond the whole file.
struct HashPlan {
    std::vector<FileRange> ranges;  // each hashed on its own (md5, sha256)
    // The Authenticode digest's ranges, in order (AuthenticodeRanges); nothing for no image.
    std::optional<std::vector<FileRange>> authenticode;
};

// Reads the file once, chunk by chunk, each chunk going to every digest that wants its bytes
// while it is in the cache. What the source throws goes on to the caller; a source that ends
// sooner than its size said gives the digests of what it gave.
FileHashes HashFile(const FileSource& file, const HashPlan& plan = {});

// Where ssdeep's hash comes from, for --version: "built in" (FuzzyHash, in every build).
const char* FuzzyHashLibrary();

}  // namespace core
