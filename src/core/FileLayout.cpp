#include "core/FileLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace core {

void ByteHistogram::Add(std::span<const std::uint8_t> bytes) {
    const std::size_t size = bytes.size();
    const std::uint8_t* data = bytes.data();
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++counts_[0][data[i]];
        ++counts_[1][data[i + 1]];
        ++counts_[2][data[i + 2]];
        ++counts_[3][data[i + 3]];
    }
    for (; i < size; ++i) ++counts_[0][data[i]];
    total_ += size;
}

double ByteHistogram::Entropy() const {
    if (total_ == 0) return 0;
    const double total = static_cast<double>(total_);
    double entropy = 0;
    for (std::size_t value = 0; value < 256; ++value) {
        const std::uint64_t count = counts_[0][value] + counts_[1][value] + counts_[2][value] + counts_[3][value];
        if (count == 0) continue;
        const double p = static_cast<double>(count) / total;
        entropy -= p * std::log2(p);
    }
    return entropy;
}

FileRange SectionRawRange(const SectionHeader& section, std::uint64_t fileSize) {
    const std::uint64_t offset = std::min<std::uint64_t>(section.pointerToRawData, fileSize);
    const std::uint64_t end =
        std::min<std::uint64_t>(std::uint64_t{section.pointerToRawData} + section.sizeOfRawData, fileSize);
    return {offset, end - offset};
}

std::optional<std::size_t> ResourceSection(const PeImage& image) {
    const auto& directory = image.headers.dataDirectories[kResourceDirectory];
    if (directory.virtualAddress == 0) return std::nullopt;
    for (std::size_t k = 0; k < image.sections.size(); ++k) {
        const auto& section = image.sections[k];
        const std::uint32_t size = section.virtualSize ? section.virtualSize : section.sizeOfRawData;
        if (section.virtualAddress <= directory.virtualAddress &&
            directory.virtualAddress - section.virtualAddress < size)
            return k;
    }
    return std::nullopt;
}

void JudgePacked(const PeImage& image, std::uint64_t fileSize, EntropyReport& report) {
    const auto verdict = [&](PackedReason reason, std::optional<std::size_t> section) {
        report.packed = reason != PackedReason::None;
        report.reason = reason;
        report.reasonSection = section;
    };
    const auto entry = image.entrySection;
    if (entry && SectionRawRange(image.sections[*entry], fileSize).size == 0)
        return verdict(PackedReason::EntryInEmptySection, entry);
    const auto resources = ResourceSection(image);
    for (std::size_t k = 0; k < report.sections.size() && k < image.sections.size(); ++k) {
        const auto flags = image.sections[k].characteristics;
        if (k == resources || !(flags & (kSectionExecutable | kSectionWritable))) continue;
        if (report.sections[k] && *report.sections[k] > kPackedEntropy)
            return verdict(PackedReason::HighEntropySection, k);
    }
    if (entry) {
        const auto flags = image.sections[*entry].characteristics;
        if (!(flags & kSectionExecutable)) return verdict(PackedReason::EntryNotExecutable, entry);
        if (flags & kSectionWritable) return verdict(PackedReason::EntryInWritableSection, entry);
    }
    verdict(PackedReason::None, std::nullopt);
}

namespace {

// Large enough that a read costs little per byte, small enough to stay in the cache.
inline constexpr std::size_t kChunkSize = 64 * 1024;

}  // namespace

EntropyReport MeasureEntropy(const FileSource& file, const PeImage& image) {
    const std::uint64_t size = file.Size();
    std::vector<FileRange> ranges;
    ranges.reserve(image.sections.size());
    for (const auto& section : image.sections) ranges.push_back(SectionRawRange(section, size));

    ByteHistogram whole;
    std::vector<ByteHistogram> sections(ranges.size());
    std::vector<std::uint8_t> chunk(kChunkSize);
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, size - at));
        const std::size_t got = file.ReadAt(at, std::span(chunk).first(wanted));
        if (got == 0) break;  // the source ended sooner than it said; a real file's reader throws
        const std::span<const std::uint8_t> piece(chunk.data(), got);
        whole.Add(piece);
        const std::uint64_t pieceEnd = at + got;
        // Sections may overlap one another: each counts every byte it covers.
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            const std::uint64_t from = std::max(at, ranges[k].offset);
            const std::uint64_t to = std::min(pieceEnd, ranges[k].End());
            if (from < to)
                sections[k].Add(
                    piece.subspan(static_cast<std::size_t>(from - at), static_cast<std::size_t>(to - from)));
        }
        at = pieceEnd;
    }

    EntropyReport report;
    report.file = whole.Entropy();
    report.sections.resize(ranges.size());
    for (std::size_t k = 0; k < ranges.size(); ++k)
        if (ranges[k].size > 0) report.sections[k] = sections[k].Entropy();
    JudgePacked(image, size, report);
    return report;
}

