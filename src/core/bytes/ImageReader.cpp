#include "core/bytes/ImageReader.h"

#include <algorithm>

#include "core/headers/FileLayout.h"

namespace core {

namespace {

// Windows hold whole blocks of the file, aligned as the system's page cache keeps them, so
// that the bytes just before a structure come along and no read touches a page twice. A
// window starts at one block: a look-up (a CLR header, a version resource's directories)
// copies little. One that follows on from another window doubles it, up to kMaxWindow, so
// that the many small reads of a long table (descriptors, thunks, names) cost few reads.
inline constexpr std::size_t kBlock = 4096;
inline constexpr std::size_t kMaxWindow = 64 * 1024;
// Up to this many sections are looked through in table order, the first that holds an RVA
// winning, as the loader's own look-up does; beyond, through a search by start.
inline constexpr std::size_t kLinearSections = 96;

}  // namespace

ImageReader::ImageReader(const FileSource& file, const PeImage& image) : file_(file), image_(image) {
    const std::uint64_t fileSize = file.Size();
    const auto& sections = image.sections;
    sections_.reserve(sections.size());
    for (std::size_t k = 0; k < sections.size(); ++k) {
        const auto& s = sections[k];
        Region region;
        region.rva = s.virtualAddress;
        region.offset = LoaderRawPointer(s.pointerToRawData, image.headers.fileAlignment);
        // RVAs reach over the larger of the virtual and the raw size, cut where the next section
        // starts; only the raw data is in the file, the rest reads as absent.
        std::uint64_t span = std::max(s.virtualSize, s.sizeOfRawData);
        if (k + 1 < sections.size() && sections[k + 1].virtualAddress > s.virtualAddress)
            span = std::min<std::uint64_t>(span, sections[k + 1].virtualAddress - s.virtualAddress);
        region.span = static_cast<std::uint32_t>(std::min<std::uint64_t>(span, 0xFFFFFFFFu - s.virtualAddress));
        const std::uint64_t raw = std::min<std::uint64_t>(s.sizeOfRawData, region.span);
        region.inFile = region.offset >= fileSize ? 0 : std::min(raw, fileSize - region.offset);
        sections_.push_back(region);
    }
    if (sections_.size() > kLinearSections) {
        byStart_.resize(sections_.size());
        for (std::uint32_t k = 0; k < byStart_.size(); ++k) byStart_[k] = k;
        std::stable_sort(byStart_.begin(), byStart_.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return sections_[a].rva < sections_[b].rva; });
    }
    // The headers map at their own offsets, as far as SizeOfHeaders (at least the section
    // table) and the file reach.
    const std::uint64_t tableEnd = std::uint64_t{image.ntHeadersOffset} + kFileHeaderEnd +
                                   image.headers.sizeOfOptionalHeader + kSectionHeaderSize * sections.size();
    const std::uint64_t headersEnd = std::min<std::uint64_t>(
        std::max<std::uint64_t>(image.headers.sizeOfHeaders, tableEnd), std::min<std::uint64_t>(fileSize, 0xFFFFFFFFu));
    headers_ = {0, static_cast<std::uint32_t>(headersEnd), 0, headersEnd};
}

std::optional<FilePlace> ImageReader::Locate(std::uint32_t rva) const {
    const auto place = [&](const Region& region) -> std::optional<FilePlace> {
        if (rva < region.rva || rva - region.rva >= region.span) return std::nullopt;
        const std::uint32_t delta = rva - region.rva;
        if (delta >= region.inFile) return FilePlace{region.offset + delta, 0};
        return FilePlace{region.offset + delta, region.inFile - delta};
    };
    if (byStart_.empty()) {
        for (const auto& region : sections_)
            if (const auto found = place(region)) return found;
    } else {
        // The sections that start at or below the RVA, nearest first; overlapping ones beyond
        // the nearest few are not looked at.
        // Reads come in runs inside a section or two (a table and what its entries point at):
        // where the RVA lies between the starts around one of the last two searches' answers,
        // the search would give that answer again.
        const auto start = [&](std::size_t at) { return sections_[byStart_[at]].rva; };
        const auto answers = [&](std::size_t at) {
            return (at == 0 || start(at - 1) <= rva) && (at == byStart_.size() || rva < start(at));
        };
        std::size_t bound = lastBounds_[0];
        if (!answers(bound)) {
            bound = lastBounds_[1];
            if (!answers(bound))
                bound = static_cast<std::size_t>(
                    std::upper_bound(byStart_.begin(), byStart_.end(), rva,
                                     [&](std::uint32_t value, std::uint32_t k) { return value < sections_[k].rva; }) -
                    byStart_.begin());
            lastBounds_ = {bound, lastBounds_[0]};
        }
        auto it = byStart_.begin() + static_cast<std::ptrdiff_t>(bound);
        for (int tries = 0; it != byStart_.begin() && tries < 8; ++tries)
            if (const auto found = place(sections_[*--it])) return found;
    }
    if (rva < headers_.span) return FilePlace{rva, headers_.inFile - rva};
    return std::nullopt;
}

