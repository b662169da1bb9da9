#include "core/PeImage.h"

#include <algorithm>
#include <charconv>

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

std::string LinkerVersionText(std::uint8_t major, std::uint8_t minor) {
    // At most "255.255": the text stays within the string's own room, with no allocation.
    char text[8];
    char* end = std::to_chars(text, text + sizeof text, major).ptr;
    *end++ = '.';
    end = std::to_chars(end, text + sizeof text, minor).ptr;
    return std::string(text, end);
}

std::optional<std::uint32_t> MzNtHeadersOffset(const FileSource& file) {
    const auto dos = ReadPadded<kDosHeaderSize>(file, 0);
    const ByteView header(dos);
    if (header.U16(0) != kMzSignature) return std::nullopt;
    return header.U32(60);
}

NtHeaders32 ReadNtHeaders(const FileSource& file, std::uint32_t offset) {
    return NtHeaders32{ReadPadded<kNtHeadersSize>(file, offset)};
}

std::vector<SectionHeader> ReadSectionHeaders(const FileSource& file, std::uint32_t ntOffset,
                                              const NtHeaders32& headers) {
    const std::uint64_t tableOffset = std::uint64_t{ntOffset} + kFileHeaderEnd + headers.SizeOfOptionalHeader();
    const auto table = ReadClamped(file, tableOffset, std::size_t{headers.NumberOfSections()} * kSectionHeaderSize);
    const std::size_t present = table.size() / kSectionHeaderSize;
    std::vector<SectionHeader> sections(present);
    const ByteView view(table);
    for (std::size_t k = 0; k < present; ++k) {
        const auto raw = *view.Sub(k * kSectionHeaderSize, kSectionHeaderSize);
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

// The entry point is compared as a signed value, so one of 0x80000000 or more is negative and lies
// in no section. The end is inclusive: a section at 0x1000 of size 0x200 also holds 0x1200. When
// the end wraps below the start, the section holds nothing.
bool SectionHoldsEntryPoint(std::uint32_t entryPoint, std::uint32_t virtualAddress, std::uint32_t virtualSize) {
    const auto signedEntry = static_cast<std::int64_t>(static_cast<std::int32_t>(entryPoint));
    const std::uint32_t end = virtualAddress + virtualSize;  // wraps on purpose
    return virtualAddress <= signedEntry && signedEntry <= static_cast<std::int64_t>(end);
}

// For an entry point of 0x1234 in a section at 0x1000 with raw data at 0x400, this gives 0x634.
std::uint32_t EntryPointFileOffset(std::uint32_t entryPoint, const SectionHeader& section) {
    return entryPoint - section.virtualAddress + section.pointerToRawData;  // modulo 2^32
}

namespace {

// The NT headers as far as the 64-bit layout reaches: signature, file header and 240 bytes of
// optional header.
inline constexpr std::size_t kNtHeadersSize64 = kFileHeaderEnd + 240;

ImageHeaders ReadImageHeaders(const FileSource& file, std::uint32_t ntOffset, bool wide) {
    const auto bytes = ReadPadded<kNtHeadersSize64>(file, ntOffset);
    const ByteView nt(bytes);
    const auto u8 = [&](std::size_t at) { return *nt.U8(at); };
    const auto u16 = [&](std::size_t at) { return *nt.U16(at); };
    const auto u32 = [&](std::size_t at) { return *nt.U32(at); };
    const auto u64 = [&](std::size_t at) { return std::uint64_t{u32(at)} | std::uint64_t{u32(at + 4)} << 32; };
    // Behind BaseOfCode the layouts part: the 64-bit one has no BaseOfData, an ImageBase of 8
    // bytes, stack and heap sizes of 8 bytes, and so its directories start 16 bytes later.
    const auto wideOrNot = [&](std::size_t at32, std::size_t at64) { return wide ? at64 : at32; };
    const auto sizeField = [&](std::size_t at32, std::size_t at64) { return wide ? u64(at64) : u32(at32); };

    ImageHeaders h;
    h.machine = u16(4);
    h.numberOfSections = u16(6);
    h.timeDateStamp = u32(8);
    h.pointerToSymbolTable = u32(12);
    h.numberOfSymbols = u32(16);
    h.sizeOfOptionalHeader = u16(20);
    h.characteristics = u16(22);
    h.magic = u16(24);
    h.majorLinkerVersion = u8(26);
    h.minorLinkerVersion = u8(27);
    h.sizeOfCode = u32(28);
    h.sizeOfInitializedData = u32(32);
    h.sizeOfUninitializedData = u32(36);
    h.addressOfEntryPoint = u32(40);
    h.baseOfCode = u32(44);
    if (!wide) h.baseOfData = u32(48);
    h.imageBase = wide ? u64(48) : u32(52);
    h.sectionAlignment = u32(56);
    h.fileAlignment = u32(60);
    h.majorOperatingSystemVersion = u16(64);
    h.minorOperatingSystemVersion = u16(66);
    h.majorImageVersion = u16(68);
    h.minorImageVersion = u16(70);
    h.majorSubsystemVersion = u16(72);
    h.minorSubsystemVersion = u16(74);
    h.win32VersionValue = u32(76);
    h.sizeOfImage = u32(80);
    h.sizeOfHeaders = u32(84);
    h.checkSum = u32(88);
    h.subsystem = u16(92);
    h.dllCharacteristics = u16(94);
    h.sizeOfStackReserve = sizeField(96, 96);
    h.sizeOfStackCommit = sizeField(100, 104);
    h.sizeOfHeapReserve = sizeField(104, 112);
    h.sizeOfHeapCommit = sizeField(108, 120);
    h.loaderFlags = u32(wideOrNot(112, 128));
    h.numberOfRvaAndSizes = u32(wideOrNot(116, 132));
    const std::size_t directories = wideOrNot(120, 136);
    for (std::size_t i = 0; i < kDataDirectoryCount; ++i)
        h.dataDirectories[i] = {u32(directories + i * 8), u32(directories + i * 8 + 4)};
    return h;
}

}  // namespace

std::optional<PeImage> ReadPeImage(const FileSource& file) {
    const auto ntOffset = MzNtHeadersOffset(file);
    if (!ntOffset) return std::nullopt;
    PeImage image;
    image.ntHeadersOffset = *ntOffset;
    image.ntHeaders = ReadNtHeaders(file, *ntOffset);
    if (!image.ntHeaders.IsPe()) return image;

    image.format = image.ntHeaders.IsPe32Plus() ? ImageFormat::Pe32Plus : ImageFormat::Pe32;
    image.headers = ReadImageHeaders(file, *ntOffset, image.format == ImageFormat::Pe32Plus);
    image.sections = ReadSectionHeaders(file, *ntOffset, image.ntHeaders);
    const auto entryPoint = image.ntHeaders.AddressOfEntryPoint();
    for (std::size_t k = 0; k < image.sections.size(); ++k) {
        const auto& section = image.sections[k];
        if (SectionHoldsEntryPoint(entryPoint, section.virtualAddress, section.virtualSize)) {
            image.entrySection = k;  // a later section that holds it wins
            image.entryFileOffset = EntryPointFileOffset(entryPoint, section);
        }
    }
    return image;
}

const char* FormatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::Pe32: return "PE32";
    case ImageFormat::Pe32Plus: return "PE32+";
    case ImageFormat::Mz: break;
    }
    return "MZ";
}