const char* ArchiveName(ArchiveKind kind) {
    switch (kind) {
    case ArchiveKind::Zip: return "zip";
    case ArchiveKind::SevenZip: return "7z";
    case ArchiveKind::Rar4: return "rar4";
    case ArchiveKind::Rar5: return "rar5";
    case ArchiveKind::Cab: return "cab";
    case ArchiveKind::Nsis: return "nsis";
    case ArchiveKind::None: break;
    }
    return "";
}

std::uint64_t ImageDataEnd(const PeImage& image, std::uint64_t fileSize) {
    const std::uint64_t tableEnd = std::uint64_t{image.ntHeadersOffset} + kFileHeaderEnd +
                                   image.headers.sizeOfOptionalHeader + kSectionHeaderSize * image.sections.size();
    std::uint64_t end = std::max<std::uint64_t>(tableEnd, image.headers.sizeOfHeaders);
    for (const auto& section : image.sections)
        if (section.sizeOfRawData > 0)
            end = std::max(end, std::uint64_t{section.pointerToRawData} + section.sizeOfRawData);
    return std::min(end, fileSize);
}

namespace {

// The NSIS first header: flags, then this, then the sizes of the header and of the data.
inline constexpr char kNsisSignature[] = "\xEF\xBE\xAD\xDENullsoftInst";

struct ArchiveSignature {
    ArchiveKind kind;
    std::size_t at;
    std::string_view bytes;
};

}  // namespace

ArchiveKind ArchiveAtStart(std::span<const std::uint8_t> start) {
    using namespace std::string_view_literals;
    static constexpr ArchiveSignature kSignatures[] = {
        {ArchiveKind::Zip, 0, "PK\x03\x04"sv},
        {ArchiveKind::SevenZip, 0, "7z\xBC\xAF\x27\x1C"sv},
        {ArchiveKind::Rar4, 0, "Rar!\x1A\x07\x00"sv},
        {ArchiveKind::Rar5, 0, "Rar!\x1A\x07\x01\x00"sv},
        {ArchiveKind::Cab, 0, "MSCF\0\0\0\0"sv},
        // The installer's first header starts the overlay with four bytes of flags; the
        // signature right at the start is taken too.
        {ArchiveKind::Nsis, 4, std::string_view(kNsisSignature, sizeof kNsisSignature - 1)},
        {ArchiveKind::Nsis, 0, std::string_view(kNsisSignature, sizeof kNsisSignature - 1)},
    };
    const ByteView view(start);
    for (const auto& signature : kSignatures) {
        const auto bytes = view.Sub(signature.at, signature.bytes.size());
        if (bytes && std::memcmp(bytes->bytes().data(), signature.bytes.data(), signature.bytes.size()) == 0)
            return signature.kind;
    }
    return ArchiveKind::None;
}

std::optional<Overlay> FindOverlay(const FileSource& file, const PeImage& image) {
    const std::uint64_t size = file.Size();
    const std::uint64_t end = ImageDataEnd(image, size);
    if (end >= size) return std::nullopt;
    Overlay overlay;
    overlay.range = {end, size - end};
    overlay.archive = ArchiveAtStart(ReadClamped(file, end, 32));
    return overlay;
}

std::uint32_t LoaderRawPointer(std::uint32_t pointerToRawData, std::uint32_t fileAlignment) {
    return fileAlignment >= 0x200 ? pointerToRawData & ~std::uint32_t{0x1FF} : pointerToRawData;
}

std::optional<LoaderEntry> LoaderEntryOffset(const PeImage& image) {
    if (!image.entrySection) return std::nullopt;
    auto section = image.sections[*image.entrySection];
    section.pointerToRawData = LoaderRawPointer(section.pointerToRawData, image.headers.fileAlignment);
    LoaderEntry entry;
    entry.fileOffset = EntryPointFileOffset(image.headers.addressOfEntryPoint, section);
    entry.differs = entry.fileOffset != image.entryFileOffset;
    return entry;
}

}  // namespace core
