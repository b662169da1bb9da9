#pragma once

// Where an image's bytes lie beyond its headers: how random each section's raw data looks,
// what follows the last section in the file, and where the loader itself finds the entry point.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/bytes/FileSource.h"
#include "core/headers/Overlay.h"
#include "core/headers/PeImage.h"

namespace core {

// Counts of each byte value, for the Shannon entropy of data seen piece by piece.
class ByteHistogram {
public:
    void Add(std::span<const std::uint8_t> bytes);
    std::uint64_t Total() const { return total_; }
    // Bits per byte, from 0 (one value throughout, or nothing) to 8 (every value equally often).
    double Entropy() const;

private:
    // Four tables counted in turn, so that runs of one value do not wait on the same counter.
    std::array<std::array<std::uint64_t, 256>, 4> counts_{};
    std::uint64_t total_ = 0;
};

// The part of a section's raw data that lies inside the file, as the section table states it.
FileRange SectionRawRange(const SectionHeader& section, std::uint64_t fileSize);

// A section above this entropy can mark a packed image.
inline constexpr double kPackedEntropy = 7.0;

enum class PackedReason {
    None,
    EntryInEmptySection,     // the entry point lies in a section with no raw data in the file
    HighEntropySection,      // an executable or writable section, not the resources, above kPackedEntropy
    EntryNotExecutable,      // the entry point lies in a section not marked executable
    EntryInWritableSection,  // the entry point lies in a section marked writable
};

struct EntropyReport {
    double file = 0;                              // the whole file
    std::vector<std::optional<double>> sections;  // per section; none without raw data in the file,
                                                  // or past kEntropyRanges distinct ranges
    bool packed = false;
    PackedReason reason = PackedReason::None;  // the first rule, in the order above, that holds
    std::optional<std::size_t> reasonSection;  // the section it names
};

// The section that holds the resource directory, if any.
std::optional<std::size_t> ResourceSection(const PeImage& image);

// The verdict for an image whose sections measured `report.sections`. Packed when
//  - the entry point lies in a section without raw data in the file: its code exists only
//    once something has written it there;
//  - a section marked executable or writable has raw data above kPackedEntropy: compressed
//    or encrypted code, or data a stub unpacks. The resource section and read-only data do
//    not count, since icons, images and compressed tables there are ordinary;
//  - the entry point lies in a section not marked executable or marked writable: linkers
//    give code sections read and execute only, a stub that unpacks in place needs write.
void JudgePacked(const PeImage& image, std::uint64_t fileSize, EntropyReport& report);

// Distinct raw ranges measured per file: sections that share a range share its figure, and
// a section whose range is not among the first this many distinct ones (in table order) is
// not measured. Memory stays at about 1 KB a range whatever the section count says.
inline constexpr std::size_t kEntropyRanges = 4096;

// Reads the whole file once, in pieces, and measures it and each section's raw data, in time
// linear in the file's size and the number of sections.
EntropyReport MeasureEntropy(const FileSource& file, const PeImage& image);

// Where the image's own bytes end: behind the headers and the highest end of a section's raw
// data, at most the file's size.
std::uint64_t ImageDataEnd(const PeImage& image, std::uint64_t fileSize);
// The archive whose signature `start` (the first bytes of an overlay) begins with.
ArchiveKind ArchiveAtStart(std::span<const std::uint8_t> start);
// Nothing when the image's data reaches the end of the file.
std::optional<Overlay> FindOverlay(const FileSource& file, const PeImage& image);
// The same, and the overlay's first `headSize` bytes (fewer where the file ends) into `head`,
// read at once with the archive's signature: for readers that look further into it. Nothing is
// read from an overlay that begins with the image's symbol table (`head` stays empty).
std::optional<Overlay> FindOverlay(const FileSource& file, const PeImage& image, std::size_t headSize, ReadBytes& head);

// The raw pointer the loader uses: rounded down to 0x200 when the file alignment is at
// least 0x200. Below that the image is mapped as it lies in the file (low alignment mode,
// where section alignment equals file alignment), and the stored pointer stands.
std::uint32_t LoaderRawPointer(std::uint32_t pointerToRawData, std::uint32_t fileAlignment);

struct LoaderEntry {
    std::uint32_t fileOffset = 0;  // of the entry point, from the loader's raw pointer
    bool differs = false;          // from the stored-value offset the windows show
};
// Nothing when no section holds the entry point.
std::optional<LoaderEntry> LoaderEntryOffset(const PeImage& image);

}  // namespace core
