#include "core/headers/FileLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace core {

namespace {

// Counts each byte in four tables in turn, so that runs of one value do not wait on the same
// counter; the sum of the four tables is the count of each value.
template <typename Count>
void CountInFourTables(std::array<std::array<Count, 256>, 4>& counts, std::span<const std::uint8_t> bytes) {
    const std::size_t size = bytes.size();
    const std::uint8_t* data = bytes.data();
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++counts[0][data[i]];
        ++counts[1][data[i + 1]];
        ++counts[2][data[i + 2]];
        ++counts[3][data[i + 3]];
    }
    for (; i < size; ++i) ++counts[0][data[i]];
}

}  // namespace

void ByteHistogram::Add(std::span<const std::uint8_t> bytes) {
    CountInFourTables(counts_, bytes);
    total_ += bytes.size();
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
    const auto& directory = image.headers.dataDirectories[SlotIndex(DirectorySlot::Resource)];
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
        const bool codeOrData = HasFlag(flags, SectionFlag::Execute) || HasFlag(flags, SectionFlag::Write);
        if (k == resources || !codeOrData) continue;
        if (report.sections[k] && *report.sections[k] > kPackedEntropy)
            return verdict(PackedReason::HighEntropySection, k);
    }
    if (entry) {
        const auto flags = image.sections[*entry].characteristics;
        if (!HasFlag(flags, SectionFlag::Execute)) return verdict(PackedReason::EntryNotExecutable, entry);
        if (HasFlag(flags, SectionFlag::Write)) return verdict(PackedReason::EntryInWritableSection, entry);
    }
    verdict(PackedReason::None, std::nullopt);
}

namespace {

// Large enough that a read costs little per byte, small enough to stay in the cache.
inline constexpr std::size_t kChunkSize = 64 * 1024;

// Counts of each byte value, modulo 2^32.
using Counts32 = std::array<std::uint32_t, 256>;

// The counts of each byte value from the start of the file, modulo 2^32, counted in four
// tables as ByteHistogram does. A range's counts are the difference of the counts at its end
// and at its start: exact, since a raw range (a 32-bit size) holds fewer than 2^32 bytes.
class RunningCounts {
public:
    void Add(std::span<const std::uint8_t> bytes) { CountInFourTables(counts_, bytes); }
    Counts32 Now() const {
        Counts32 sum;
        for (std::size_t value = 0; value < 256; ++value)
            sum[value] = counts_[0][value] + counts_[1][value] + counts_[2][value] + counts_[3][value];
        return sum;
    }

private:
    std::array<Counts32, 4> counts_{};
};

Counts32 Difference(const Counts32& later, const Counts32& earlier) {
    Counts32 counts;
    for (std::size_t value = 0; value < 256; ++value) counts[value] = later[value] - earlier[value];  // modulo 2^32
    return counts;
}

// Where one of the measured ranges starts or ends.
struct RangeEvent {
    std::uint64_t offset = 0;
    std::uint32_t range = 0;  // into the distinct ranges
    bool start = false;
};

// The entropy of the bytes counted in `counts`, computed as ByteHistogram computes it, so
// that the same bytes give the same figure to the last bit.
double EntropyOfCounts(const Counts32& counts) {
    std::uint64_t size = 0;
    for (const std::uint32_t count : counts) size += count;
    if (size == 0) return 0;
    const double total = static_cast<double>(size);
    double entropy = 0;
    for (const std::uint32_t count : counts) {
        if (count == 0) continue;
        const double p = static_cast<double>(count) / total;
        entropy -= p * std::log2(p);
    }
    return entropy;
}

}  // namespace

