#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ByteView.h"
#include "HexText.h"

namespace core {

inline constexpr std::size_t kDosHeaderSize = 64;
inline constexpr std::size_t kNtHeadersSize = 248;  // IMAGE_NT_HEADERS32
inline constexpr std::size_t kFileHeaderEnd = 24;   // signature + COFF file header
inline constexpr std::size_t kSectionHeaderSize = 40;
inline constexpr std::uint16_t kMzSignature = 0x5A4D;
inline constexpr std::uint32_t kPeSignature = 0x00004550;
inline constexpr std::uint16_t kMagicPe32Plus = 0x20B;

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
std::string LinkerInfo(const NtHeaders32& headers);

// The e_lfanew of an "MZ" file (a short DOS header reads as zero-padded), or nothing.
std::optional<std::uint32_t> MzNtHeadersOffset(ByteView file);
// The 248 bytes at `offset`; bytes past the end of the file read as zero, as the loader sees them.
NtHeaders32 ReadNtHeaders(ByteView file, std::uint32_t offset);
// The section headers that lie wholly inside the file, from where the loader finds the table:
// right behind the optional header, whatever its declared size.
std::vector<SectionHeader> ReadSectionHeaders(ByteView file, std::uint32_t ntOffset, const NtHeaders32& headers);

// Both bounds inclusive; the entry point is signed, so 0x80000000 and above lie nowhere;
// the end of the section wraps modulo 2^32.
bool SectionHoldsEntryPoint(std::uint32_t entryPoint, std::uint32_t virtualAddress, std::uint32_t virtualSize);
std::uint32_t EntryPointFileOffset(std::uint32_t entryPoint, const SectionHeader& section);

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

// Analyses an image already in memory. Returns false, having written nothing, when the file
// does not start with "MZ". Otherwise `shared` receives the NT headers before anything is
// pumped; the analysis itself goes on with its own copy, since a nested analysis started from
// the pump may overwrite `shared`.
bool Analyze(ByteView file, NtHeaders32& shared, AnalysisDisplay& display, const Pump& pump,
             const InformationSource& information);

// The 26 values of the details window, in field order, labelled as there.
struct DetailValue {
    std::string label;
    std::string text;
};
inline constexpr std::size_t kDetailCount = 26;
std::vector<DetailValue> DetailValues(const NtHeaders32& headers, const Pump& pump);

}  // namespace core
