#include "core/headers/PeImage.h"

#include <algorithm>
#include <charconv>

#include "core/detect/Detections.h"
#include "core/headers/FileLayout.h"

namespace core {

std::optional<std::uint32_t> MzNtHeadersOffset(const FileSource& file) {
    const auto dos = ReadPadded<kDosHeaderSize>(file, 0);
    const ByteView header(dos);
    if (header.U16(0) != kMzSignature) return std::nullopt;
    return header.U32(kDosNtHeadersOffset);
}

NtHeaders32 ReadNtHeaders(const FileSource& file, std::uint32_t offset) {
    return NtHeaders32{ReadPadded<kNtHeadersSize>(file, offset)};
}

std::vector<SectionHeader> ReadSectionHeaders(const FileSource& file, std::uint32_t ntOffset,
                                              const ImageHeaders& headers) {
    const std::uint64_t tableOffset = std::uint64_t{ntOffset} + kFileHeaderEnd + headers.sizeOfOptionalHeader;
    ReadBytes read;
    const ByteView view = ReadView(file, tableOffset, std::size_t{headers.numberOfSections} * kSectionHeaderSize, read);
    const std::size_t present = view.size() / kSectionHeaderSize;
    std::vector<SectionHeader> sections(present);
    for (std::size_t k = 0; k < present; ++k) {
        const auto raw = *view.Sub(k * kSectionHeaderSize, kSectionHeaderSize);
        auto& s = sections[k];
        for (std::size_t i = 0; i < section::kNameSize && *raw.U8(section::kName + i) != 0; ++i)
            s.name += static_cast<char>(*raw.U8(section::kName + i));
        s.virtualSize = *raw.U32(section::kVirtualSize);
        s.virtualAddress = *raw.U32(section::kVirtualAddress);
        s.sizeOfRawData = *raw.U32(section::kSizeOfRawData);
        s.pointerToRawData = *raw.U32(section::kPointerToRawData);
        s.characteristics = *raw.U32(section::kCharacteristics);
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

ImageHeaders ReadImageHeaders(ByteView nt, bool wide) {
    const auto u8 = [&](NtField field) { return nt.U8(field.In(wide)).value_or(0); };
    const auto u16 = [&](NtField field) { return nt.U16(field.In(wide)).value_or(0); };
    const auto u32 = [&](std::size_t at) { return nt.U32(at).value_or(0); };
    const auto dword = [&](NtField field) { return u32(field.In(wide)); };
    // ImageBase and the stack and heap sizes are twice as wide in the 64-bit layout.
    const auto wideOrNot = [&](NtField field) {
        const std::size_t at = field.In(wide);
        return wide ? std::uint64_t{u32(at)} | std::uint64_t{u32(at + 4)} << 32 : std::uint64_t{u32(at)};
    };

    ImageHeaders h;
    h.machine = u16(nt::kMachine);
    h.numberOfSections = u16(nt::kNumberOfSections);
    h.timeDateStamp = dword(nt::kTimeDateStamp);
    h.pointerToSymbolTable = dword(nt::kPointerToSymbolTable);
    h.numberOfSymbols = dword(nt::kNumberOfSymbols);
    h.sizeOfOptionalHeader = u16(nt::kSizeOfOptionalHeader);
    h.characteristics = u16(nt::kCharacteristics);
    h.magic = u16(nt::kMagic);
    h.majorLinkerVersion = u8(nt::kMajorLinkerVersion);
    h.minorLinkerVersion = u8(nt::kMinorLinkerVersion);
    h.sizeOfCode = dword(nt::kSizeOfCode);
    h.sizeOfInitializedData = dword(nt::kSizeOfInitializedData);
    h.sizeOfUninitializedData = dword(nt::kSizeOfUninitializedData);
    h.addressOfEntryPoint = dword(nt::kAddressOfEntryPoint);
    h.baseOfCode = dword(nt::kBaseOfCode);
    if (!wide) h.baseOfData = u32(nt::kBaseOfData);
    h.imageBase = wideOrNot(nt::kImageBase);
    h.sectionAlignment = dword(nt::kSectionAlignment);
    h.fileAlignment = dword(nt::kFileAlignment);
    h.majorOperatingSystemVersion = u16(nt::kMajorOperatingSystemVersion);
    h.minorOperatingSystemVersion = u16(nt::kMinorOperatingSystemVersion);
    h.majorImageVersion = u16(nt::kMajorImageVersion);
    h.minorImageVersion = u16(nt::kMinorImageVersion);
    h.majorSubsystemVersion = u16(nt::kMajorSubsystemVersion);
    h.minorSubsystemVersion = u16(nt::kMinorSubsystemVersion);
    h.win32VersionValue = dword(nt::kWin32VersionValue);
    h.sizeOfImage = dword(nt::kSizeOfImage);
    h.sizeOfHeaders = dword(nt::kSizeOfHeaders);
    h.checkSum = dword(nt::kCheckSum);
    h.subsystem = u16(nt::kSubsystem);
    h.dllCharacteristics = u16(nt::kDllCharacteristics);
    h.sizeOfStackReserve = wideOrNot(nt::kSizeOfStackReserve);
    h.sizeOfStackCommit = wideOrNot(nt::kSizeOfStackCommit);
    h.sizeOfHeapReserve = wideOrNot(nt::kSizeOfHeapReserve);
    h.sizeOfHeapCommit = wideOrNot(nt::kSizeOfHeapCommit);
    h.loaderFlags = dword(nt::kLoaderFlags);
    h.numberOfRvaAndSizes = dword(nt::kNumberOfRvaAndSizes);
    const std::size_t directories = nt::kDataDirectories.In(wide);
    for (std::size_t i = 0; i < kDataDirectoryCount; ++i) {
        const std::size_t at = directories + i * nt::kDataDirectorySize;
        h.dataDirectories[i] = {u32(at), u32(at + 4)};
    }
    return h;
}

ImageHeaders ReadImageHeaders(const NtHeaders32& record) {
    return ReadImageHeaders(ByteView(record.bytes), record.IsPe32Plus());
}

std::string LinkerInfo(const ImageHeaders& headers) {
    // At most "255.255": the text stays within the string's own room, with no allocation.
    char text[8];
    char* end = std::to_chars(text, text + sizeof text, headers.majorLinkerVersion).ptr;
    *end++ = '.';
    end = std::to_chars(end, text + sizeof text, headers.minorLinkerVersion).ptr;
    return std::string(text, end);
}

std::optional<PeImage> ReadPeImage(const FileSource& file) {
    const auto ntOffset = MzNtHeadersOffset(file);
    if (!ntOffset) return std::nullopt;
    // As far as the 64-bit layout reaches; the windows keep the 32-bit layout's share.
    const auto nt = ReadPadded<kNtHeadersSize64>(file, *ntOffset);
    PeImage image;
    image.ntHeadersOffset = *ntOffset;
    std::copy_n(nt.begin(), kNtHeadersSize, image.ntHeaders.bytes.begin());
    if (!image.ntHeaders.IsPe()) return image;

    const bool wide = image.ntHeaders.IsPe32Plus();
    image.format = wide ? ImageFormat::Pe32Plus : ImageFormat::Pe32;
    image.headers = ReadImageHeaders(ByteView(nt), wide);
    image.sections = ReadSectionHeaders(file, *ntOffset, image.headers);
    const auto entryPoint = image.headers.addressOfEntryPoint;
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

Analysis AnalyzeImage(const FileSource& file, const EntryIdentifier& identify) {
    Analysis analysis;
    analysis.fileSize = file.Size();
    analysis.outcome = Outcome::NotPe;
    if (analysis.fileSize == 0) return analysis;
    analysis.image = ReadPeImage(file);
    if (!analysis.image) return analysis;
    if (analysis.image->IsPe()) analysis.outcome = Outcome::Analysed;

    const auto entryOffset = analysis.image->entryFileOffset;
    analysis.firstBytes = ReadPadded<4>(file, entryOffset);
    if (identify) {
        ReadBytes read;
        analysis.identification = identify(ReadView(file, entryOffset, kEntryBytes, read));
    }
    if (analysis.outcome == Outcome::Analysed) {
        // Read once: the detections look into the overlay's start, the layout reports it.
        ReadBytes overlayHead;
        analysis.overlay = FindOverlay(file, *analysis.image, kOverlayHeadSize, overlayHead);
        analysis.detections =
            DetectOrigin(file, *analysis.image, analysis.identification, analysis.overlay, ByteView(overlayHead));
    }
    return analysis;
}

}  // namespace core
