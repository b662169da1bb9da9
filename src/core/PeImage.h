#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteView.h"
#include "core/FileSource.h"
#include "core/HexText.h"

namespace core {

inline constexpr std::size_t kDosHeaderSize = 64;
inline constexpr std::size_t kNtHeadersSize = 248;  // IMAGE_NT_HEADERS32
inline constexpr std::size_t kFileHeaderEnd = 24;   // signature + COFF file header
inline constexpr std::size_t kSectionHeaderSize = 40;
inline constexpr std::uint16_t kMzSignature = 0x5A4D;
inline constexpr std::uint32_t kPeSignature = 0x00004550;
inline constexpr std::uint16_t kMagicPe32Plus = 0x20B;
// The bytes at the entry point a signature can cover: a line counts up to 1000 characters.
inline constexpr std::size_t kEntryBytes = 1000;

// The NT headers of an image, 248 bytes in the 32-bit layout, read by field offset.
struct NtHeaders32 {
    std::array<std::uint8_t, kNtHeadersSize> bytes{};

    std::uint8_t U8(std::size_t offset) const { return bytes.at(offset); }
    std::uint16_t U16(std::size_t offset) const {
        return static_cast<std::uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
    }
    std::uint32_t U32(std::size_t offset) const {
        return static_cast<std::uint32_t>(U16(offset)) | static_cast<std::uint32_t>(U16(offset + 2)) << 16;
    }

    std::uint32_t Signature() const { return U32(0); }
    std::uint16_t NumberOfSections() const { return U16(6); }
    std::uint16_t SizeOfOptionalHeader() const { return U16(20); }
    std::uint16_t Magic() const { return U16(24); }
    std::uint8_t MajorLinkerVersion() const { return U8(26); }
    std::uint8_t MinorLinkerVersion() const { return U8(27); }
    std::uint32_t AddressOfEntryPoint() const { return U32(40); }
    std::uint16_t Subsystem() const { return U16(92); }
    bool IsPe() const { return Signature() == kPeSignature; }
    bool IsPe32Plus() const { return IsPe() && Magic() == kMagicPe32Plus; }
};

// The display texts of one section header: name, then VirtualAddress, VirtualSize,
// PointerToRawData, SizeOfRawData and Characteristics in hex.
using SectionRow = std::array<std::string, 6>;

struct SectionHeader {
    std::string name;  // up to the first zero byte, at most 8 characters
    std::uint32_t virtualSize = 0;
    std::uint32_t virtualAddress = 0;
    std::uint32_t sizeOfRawData = 0;
    std::uint32_t pointerToRawData = 0;
    std::uint32_t characteristics = 0;
};

std::string SubsystemName(std::uint16_t code);
// The linker version as every view shows it: "major.minor" in decimal.
std::string LinkerVersionText(std::uint8_t major, std::uint8_t minor);

// The e_lfanew of an "MZ" file (a short DOS header reads as zero-padded), or nothing.
std::optional<std::uint32_t> MzNtHeadersOffset(const FileSource& file);
// The 248 bytes at `offset`; bytes past the end of the file read as zero, as the loader sees them.
NtHeaders32 ReadNtHeaders(const FileSource& file, std::uint32_t offset);
// The section headers that lie wholly inside the file, from where the loader finds the table:
// right behind the optional header, whatever its declared size.
std::vector<SectionHeader> ReadSectionHeaders(const FileSource& file, std::uint32_t ntOffset,
                                              const NtHeaders32& headers);

inline std::optional<std::uint32_t> MzNtHeadersOffset(ByteView file) { return MzNtHeadersOffset(MemorySource(file)); }
inline NtHeaders32 ReadNtHeaders(ByteView file, std::uint32_t offset) {
    return ReadNtHeaders(MemorySource(file), offset);
}
inline std::vector<SectionHeader> ReadSectionHeaders(ByteView file, std::uint32_t ntOffset,
                                                     const NtHeaders32& headers) {
    return ReadSectionHeaders(MemorySource(file), ntOffset, headers);
}

// Both bounds inclusive; the entry point is signed, so 0x80000000 and above lie nowhere;
// the end of the section wraps modulo 2^32.
bool SectionHoldsEntryPoint(std::uint32_t entryPoint, std::uint32_t virtualAddress, std::uint32_t virtualSize);
std::uint32_t EntryPointFileOffset(std::uint32_t entryPoint, const SectionHeader& section);

enum class ImageFormat { Mz, Pe32, Pe32Plus };  // Mz: "MZ" without a PE signature where e_lfanew points

inline constexpr std::size_t kDataDirectoryCount = 16;
struct DataDirectory {
    std::uint32_t virtualAddress = 0;
    std::uint32_t size = 0;
};

// The COFF file header and the optional header as numbers, each read from where its layout
// (32 or 64 bits) puts it. Fields the layout does not have stay empty.
struct ImageHeaders {
    std::uint16_t machine = 0;
    std::uint16_t numberOfSections = 0;
    std::uint32_t timeDateStamp = 0;
    std::uint32_t pointerToSymbolTable = 0;
    std::uint32_t numberOfSymbols = 0;
    std::uint16_t sizeOfOptionalHeader = 0;
    std::uint16_t characteristics = 0;

