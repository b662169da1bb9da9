#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes/ByteView.h"
#include "core/detect/Detection.h"
#include "core/bytes/FileSource.h"
#include "core/headers/Overlay.h"
#include "core/format/PeFormat.h"

namespace core {

// The bytes at the entry point a signature can cover: a line counts up to 1000 characters.
inline constexpr std::size_t kEntryBytes = 1000;

// The NT headers of an image as the windows keep them: 248 bytes, as much as the 32-bit
// layout holds. Its fields are read through ReadImageHeaders; only what chooses the layout is
// read here.
struct NtHeaders32 {
    std::array<std::uint8_t, kNtHeadersSize> bytes{};

    std::uint32_t Signature() const { return *ByteView(bytes).U32(nt::kSignature.pe32); }
    std::uint16_t Magic() const { return *ByteView(bytes).U16(nt::kMagic.pe32); }
    bool IsPe() const { return Signature() == kPeSignature; }
    bool IsPe32Plus() const { return IsPe() && Magic() == kMagicPe32Plus; }
};

struct ImageHeaders;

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

// The e_lfanew of an "MZ" file (a short DOS header reads as zero-padded), or nothing.
std::optional<std::uint32_t> MzNtHeadersOffset(const FileSource& file);
// The 248 bytes at `offset`; bytes past the end of the file read as zero, as the loader sees them.
NtHeaders32 ReadNtHeaders(const FileSource& file, std::uint32_t offset);
// The section headers that lie wholly inside the file, from where the loader finds the table:
// right behind the optional header, whatever its declared size.
std::vector<SectionHeader> ReadSectionHeaders(const FileSource& file, std::uint32_t ntOffset,
                                              const ImageHeaders& headers);

inline std::optional<std::uint32_t> MzNtHeadersOffset(ByteView file) { return MzNtHeadersOffset(MemorySource(file)); }
inline NtHeaders32 ReadNtHeaders(ByteView file, std::uint32_t offset) {
    return ReadNtHeaders(MemorySource(file), offset);
}
inline std::vector<SectionHeader> ReadSectionHeaders(ByteView file, std::uint32_t ntOffset,
                                                     const ImageHeaders& headers) {
    return ReadSectionHeaders(MemorySource(file), ntOffset, headers);
}

// Both bounds inclusive; the entry point is signed, so 0x80000000 and above lie nowhere;
// the end of the section wraps modulo 2^32.
bool SectionHoldsEntryPoint(std::uint32_t entryPoint, std::uint32_t virtualAddress, std::uint32_t virtualSize);
std::uint32_t EntryPointFileOffset(std::uint32_t entryPoint, const SectionHeader& section);

enum class ImageFormat { Mz, Pe32, Pe32Plus };  // Mz: "MZ" without a PE signature where e_lfanew points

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

// The one reader of the NT headers' layout: the fields from the start of `nt` (the
// signature), where the 64-bit layout puts them when `wide`. What lies past the end of `nt`
// reads as zero.
ImageHeaders ReadImageHeaders(ByteView nt, bool wide);
// The record's fields, in the layout its Magic names.
ImageHeaders ReadImageHeaders(const NtHeaders32& record);

// The linker version as the windows show it: major and minor in decimal ("2.25", "6.0").
std::string LinkerInfo(const ImageHeaders& headers);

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

const char* FormatName(ImageFormat format);  // "PE32", "PE32+", "MZ"

enum class Outcome { Analysed, NotPe, Error };

struct ImageDetails;  // core/ImageDetails.h

// One file's analysis as data: what the windows show, as numbers and records.
struct Analysis {
    Outcome outcome = Outcome::Error;
    std::string error;  // the reason, for Outcome::Error
    std::uint64_t fileSize = 0;
    std::optional<PeImage> image;  // every "MZ" file
    // At the entry point's file offset (0 when no section holds it, and in an "MZ" file
    // without PE signature), for every "MZ" file, as the windows show them.
    std::array<std::uint8_t, 4> firstBytes{};   // zeros past the end
    std::optional<std::string> identification;  // the first matching signature's name or "Unknown"
    std::vector<Detection> detections;          // what made the file, strongest first
    // What follows the image's data in the file; looked for in every PE image (Outcome::Analysed).
    std::optional<Overlay> overlay;
    // What lies beyond the headers (imports, resources, ...), only when it was asked for.
    std::shared_ptr<const ImageDetails> details;
};

// Names the code at the entry point from the bytes there (up to 1000; fewer when the file ends).
using EntryIdentifier = std::function<std::string(ByteView atEntry)>;

// Analyses a file: Outcome::NotPe for an empty file, one without "MZ" or one without a PE
// signature; no identification without `identify`. What the source throws goes on to the caller.
Analysis AnalyzeImage(const FileSource& file, const EntryIdentifier& identify);
inline Analysis AnalyzeImage(ByteView file, const EntryIdentifier& identify) {
    return AnalyzeImage(MemorySource(file), identify);
}

}  // namespace core