EntropyReport MeasureEntropy(const FileSource& file, const PeImage& image) {
    const std::uint64_t size = file.Size();
    // Sections that share their raw range are measured once: a table may repeat one range
    // thousands of times. Past kEntropyRanges distinct ranges the others are not measured,
    // so that memory stays bounded whatever the table says.
    std::vector<FileRange> distinct;
    std::vector<std::optional<std::uint32_t>> rangeOf(image.sections.size());
    {
        std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t>> seen;  // sorted
        for (std::size_t k = 0; k < image.sections.size(); ++k) {
            const auto range = SectionRawRange(image.sections[k], size);
            if (range.size == 0) continue;
            const std::pair key(range.offset, range.size);
            const auto at = std::lower_bound(seen.begin(), seen.end(), key, [](const auto& entry, const auto& wanted) {
                return entry.first < wanted;
            });
            if (at != seen.end() && at->first == key) {
                rangeOf[k] = at->second;
            } else if (distinct.size() < kEntropyRanges) {
                const auto r = static_cast<std::uint32_t>(distinct.size());
                rangeOf[k] = r;
                seen.insert(at, {key, r});
                distinct.push_back(range);
            }
        }
    }
    std::vector<RangeEvent> events;
    events.reserve(2 * distinct.size());
    for (std::uint32_t r = 0; r < distinct.size(); ++r) {
        events.push_back({distinct[r].offset, r, true});
        events.push_back({distinct[r].End(), r, false});
    }
    std::sort(events.begin(), events.end(),
              [](const RangeEvent& a, const RangeEvent& b) { return a.offset < b.offset; });

    // The counts at the start of each open range, in slots given back at its end.
    std::vector<Counts32> atStart;
    std::vector<std::uint32_t> slotOf(distinct.size()), freeSlots;
    std::vector<bool> started(distinct.size());
    std::vector<std::optional<double>> rangeEntropy(distinct.size());
    RunningCounts running;
    std::size_t nextEvent = 0;
    const auto handleEventsAt = [&](std::uint64_t offset) {
        if (nextEvent == events.size() || events[nextEvent].offset != offset) return;
        const auto now = running.Now();
        for (; nextEvent < events.size() && events[nextEvent].offset == offset; ++nextEvent) {
            const auto& event = events[nextEvent];
            if (event.start) {
                if (freeSlots.empty()) {
                    freeSlots.push_back(static_cast<std::uint32_t>(atStart.size()));
                    atStart.emplace_back();
                }
                slotOf[event.range] = freeSlots.back();
                freeSlots.pop_back();
                atStart[slotOf[event.range]] = now;
                started[event.range] = true;
            } else {
                rangeEntropy[event.range] = EntropyOfCounts(Difference(now, atStart[slotOf[event.range]]));
                freeSlots.push_back(slotOf[event.range]);
            }
        }
    };

    // The whole file's counts are exact: brought up to date after each chunk, which holds
    // fewer than 2^32 bytes.
    std::array<std::uint64_t, 256> whole{};
    std::uint64_t wholeTotal = 0;
    Counts32 lastChunk{};
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, size)));
    std::uint64_t at = 0;
    handleEventsAt(0);
    while (at < size) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, size - at));
        const std::size_t got = file.ReadAt(at, std::span(chunk).first(wanted));
        if (got == 0) break;  // the source ended sooner than it said; a real file's reader throws
        const std::uint64_t chunkEnd = at + got;
        std::size_t done = 0;
        while (at < chunkEnd) {
            const std::uint64_t stop =
                nextEvent < events.size() ? std::min(chunkEnd, events[nextEvent].offset) : chunkEnd;
            const auto count = static_cast<std::size_t>(stop - at);
            running.Add(std::span(chunk).subspan(done, count));
            done += count;
            at = stop;
            handleEventsAt(at);
        }
        const auto now = running.Now();
        const auto added = Difference(now, lastChunk);
        for (std::size_t value = 0; value < 256; ++value) whole[value] += added[value];
        wholeTotal += got;
        lastChunk = now;
    }
    // A range the source ended inside (it ended sooner than it said) counts what arrived.
    const auto now = running.Now();
    for (; nextEvent < events.size(); ++nextEvent)
        if (!events[nextEvent].start && started[events[nextEvent].range])
            rangeEntropy[events[nextEvent].range] =
                EntropyOfCounts(Difference(now, atStart[slotOf[events[nextEvent].range]]));

    EntropyReport report;
    double entropy = 0;
    for (const std::uint64_t count : whole) {
        if (count == 0) continue;
        const double p = static_cast<double>(count) / static_cast<double>(wholeTotal);
        entropy -= p * std::log2(p);
    }
    report.file = entropy;
    report.sections.resize(image.sections.size());
    for (std::size_t k = 0; k < rangeOf.size(); ++k)
        if (rangeOf[k]) report.sections[k] = rangeEntropy[*rangeOf[k]];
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

// The bytes at the overlay's start that every archive signature lies within.
inline constexpr std::size_t kArchiveSignatureSpan = 32;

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

std::optional<Overlay> FindOverlay(const FileSource& file, const PeImage& image, std::size_t headSize,
                                   ReadBytes& head) {
    const std::uint64_t size = file.Size();
    const std::uint64_t end = ImageDataEnd(image, size);
    head.clear();
    if (end >= size) return std::nullopt;
    Overlay overlay;
    overlay.range = {end, size - end};
    const auto& table = image.headers.dataDirectories[static_cast<std::size_t>(DirectorySlot::Security)];
    if (image.headers.numberOfRvaAndSizes > static_cast<std::size_t>(DirectorySlot::Security) && table.size != 0) {
        const FileRange tableRange{table.virtualAddress, table.size};
        if (tableRange.offset == overlay.range.offset && tableRange.End() == overlay.range.End())
            overlay.certificateTable = Overlay::CertificateTable::Exactly;
        else if (tableRange.offset >= overlay.range.offset && tableRange.End() <= overlay.range.End())
            overlay.certificateTable = Overlay::CertificateTable::Within;
        else if (tableRange.offset < overlay.range.End() && tableRange.End() > overlay.range.offset)
            overlay.certificateTable = Overlay::CertificateTable::Overlaps;
    }
    // Eighteen bytes a symbol, then the string table's four-byte length.
    const auto& headers = image.headers;
    const std::uint64_t symbols = std::uint64_t{headers.numberOfSymbols} * 18 + 4;
    if (headers.pointerToSymbolTable == end && headers.numberOfSymbols > 0 && symbols <= overlay.range.size) {
        overlay.symbolTable = true;
        return overlay;
    }
    head = ReadClamped(file, end, std::max(headSize, kArchiveSignatureSpan));
    overlay.archive = ArchiveAtStart(ByteView(head).Clamped(0, kArchiveSignatureSpan).bytes());
    head.resize(std::min(head.size(), headSize));
    return overlay;
}

const char* CertificateTablePlaceName(Overlay::CertificateTable place) {
    switch (place) {
    case Overlay::CertificateTable::Exactly: return "exactly";
    case Overlay::CertificateTable::Within: return "within";
    case Overlay::CertificateTable::Overlaps: return "overlaps";
    case Overlay::CertificateTable::None: break;
    }
    return "";
}

std::optional<Overlay> FindOverlay(const FileSource& file, const PeImage& image) {
    ReadBytes head;
    return FindOverlay(file, image, 0, head);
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
