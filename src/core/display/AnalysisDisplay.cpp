/*
 * Turns the typed results of an analysis into the texts that the windows show. ShowAnalysis pushes
 * them one by one into an AnalysisDisplay, with SectionRowOf making the section rows, while
 * DetailValues returns its labelled list in one piece. Nothing is kept between calls, so the order
 * of the writes and of the list entries is the contract with the receiver.
 */
#include "core/display/AnalysisDisplay.h"

#include "core/bytes/HexText.h"

namespace core {

// The initializers are positional, so their order has to follow SectionRow: the virtual pair comes
// before the raw pair.
SectionRow SectionRowOf(const SectionHeader& section) {
    return {section.name,
            HexDwordText(section.virtualAddress),
            HexDwordText(section.virtualSize),
            HexDwordText(section.pointerToRawData),
            HexDwordText(section.sizeOfRawData),
            HexDwordText(section.characteristics)};
}

// `information` has to hold a callable: an empty std::function throws when it is called at the
// end, after the other values were written.
bool ShowAnalysis(const Analysis& analysis, AnalysisDisplay& display, const InformationSource& information) {
    if (!analysis.image) return false;
    const auto& image = *analysis.image;
    if (image.IsPe()) {
        const auto& h = image.headers;
        display.SetField(ResultField::Subsystem, SubsystemName(h.subsystem));
        display.SetField(ResultField::Entrypoint, HexDwordText(h.addressOfEntryPoint));
        display.SetField(ResultField::LinkerInfo, LinkerInfo(h));
        // This is the number stated in the header, while the rows come from the sections actually
        // read.
        display.SetSectionCount("Number of sections: " + std::to_string(h.numberOfSections));
        // Rows are appended, so those of the file shown before must go first.
        display.ClearSectionRows();
        for (const auto& section : image.sections) display.AppendSectionRow(SectionRowOf(section));
    }
    // Written outside the PE branch, with an empty text when there is no entry section, so that an
    // earlier file's section name does not remain.
    display.SetField(ResultField::EpSection, image.entrySection ? image.sections[*image.entrySection].name : "");
    display.SetField(ResultField::FileOffset, HexDwordText(image.entryFileOffset));
    display.SetField(ResultField::FirstBytes, BytesHexText(analysis.firstBytes));
    // The source runs before SetField is entered, and by then the other fields are already on
    // display.
    display.SetField(ResultField::Information, information(image.entryFileOffset));
    return true;
}

std::vector<DetailValue> DetailValues(const NtHeaders32& headers) {
    const bool wide = headers.IsPe32Plus();
    const auto h = ReadImageHeaders(headers);
    const auto dword = [](std::uint32_t value) { return HexDwordText(value); };
    // HexDwordText is given 32 bits at a time, so a 64-bit base is written as two halves:
    // 0x140000000 becomes 00000001 followed by 40000000. In the 32-bit layout the low half is
    // enough.
    const auto low = static_cast<std::uint32_t>(h.imageBase);
    const auto high = static_cast<std::uint32_t>(h.imageBase >> 32);

    // These 16 entries, then five directory addresses and five directory sizes, make up
    // kDetailCount. A change here has to keep both the number and the order.
    std::vector<DetailValue> values = {
        {"EntryPoint", dword(h.addressOfEntryPoint)},
        {"ImageBase", wide ? dword(high) + dword(low) : dword(low)},
        {"SizeOfImage", dword(h.sizeOfImage)},
        {"BaseOfCode", dword(h.baseOfCode)},
        {"BaseOfData", h.baseOfData ? dword(*h.baseOfData) : std::string()},
        {"SectionAlignment", dword(h.sectionAlignment)},
        {"FileAlignment", dword(h.fileAlignment)},
        {"Magic", dword(h.magic)},
        {"SubSystem", dword(h.subsystem)},
        {"NumberOfSections", dword(h.numberOfSections)},
        {"TimeDateStamp", dword(h.timeDateStamp)},
        {"SizeOfHeaders", dword(h.sizeOfHeaders)},
        {"Characteristics", dword(h.characteristics)},
        {"Checksum", dword(h.checkSum)},
        {"SizeOfOptionalHeader", dword(h.sizeOfOptionalHeader)},
        {"NumOfRvaAndSizes", dword(h.numberOfRvaAndSizes)},
    };
    constexpr struct {
        const char* name;
        DirectorySlot slot;
    } kDirectories[] = {{"ExportTable", DirectorySlot::Export},
                        {"ImportTable", DirectorySlot::Import},
                        {"Resource", DirectorySlot::Resource},
                        {"TLSTable", DirectorySlot::Tls},
                        {"Debug", DirectorySlot::Debug}};
    // Two loops rather than one, because all addresses come before all sizes: the addresses start
    // at index 16 and the sizes at 21.
    for (const auto& d : kDirectories)
        values.push_back({std::string(d.name) + ".RVA", dword(h.dataDirectories[SlotIndex(d.slot)].virtualAddress)});
    for (const auto& d : kDirectories)
        values.push_back({std::string(d.name) + ".SIZE", dword(h.dataDirectories[SlotIndex(d.slot)].size)});
    return values;
}

}  // namespace core
