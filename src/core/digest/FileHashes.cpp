#include "core/digest/FileHashes.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/digest/Digest.h"
#include "core/digest/FuzzyHash.h"

namespace core {

namespace {

// Large enough that the reads cost little next to the digests, small enough that a chunk stays
// in the second-level cache while the digests pass over it.
constexpr std::size_t kHashChunk = std::size_t{128} << 10;

template <std::size_t N>
void CopyDigest(Digest& digest, std::array<std::uint8_t, N>& out) {
    const auto bytes = digest.Final();
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
}

// A digest of some ranges of the file, fed the part of each chunk that lies in them.
struct RangeDigest {
    std::vector<FileRange> ranges;  // increasing and apart
    std::size_t next = 0;           // the first range not wholly fed

    template <typename Feed>
    void Take(std::uint64_t at, std::span<const std::uint8_t> piece, Feed feed) {
        const std::uint64_t end = at + piece.size();
        while (next < ranges.size()) {
            const auto& range = ranges[next];
            const std::uint64_t from = std::max(range.offset, at), to = std::min(range.End(), end);
            if (from < to)
                feed(piece.subspan(static_cast<std::size_t>(from - at), static_cast<std::size_t>(to - from)));
            if (range.End() > end) return;
            ++next;
        }
    }
};

bool IncreasingAndApart(const std::vector<FileRange>& ranges) {
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].offset < ranges[i - 1].End()) return false;
    return true;
}

}  // namespace

const char* FuzzyHashLibrary() { return "built in"; }

FileHashes HashFile(const FileSource& file, const HashPlan& plan) {
    Digest md5(DigestAlgorithm::Md5), sha1(DigestAlgorithm::Sha1), sha256(DigestAlgorithm::Sha256);
    const std::uint64_t size = file.Size();
    // Told the length first, the fuzzy hash follows only the block sizes it can choose.
    FuzzyHash fuzzy(size);
    struct Part {
        RangeDigest feed;
        Digest md5{DigestAlgorithm::Md5}, sha256{DigestAlgorithm::Sha256};
    };
    // Ranges alike (sections that share their raw data; a hostile table may repeat one range
    // thousands of times) are hashed once.
    std::vector<std::unique_ptr<Part>> parts;
    std::vector<std::optional<std::size_t>> partOf(plan.ranges.size());
    {
        std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::size_t>> seen;  // sorted
        std::uint64_t budget = size + kHashedRangesExtra;
        for (std::size_t k = 0; k < plan.ranges.size(); ++k) {
            const std::pair key(plan.ranges[k].offset, plan.ranges[k].size);
            const auto at = std::lower_bound(seen.begin(), seen.end(), key, [](const auto& entry, const auto& wanted) {
                return entry.first < wanted;
            });
            if (at != seen.end() && at->first == key) {
                partOf[k] = at->second;
                continue;
            }
            if (parts.size() == kHashedRanges || plan.ranges[k].size > budget) continue;
            budget -= plan.ranges[k].size;
            partOf[k] = parts.size();
            seen.insert(at, {key, parts.size()});
            parts.push_back(std::make_unique<Part>());
            parts.back()->feed.ranges = {plan.ranges[k]};
        }
    }
    // Ranges that overlap or go back (a hostile section table) are hashed in a pass of their own.
    std::optional<RangeDigest> authenticodeFeed;
    std::optional<Digest> authenticodeSha1, authenticodeSha256;
    if (plan.authenticode) {
        authenticodeSha1.emplace(DigestAlgorithm::Sha1);
        authenticodeSha256.emplace(DigestAlgorithm::Sha256);
        if (IncreasingAndApart(*plan.authenticode)) authenticodeFeed.emplace().ranges = *plan.authenticode;
    }
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kHashChunk, size)));
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
        const std::size_t got = file.ReadAt(at, std::span(chunk).first(wanted));
        if (got == 0) break;
        const std::span<const std::uint8_t> piece(chunk.data(), got);
        md5.Update(piece);
        sha1.Update(piece);
        sha256.Update(piece);
        fuzzy.Update(piece);
        for (auto& part : parts)
            part->feed.Take(at, piece, [&](std::span<const std::uint8_t> bytes) {
                part->md5.Update(bytes);
                part->sha256.Update(bytes);
            });
        if (authenticodeFeed)
            authenticodeFeed->Take(at, piece, [&](std::span<const std::uint8_t> bytes) {
                authenticodeSha1->Update(bytes);
                authenticodeSha256->Update(bytes);
            });
        at += got;
    }
    FileHashes hashes;
    CopyDigest(md5, hashes.md5);
    CopyDigest(sha1, hashes.sha1);
    CopyDigest(sha256, hashes.sha256);
    hashes.ssdeep = fuzzy.Final();
    std::vector<RangeHashes> distinct(parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        CopyDigest(parts[k]->md5, distinct[k].md5);
        CopyDigest(parts[k]->sha256, distinct[k].sha256);
    }
    for (const auto& k : partOf) hashes.ranges.push_back(k ? std::optional(distinct[*k]) : std::nullopt);
    if (plan.authenticode) {
        auto& out = hashes.authenticode.emplace();
        if (!authenticodeFeed) {
            // The ranges in their own order, read again.
            std::vector<std::uint8_t> buffer(kHashChunk);
            for (const auto& range : *plan.authenticode) {
                for (std::uint64_t at = range.offset; at < range.End();) {
                    const auto wanted =
                        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), range.End() - at));
                    const std::size_t got = file.ReadAt(at, std::span(buffer).first(wanted));
                    if (got == 0) break;
                    authenticodeSha1->Update(std::span(buffer).first(got));
                    authenticodeSha256->Update(std::span(buffer).first(got));
                    at += got;
                }
            }
        }
        CopyDigest(*authenticodeSha1, out.sha1);
        CopyDigest(*authenticodeSha256, out.sha256);
    }
    return hashes;
}

}  // namespace core