const char* DataDirectoryName(std::size_t index) {
    static constexpr const char* kNames[kDataDirectoryCount] = {
        "export", "import",       "resource",       "exception", "security",    "base_relocation",
        "debug",  "architecture", "global_pointer", "tls",       "load_config", "bound_import",
        "iat",    "delay_import", "clr_runtime",    "reserved"};
    return index < kDataDirectoryCount ? kNames[index] : "";
}

Analysis AnalyzeImage(const FileSource& file, const EntryIdentifier& identify) {
    Analysis analysis;
    analysis.fileSize = file.Size();
    analysis.outcome = Outcome::NotPe;
    if (analysis.fileSize == 0) return analysis;
    analysis.image = ReadPeImage(file);
    if (!analysis.image || !analysis.image->IsPe()) return analysis;

    analysis.outcome = Outcome::Analysed;
    const auto entryOffset = analysis.image->entryFileOffset;
    analysis.firstBytes = ReadPadded<4>(file, entryOffset);
    if (identify) {
        const auto atEntry = ReadClamped(file, entryOffset, kEntryBytes);
        analysis.identification = identify(ByteView(atEntry));
    }
    return analysis;
}

bool Analyze(const FileSource& file, NtHeaders32& shared, AnalysisDisplay& display, const Pump& pump,
             const InformationSource& information) {
    const auto image = ReadPeImage(file);
    if (!image) return false;
    shared = image->ntHeaders;

    const auto& headers = image->ntHeaders;
    if (image->IsPe()) {
        display.SetField(ResultField::Subsystem, SubsystemName(headers.Subsystem()));
        display.SetField(ResultField::Entrypoint, HexDword(headers.AddressOfEntryPoint(), pump));
        display.SetField(ResultField::LinkerInfo,
                         LinkerVersionText(headers.MajorLinkerVersion(), headers.MinorLinkerVersion()));
        display.SetSectionCount("Number of sections: " + std::to_string(headers.NumberOfSections()));
        display.ClearSectionRows();
        for (const auto& section : image->sections) {
            display.AppendSectionRow({section.name, HexDword(section.virtualAddress, pump),
                                      HexDword(section.virtualSize, pump), HexDword(section.pointerToRawData, pump),
                                      HexDword(section.sizeOfRawData, pump), HexDword(section.characteristics, pump)});
        }
    }
    display.SetField(ResultField::EpSection, image->entrySection ? image->sections[*image->entrySection].name : "");
    display.SetField(ResultField::FileOffset, HexDword(image->entryFileOffset, pump));
    display.SetField(ResultField::FirstBytes, BytesToHex(ReadPadded<4>(file, image->entryFileOffset), pump));
    display.SetField(ResultField::Information, information(image->entryFileOffset));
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