    std::uint16_t magic = 0;
    std::uint8_t majorLinkerVersion = 0;
    std::uint8_t minorLinkerVersion = 0;
    std::uint32_t sizeOfCode = 0;
    std::uint32_t sizeOfInitializedData = 0;
    std::uint32_t sizeOfUninitializedData = 0;
    std::uint32_t addressOfEntryPoint = 0;
    std::uint32_t baseOfCode = 0;
    std::optional<std::uint32_t> baseOfData;  // 32-bit layout only
    std::uint64_t imageBase = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t fileAlignment = 0;
    std::uint16_t majorOperatingSystemVersion = 0;
    std::uint16_t minorOperatingSystemVersion = 0;
    std::uint16_t majorImageVersion = 0;
    std::uint16_t minorImageVersion = 0;
    std::uint16_t majorSubsystemVersion = 0;
    std::uint16_t minorSubsystemVersion = 0;
    std::uint32_t win32VersionValue = 0;
    std::uint32_t sizeOfImage = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint32_t checkSum = 0;
    std::uint16_t subsystem = 0;
    std::uint16_t dllCharacteristics = 0;
    std::uint64_t sizeOfStackReserve = 0;
    std::uint64_t sizeOfStackCommit = 0;
    std::uint64_t sizeOfHeapReserve = 0;
    std::uint64_t sizeOfHeapCommit = 0;
    std::uint32_t loaderFlags = 0;
    std::uint32_t numberOfRvaAndSizes = 0;
    // All sixteen slots as they stand, also those beyond NumberOfRvaAndSizes.
    std::array<DataDirectory, kDataDirectoryCount> dataDirectories{};
};

// What the headers of an "MZ" file say, read as the windows read them.
struct PeImage {
    ImageFormat format = ImageFormat::Mz;
    std::uint32_t ntHeadersOffset = 0;  // e_lfanew
    NtHeaders32 ntHeaders;              // the 248 bytes the windows show
    ImageHeaders headers;               // PE images only
    std::vector<SectionHeader> sections;
    std::optional<std::size_t> entrySection;  // the last section that holds the entry point
    std::uint32_t entryFileOffset = 0;        // 0 when no section holds it

    bool IsPe() const { return format != ImageFormat::Mz; }
};

// Nothing when the file does not start with "MZ".
std::optional<PeImage> ReadPeImage(const FileSource& file);

const char* FormatName(ImageFormat format);        // "PE32", "PE32+", "MZ"
const char* DataDirectoryName(std::size_t index);  // "export", "import", ...

enum class Outcome { Analysed, NotPe, Error };

// One file's analysis as data: what the windows show, as numbers and records.
struct Analysis {
    Outcome outcome = Outcome::Error;
    std::string error;  // the reason, for Outcome::Error
    std::uint64_t fileSize = 0;
    std::optional<PeImage> image;               // every "MZ" file
    std::array<std::uint8_t, 4> firstBytes{};   // at the entry point's file offset; zeros past the end
    std::optional<std::string> identification;  // the first matching signature's name or "Unknown"
};

// Names the code at the entry point from the bytes there (up to 1000; fewer when the file ends).
using EntryIdentifier = std::function<std::string(ByteView atEntry)>;

// Analyses a file: Outcome::NotPe for an empty file, one without "MZ" or one without a PE
// signature; no identification without `identify`. What the source throws goes on to the caller.
Analysis AnalyzeImage(const FileSource& file, const EntryIdentifier& identify);

enum class ResultField { Entrypoint, EpSection, FileOffset, FirstBytes, LinkerInfo, Subsystem, Information };

// Where the analysis writes its results, each as soon as it is known.
class AnalysisDisplay {
public:
    virtual ~AnalysisDisplay() = default;
    virtual void SetField(ResultField field, const std::string& text) = 0;
    virtual void SetSectionCount(const std::string& text) = 0;
    virtual void ClearSectionRows() = 0;
    virtual void AppendSectionRow(const SectionRow& row) = 0;
};

// Names the code at the entry point, given its file offset.
using InformationSource = std::function<std::string(std::uint32_t entryOffset)>;

// Shows the analysis of a file value by value, as soon as each is known. Returns false, having
// written nothing, when the file does not start with "MZ". Otherwise `shared` receives the NT
// headers before anything is pumped; the analysis itself goes on with its own copy, since a
// nested analysis started from the pump may overwrite `shared`.
bool Analyze(const FileSource& file, NtHeaders32& shared, AnalysisDisplay& display, const Pump& pump,
             const InformationSource& information);
inline bool Analyze(ByteView file, NtHeaders32& shared, AnalysisDisplay& display, const Pump& pump,
                    const InformationSource& information) {
    return Analyze(MemorySource(file), shared, display, pump, information);
}

// The 26 values of the details window, in field order, labelled as there.
struct DetailValue {
    std::string label;
    std::string text;
};
inline constexpr std::size_t kDetailCount = 26;
std::vector<DetailValue> DetailValues(const NtHeaders32& headers, const Pump& pump);

}  // namespace core
