#include "core/ImageReader.h"

#include <algorithm>

#include "core/FileLayout.h"

namespace core {

namespace {

// A read brings at least this much into its window, so that the many small reads of one
// table (descriptors, thunks, names) cost one read of the file.
inline constexpr std::size_t kWindowSize = 64 * 1024;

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
    // The headers map at their own offsets, as far as SizeOfHeaders (at least the section
    // table) and the file reach.
    const std::uint64_t tableEnd = std::uint64_t{image.ntHeadersOffset} + kFileHeaderEnd +
                                   image.headers.sizeOfOptionalHeader + kSectionHeaderSize * sections.size();
    const std::uint64_t headersEnd = std::min<std::uint64_t>(
        std::max<std::uint64_t>(image.headers.sizeOfHeaders, tableEnd), std::min<std::uint64_t>(fileSize, 0xFFFFFFFFu));
    headers_ = {0, static_cast<std::uint32_t>(headersEnd), 0, headersEnd};
}

std::optional<FilePlace> ImageReader::Locate(std::uint32_t rva) const {
    for (const auto& region : sections_) {
        if (rva < region.rva || rva - region.rva >= region.span) continue;
        const std::uint32_t delta = rva - region.rva;
        if (delta >= region.inFile) return FilePlace{region.offset + delta, 0};
        return FilePlace{region.offset + delta, region.inFile - delta};
    }
    if (rva < headers_.span) return FilePlace{rva, headers_.inFile - rva};
    return std::nullopt;
}

ByteView ImageReader::Read(std::uint64_t offset, std::size_t count) {
    ++clock_;
    for (auto& window : windows_) {
        if (window.bytes.empty() || offset < window.offset) continue;
        const std::uint64_t into = offset - window.offset;
        if (into <= window.bytes.size() && count <= window.bytes.size() - into) {
            window.used = clock_;
            return ByteView(std::span<const std::uint8_t>(window.bytes).subspan(static_cast<std::size_t>(into), count));
        }
    }
    auto& victim = *std::min_element(windows_.begin(), windows_.end(),
                                     [](const Window& a, const Window& b) { return a.used < b.used; });
    victim.offset = offset;
    victim.used = clock_;
    victim.bytes = ReadClamped(file_, offset, std::max(count, kWindowSize));
    return ByteView(victim.bytes).Clamped(0, count);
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
    const auto view = Bytes(rva, limit + 1);
    if (!view) return std::nullopt;
    const auto bytes = view->bytes().first(std::min(limit, view->size()));
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    if (cut) *cut = end == bytes.end();
    return std::string(bytes.begin(), end);
}

std::optional<std::uint32_t> ImageReader::RvaOfAddress(std::uint64_t va) const {
    const std::uint64_t base = ImageBase();
    if (va < base || va - base > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(va - base);
}

}  // namespace core
