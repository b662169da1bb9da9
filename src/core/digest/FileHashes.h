#pragma once

#include <array>
#include <cstdint>

#include "core/bytes/FileSource.h"

namespace core {

// The md5, sha1 and sha256 of a whole file.
struct FileHashes {
    std::array<std::uint8_t, 16> md5{};
    std::array<std::uint8_t, 20> sha1{};
    std::array<std::uint8_t, 32> sha256{};
};

// Reads the file once, chunk by chunk, each chunk going to all three digests while it is in the
// cache. What the source throws goes on to the caller; a source that ends sooner than its size
// said gives the digests of what it gave.
FileHashes HashFile(const FileSource& file);

}  // namespace core