ByteView ImageReader::Held(std::uint64_t offset, std::size_t count) {
    for (auto& window : windows_) {
        if (window.size == 0 || offset < window.offset || offset - window.offset >= window.size) continue;
        window.used = ++clock_;
        return window.Bytes().Clamped(static_cast<std::size_t>(offset - window.offset), count);
    }
    return {};
}

ByteView ImageReader::Read(std::uint64_t offset, std::size_t count) {
    ++clock_;
    for (auto& window : windows_) {
        if (window.size == 0 || offset < window.offset) continue;
        const std::uint64_t into = offset - window.offset;
        if (into <= window.size && count <= window.size - into) {
            window.used = clock_;
            return window.Bytes().Clamped(static_cast<std::size_t>(into), count);
        }
    }
    const std::uint64_t start = offset - offset % kBlock;
    std::size_t fill = kBlock;
    for (const auto& window : windows_)
        if (window.size != 0 && start >= window.offset && start - window.offset <= 2 * std::uint64_t{window.size})
            fill = std::max(fill, std::min(2 * window.size, kMaxWindow));
    // `count` is at most kMaxRead, so the sum stays far from the type's end.
    const std::uint64_t needed = offset - start + count;
    const std::uint64_t fileSize = file_.Size();
    const std::uint64_t inFile = start < fileSize ? fileSize - start : 0;
    const auto size = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(fill, (needed + kBlock - 1) / kBlock * kBlock), inFile));
    auto& victim = *std::min_element(windows_.begin(), windows_.end(),
                                     [](const Window& a, const Window& b) { return a.used < b.used; });
    if (victim.capacity < size) {
        victim.buffer.reset();
        victim.buffer.reset(new std::uint8_t[size]);
        victim.capacity = size;
    }
    victim.offset = start;
    victim.used = clock_;
    victim.size = 0;  // nothing held should the read throw
    victim.size = file_.ReadAt(start, std::span<std::uint8_t>(victim.buffer.get(), size));
    return victim.Bytes().Clamped(static_cast<std::size_t>(offset - start), count);
}

std::optional<ByteView> ImageReader::Bytes(std::uint32_t rva, std::size_t count) {
    const auto place = Locate(rva);
    if (!place) return std::nullopt;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>({count, place->available, std::uint64_t{kMaxRead}}));
    if (wanted == 0) return ByteView();
    return Read(place->offset, wanted);
}

ByteView ImageReader::FileBytes(std::uint64_t offset, std::size_t count) {
    return Read(offset, std::min(count, kMaxRead));
}

std::optional<std::uint32_t> ImageReader::U32(std::uint32_t rva) {
    const auto view = Bytes(rva, 4);
    return view ? view->U32(0) : std::nullopt;
}

std::optional<std::uint64_t> ImageReader::U64(std::uint32_t rva) {
    const auto view = Bytes(rva, 8);
    if (!view || view->size() < 8) return std::nullopt;
    return std::uint64_t{*view->U32(0)} | std::uint64_t{*view->U32(4)} << 32;
}

std::optional<std::string> ImageReader::String(std::uint32_t rva, std::size_t limit, bool* cut) {
    const auto place = Locate(rva);
    if (!place) return std::nullopt;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>({limit + 1, place->available, std::uint64_t{kMaxRead}}));
    const auto text = [&](ByteView view, bool whole) -> std::optional<std::string> {
        const auto bytes = view.bytes().first(std::min(limit, view.size()));
        const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
        if (end == bytes.end() && !whole) return std::nullopt;
        if (cut) *cut = end == bytes.end();
        return std::string(bytes.begin(), end);
    };
    // Most texts end well inside a window that already holds their start: no read for them.
    if (wanted > 0)
        if (auto found = text(Held(place->offset, wanted), false)) return found;
    return text(wanted == 0 ? ByteView() : Read(place->offset, wanted), true);
}

std::optional<std::uint32_t> ImageReader::RvaOfAddress(std::uint64_t va) const {
    const std::uint64_t base = ImageBase();
    if (va < base || va - base > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(va - base);
}

}  // namespace core
