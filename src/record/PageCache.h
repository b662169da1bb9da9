#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/bytes/FileSource.h"
#include "core/headers/PeImage.h"

namespace record {

// Keeps the file's first page and the last two small reads elsewhere: an analysis asks for the
// DOS header, the NT headers twice, the section table, the first bytes at the entry point and
// the 1,000 bytes there, and the detections look at the headers' page again (Rich header, UPX's
// pack header), and in a batch each read costs more as a system call than as bytes. Usually that
// is two reads: the headers' page and the entry point's. Reads of a page or more (the overlay's
// start, the image readers' windows) go straight to the file: their callers keep what they read.
class PageCache final : public core::FileSource {
public:
    explicit PageCache(const core::FileSource& file) : file_(file), size_(file.Size()) {}

    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;
    // From the headers' page or one of the last small reads, when one holds the whole of it.
    std::optional<core::ByteView> Held(std::uint64_t offset, std::size_t count) const override;

private:
    static constexpr std::size_t kPageSize = 4096;
    static constexpr std::size_t kSpotSize = 1024;
    static_assert(core::kEntryBytes + 4 <= kSpotSize);
    struct Page {
        std::uint64_t at = 0;
        std::size_t size = 0;
        std::array<std::uint8_t, kPageSize> bytes;
    };
    const core::FileSource& file_;
    const std::uint64_t size_;
    mutable Page first_;  // at offset 0, once read
    mutable std::array<Page, 2> pages_;
    mutable std::size_t next_ = 0;
};

}  // namespace record
