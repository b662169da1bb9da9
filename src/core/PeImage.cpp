#include "PeImage.h"

#include <algorithm>

namespace core {

std::string SubsystemName(std::uint16_t code) {
    switch (code) {
    case 1: return "Native";
    case 2: return "Win32 GUI";
    case 3: return "Win32 Console";
    case 5: return "OS/2 Console";
    case 7: return "POSIX Console";
    default: return "Unknown";
    }
}

std::string LinkerInfo(const NtHeaders32& headers) {
    return std::to_string(headers.MajorLinkerVersion()) + "." + std::to_string(headers.MinorLinkerVersion());
}

std::optional<std::uint32_t> MzNtHeadersOffset(ByteView file) {
    std::array<std::uint8_t, kDosHeaderSize> dos{};
    const auto present = file.Clamped(0, dos.size()).bytes();
    std::copy(present.begin(), present.end(), dos.begin());
    const ByteView header(dos);
    if (header.U16(0) != kMzSignature) return std::nullopt;
    return header.U32(60);
}

NtHeaders32 ReadNtHeaders(ByteView file, std::uint32_t offset) {
    NtHeaders32 headers;
    const auto present = file.Clamped(offset, kNtHeadersSize).bytes();
    std::copy(present.begin(), present.end(), headers.bytes.begin());
    return headers;
}

std::vector<SectionHeader> ReadSectionHeaders(ByteView file, std::uint32_t ntOffset, const NtHeaders32& headers) {
    const auto nt = file.From(ntOffset);
    const auto table = nt ? nt->From(kFileHeaderEnd + std::size_t{headers.SizeOfOptionalHeader()}) : std::nullopt;
    if (!table) return {};
    const std::size_t present = std::min<std::size_t>(headers.NumberOfSections(), table->size() / kSectionHeaderSize);
    std::vector<SectionHeader> sections(present);
    for (std::size_t k = 0; k < present; ++k) {
        const auto raw = *table->Sub(k * kSectionHeaderSize, kSectionHeaderSize);
        auto& section = sections[k];
        for (std::size_t i = 0; i < 8 && *raw.U8(i) != 0; ++i) section.name += static_cast<char>(*raw.U8(i));
        section.virtualSize = *raw.U32(8);
        section.virtualAddress = *raw.U32(12);
        section.sizeOfRawData = *raw.U32(16);
        section.pointerToRawData = *raw.U32(20);
        section.characteristics = *raw.U32(36);
    }
    return sections;
}

bool SectionHoldsEntryPoint(std::uint32_t entryPoint, std::uint32_t virtualAddress, std::uint32_t virtualSize) {
    const auto signedEntry = static_cast<std::int64_t>(static_cast<std::int32_t>(entryPoint));
    const std::uint32_t end = virtualAddress + virtualSize;  // wraps on purpose
    return virtualAddress <= signedEntry && signedEntry <= static_cast<std::int64_t>(end);
}

std::uint32_t EntryPointFileOffset(std::uint32_t entryPoint, const SectionHeader& section) {
    return entryPoint - section.virtualAddress + section.pointerToRawData;  // modulo 2^32
}

bool Analyze(ByteView file, NtHeaders32& shared, AnalysisDisplay& display, const Pump& pump,
             const InformationSource& information) {
    const auto ntOffset = MzNtHeadersOffset(file);
    if (!ntOffset) return false;
    const auto headers = ReadNtHeaders(file, *ntOffset);
    shared = headers;

    std::string epSection;
    std::uint32_t epOffset = 0;
    if (headers.IsPe()) {
        display.SetField(ResultField::Subsystem, SubsystemName(headers.Subsystem()));
        display.SetField(ResultField::Entrypoint, HexDword(headers.AddressOfEntryPoint(), pump));
        display.SetField(ResultField::LinkerInfo, LinkerInfo(headers));
        display.SetSectionCount("Number of sections: " + std::to_string(headers.NumberOfSections()));
        display.ClearSectionRows();
        const auto entryPoint = headers.AddressOfEntryPoint();
        for (const auto& section : ReadSectionHeaders(file, *ntOffset, headers)) {
            display.AppendSectionRow({section.name, HexDword(section.virtualAddress, pump),
                                      HexDword(section.virtualSize, pump), HexDword(section.pointerToRawData, pump),
                                      HexDword(section.sizeOfRawData, pump), HexDword(section.characteristics, pump)});
            if (SectionHoldsEntryPoint(entryPoint, section.virtualAddress, section.virtualSize)) {
                epSection = section.name;  // a later section that holds it wins
                epOffset = EntryPointFileOffset(entryPoint, section);
            }
        }
    }
    display.SetField(ResultField::EpSection, epSection);
    display.SetField(ResultField::FileOffset, HexDword(epOffset, pump));

    std::array<std::uint8_t, 4> firstBytes{};
    const auto present = file.Clamped(epOffset, firstBytes.size()).bytes();
    std::copy(present.begin(), present.end(), firstBytes.begin());
    display.SetField(ResultField::FirstBytes, BytesToHex(firstBytes, pump));

    display.SetField(ResultField::Information, information(epOffset));
    return true;
}

std::vector<DetailValue> DetailValues(const NtHeaders32& headers, const Pump& pump) {
    // A 64-bit optional header moves everything behind BaseOfCode: ImageBase grows to 64 bits
    // where BaseOfData was, and the directories start 16 bytes later.
    const bool wide = headers.IsPe32Plus();
    const std::size_t directories = wide ? 136 : 120;
    const auto dword = [&](std::size_t offset) { return HexDword(headers.U32(offset), pump); };
    const auto word = [&](std::size_t offset) { return HexDword(headers.U16(offset), pump); };
    const auto directory = [&](int entry, bool size) {
        return dword(directories + static_cast<std::size_t>(entry) * 8 + (size ? 4 : 0));
    };

    std::vector<DetailValue> values = {
        {"EntryPoint", dword(40)},
        {"ImageBase", wide ? HexDwordText(headers.U32(52)) + dword(48) : dword(52)},
        {"SizeOfImage", dword(80)},
        {"BaseOfCode", dword(44)},
        {"BaseOfData", wide ? std::string() : dword(48)},
        {"SectionAlignment", dword(56)},
        {"FileAlignment", dword(60)},
        {"Magic", word(24)},
        {"SubSystem", word(92)},
        {"NumberOfSections", word(6)},
        {"TimeDateStamp", dword(8)},
        {"SizeOfHeaders", dword(84)},
        {"Characteristics", word(22)},
        {"Checksum", dword(88)},
        {"SizeOfOptionalHeader", word(20)},
        {"NumOfRvaAndSizes", dword(directories - 4)},
    };
    constexpr struct {
        const char* name;
        int entry;
    } kDirectories[] = {{"ExportTable", 0}, {"ImportTable", 1}, {"Resource", 2}, {"TLSTable", 9}, {"Debug", 6}};
    for (const auto& d : kDirectories) values.push_back({std::string(d.name) + ".RVA", directory(d.entry, false)});
    for (const auto& d : kDirectories) values.push_back({std::string(d.name) + ".SIZE", directory(d.entry, true)});
    return values;
}

}  // namespace core
