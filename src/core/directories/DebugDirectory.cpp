#include "core/directories/DebugDirectory.h"
#include "core/bytes/HexText.h"

#include <algorithm>

namespace core {

namespace {

inline constexpr std::size_t kDebugEntrySize = 28;
inline constexpr std::uint32_t kRsds = 0x53445352;  // "RSDS"
inline constexpr std::uint32_t kNb10 = 0x3031424E;  // "NB10"

std::string At(std::uint32_t rva) { return "0x" + HexDwordText(rva); }

std::string TextUpTo(ByteView view, std::size_t from, std::size_t limit) {
    std::string text;
    for (std::size_t i = from; i < view.size() && text.size() < limit; ++i) {
        const auto c = *view.U8(i);
        if (c == 0) break;
        text += static_cast<char>(c);
    }
    return text;
}

std::optional<CodeViewInfo> ReadCodeView(ImageReader& reader, const DebugEntry& entry) {
    const std::size_t size = std::min<std::size_t>(entry.sizeOfData, 24 + kMaxPdbPathLength);
    // The loader maps the data at its RVA; data outside the image (AddressOfRawData zero) is
    // only in the file.
    const ByteView view = entry.addressOfRawData ? reader.Bytes(entry.addressOfRawData, size).value_or(ByteView())
                                                 : reader.FileBytes(entry.pointerToRawData, size);
    const auto mark = view.U32(0);
    if (mark == kRsds && view.size() >= 24) {
        CodeViewInfo info{"RSDS", {}, 0, *view.U32(20), TextUpTo(view, 24, kMaxPdbPathLength)};
        for (std::size_t i = 0; i < 16; ++i) info.guid[i] = *view.U8(4 + i);
        return info;
    }
    if (mark == kNb10 && view.size() >= 16)
        return CodeViewInfo{"NB10", {}, *view.U32(8), *view.U32(12), TextUpTo(view, 16, kMaxPdbPathLength)};
    return std::nullopt;
}

}  // namespace

const char* DebugTypeName(std::uint32_t type) {
    static constexpr const char* kNames[] = {"unknown",    "coff",        "codeview",
                                             "fpo",        "misc",        "exception",
                                             "fixup",      "omap_to_src", "omap_from_src",
                                             "borland",    "reserved10",  "clsid",
                                             "vc_feature", "pogo",        "iltcg",
                                             "mpx",        "repro",       "embedded_portable_pdb",
                                             "spgo",       "pdbchecksum", "ex_dllcharacteristics"};
    return type < std::size(kNames) ? kNames[type] : "";
}

std::string GuidText(const std::array<std::uint8_t, 16>& g) {
    const auto hex = [](std::uint32_t value, int digits) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string text(static_cast<std::size_t>(digits), '0');
        for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 15];
        return text;
    };
    const ByteView v(g);
    std::string text = "{" + hex(*v.U32(0), 8) + "-" + hex(*v.U16(4), 4) + "-" + hex(*v.U16(6), 4) + "-";
    for (std::size_t i = 8; i < 16; ++i) {
        if (i == 10) text += "-";
        text += hex(g[i], 2);
    }
    return text + "}";
}

std::optional<DebugDirectory> ReadDebugDirectory(ImageReader& reader) {
    const auto directory = reader.Directory(DirectorySlot::Debug);
    if (directory.virtualAddress == 0 || directory.size == 0) return std::nullopt;
    DebugDirectory result;
    std::size_t count = directory.size / kDebugEntrySize;
    if (count > kMaxDebugEntries) {
        AddNote(result.notes, "the debug directory states " + std::to_string(count) + " entries; only " +
                                  std::to_string(kMaxDebugEntries) + " read");
        count = kMaxDebugEntries;
    }
    std::vector<DebugEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const auto rva = static_cast<std::uint64_t>(directory.virtualAddress) + i * kDebugEntrySize;
        const auto bytes =
            rva <= 0xFFFFFFFFu ? reader.Fixed<kDebugEntrySize>(static_cast<std::uint32_t>(rva)) : std::nullopt;
        if (!bytes) {
            AddNote(result.notes, "debug entry " + std::to_string(i) + " at " + At(static_cast<std::uint32_t>(rva)) +
                                      " lies outside the file");
            break;
        }
        const ByteView e(*bytes);
        DebugEntry entry;
        entry.timeDateStamp = *e.U32(4);
        entry.majorVersion = *e.U16(8);
        entry.minorVersion = *e.U16(10);
        entry.type = *e.U32(12);
        entry.sizeOfData = *e.U32(16);
        entry.addressOfRawData = *e.U32(20);
        entry.pointerToRawData = *e.U32(24);
        entries.push_back(entry);
    }
    for (auto& entry : entries) {
        if (entry.type != kDebugTypeCodeView) continue;
        entry.codeView = ReadCodeView(reader, entry);
        if (!entry.codeView) AddNote(result.notes, "a CodeView entry holds neither RSDS nor NB10 data");
    }
    result.entries = std::move(entries);
    return result;
}

}  // namespace core
