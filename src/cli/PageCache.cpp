#include "cli/PageCache.h"

#include <algorithm>
#include <cstring>

namespace cli {

std::size_t PageCache::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset >= size_) return 0;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
    if (wanted > kPageSize) return file_.ReadAt(offset, out);
    for (const auto& page : pages_) {
        if (page.size >= wanted && offset >= page.at && offset - page.at <= page.size - wanted) {
            std::memcpy(out.data(), page.bytes.data() + (offset - page.at), wanted);
            return wanted;
        }
    }
    // The file's own reader tells a file that got shorter since it was opened. A page at
    // the start, where the headers and the section table are; elsewhere enough for the
    // bytes at the entry point, asked for as 4 and then 1,000, or an overlay's first bytes:
    // every byte read is a byte the system copies.
    auto& page = pages_[next_];
    next_ = (next_ + 1) % pages_.size();
    page.at = offset;
    const std::size_t fill = offset == 0 ? kPageSize : std::max(wanted, kSpotSize);
    page.size = file_.ReadAt(
        offset, std::span(page.bytes).first(static_cast<std::size_t>(std::min<std::uint64_t>(fill, size_ - offset))));
    const auto got = std::min(wanted, page.size);
    std::memcpy(out.data(), page.bytes.data(), got);
    return got;
}

}  // namespace cli
