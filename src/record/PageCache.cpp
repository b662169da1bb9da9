#include "record/PageCache.h"

#include <algorithm>
#include <cstring>

namespace record {

std::optional<core::ByteView> PageCache::Held(std::uint64_t offset, std::size_t count) const {
    if (offset >= size_ || count == 0) return core::ByteView{};
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    for (const Page* page : {&first_, &pages_[0], &pages_[1]})
        if (page->size >= wanted && offset >= page->at && offset - page->at <= page->size - wanted)
            return core::ByteView(std::span<const std::uint8_t>(page->bytes.data() + (offset - page->at), wanted));
    return std::nullopt;
}

std::size_t PageCache::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    // Nothing asked for (the section table of an image with no sections): no copy, whose
    // target would be no buffer at all.
    if (offset >= size_ || out.empty()) return 0;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
    const auto holds = [&](const Page& page) {
        return page.size >= wanted && offset >= page.at && offset - page.at <= page.size - wanted;
    };
    const auto serve = [&](const Page& page) {
        std::memcpy(out.data(), page.bytes.data() + (offset - page.at), wanted);
        return wanted;
    };
    if (holds(first_)) return serve(first_);
    for (const auto& page : pages_)
        if (holds(page)) return serve(page);
    // The file's own reader tells a file that got shorter since it was opened. The page at
    // the start, where the headers and the section table are, stays; elsewhere enough for the
    // bytes at the entry point, asked for as 4 and then 1,000: every byte read is a byte the
    // system copies.
    if (offset == 0 && wanted <= kPageSize) {
        first_.size = 0;  // nothing held should the read throw
        first_.size = file_.ReadAt(
            0, std::span(first_.bytes).first(static_cast<std::size_t>(std::min<std::uint64_t>(kPageSize, size_))));
        const auto got = std::min(wanted, first_.size);
        std::memcpy(out.data(), first_.bytes.data(), got);
        return got;
    }
    if (wanted >= kPageSize) return file_.ReadAt(offset, out);
    auto& page = pages_[next_];
    next_ = (next_ + 1) % pages_.size();
    page.at = offset;
    page.size = 0;  // nothing held should the read throw
    page.size = file_.ReadAt(
        offset,
        std::span(page.bytes)
            .first(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(wanted, kSpotSize), size_ - offset))));
    const auto got = std::min(wanted, page.size);
    std::memcpy(out.data(), page.bytes.data(), got);
    return got;
}

}  // namespace record
