#include "core/digest/FileHashes.h"

#include <algorithm>
#include <vector>

#include "core/digest/Digest.h"

namespace core {

namespace {

// Large enough that the reads cost little next to the digests, small enough that a chunk stays
// in the second-level cache while the three digests pass over it.
constexpr std::size_t kHashChunk = std::size_t{128} << 10;

template <std::size_t N>
void CopyDigest(Digest& digest, std::array<std::uint8_t, N>& out) {
    const auto bytes = digest.Final();
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
}

}  // namespace

FileHashes HashFile(const FileSource& file) {
    Digest md5(DigestAlgorithm::Md5), sha1(DigestAlgorithm::Sha1), sha256(DigestAlgorithm::Sha256);
    const std::uint64_t size = file.Size();
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kHashChunk, size)));
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
        const std::size_t got = file.ReadAt(at, std::span(chunk).first(wanted));
        if (got == 0) break;
        const std::span<const std::uint8_t> piece(chunk.data(), got);
        md5.Update(piece);
        sha1.Update(piece);
        sha256.Update(piece);
        at += got;
    }
    FileHashes hashes;
    CopyDigest(md5, hashes.md5);
    CopyDigest(sha1, hashes.sha1);
    CopyDigest(sha256, hashes.sha256);
    return hashes;
}

}  // namespace core
