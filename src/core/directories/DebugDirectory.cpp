/*
 * Turns the debug directory into typed entries and gives the CodeView ones their PDB path, GUID
 * and age. The fixed-size entries are read first, up to a cap and up to the first one the file
 * does not hold; a second pass then follows the CodeView entries to their data. Problems go into
 * one list of notes on the result, and what was read before them is kept. Two helpers turn an
 * entry's type and a GUID's raw bytes into text for display.
 */
#include "core/directories/DebugDirectory.h"
#include "core/bytes/HexText.h"
#include "core/format/DebugLayout.h"

#include <algorithm>

namespace core {

namespace {

std::string At(std::uint32_t rva) { return "0x" + HexDwordText(rva); }

// Ends at a zero byte, at the end of the view or after `limit` bytes, whichever comes first, and
// the result does not tell which. A `from` at or past the end gives an empty text.
std::string TextUpTo(ByteView view, std::size_t from, std::size_t limit) {
    std::string text;
    for (std::size_t i = from; i < view.size() && text.size() < limit; ++i) {
        const auto c = *view.U8(i);
        if (c == 0) break;
        text += static_cast<char>(c);
    }
    return text;
}

// The entry's CodeView record, or a note that says why there is none.
std::optional<CodeViewInfo> ReadCodeView(ImageReader& reader, const DebugEntry& entry, std::size_t index,
                                         std::vector<std::string>& notes) {
    // The stated size comes from the file, so it is capped at the fixed part plus the longest path
    // kept. A smaller stated size stands, which keeps the path from running into bytes behind the
    // record.
    const std::size_t size = std::min<std::size_t>(entry.sizeOfData, codeview_rsds::kPath + kMaxPdbPathLength);
    // The loader maps the data at its RVA; data outside the image (AddressOfRawData zero) is
    // only in the file.
    const ByteView view = entry.addressOfRawData ? reader.Bytes(entry.addressOfRawData, size).value_or(ByteView())
                                                 : reader.FileBytes(entry.pointerToRawData, size);
    // Both records begin with their signature.
    const auto mark = Read(view, codeview_rsds::kSignature);
    // The size check covers the fixed fields in front of the path; without it the dereferenced
    // reads below could be of empty optionals.
    if (mark == codeview_rsds::kSignatureValue && view.size() >= codeview_rsds::kPath) {
        CodeViewInfo info{
            "RSDS", {}, 0, *Read(view, codeview_rsds::kAge), TextUpTo(view, codeview_rsds::kPath, kMaxPdbPathLength)};
        // The bytes stay in file order here; GuidText does the reordering when it writes them out.
        for (std::size_t i = 0; i < guid::kSize; ++i) info.guid[i] = *view.U8(codeview_rsds::kGuid + i);
        return info;
    }
    if (mark == codeview_nb10::kSignatureValue && view.size() >= codeview_nb10::kPath)
        return CodeViewInfo{"NB10",
                            {},
                            *Read(view, codeview_nb10::kPdbSignature),
                            *Read(view, codeview_nb10::kAge),
                            TextUpTo(view, codeview_nb10::kPath, kMaxPdbPathLength)};
    // Reached when no whole record was found. The notes tell three cases apart: nothing readable,
    // a recognised or unreadable signature with fewer bytes than asked for, and other data. For
    // example, an RSDS mark with 16 of 64 bytes present is reported as cut, not as the wrong kind.
    const std::string where =
        "the CodeView data of debug entry " + std::to_string(index) + " at " +
        (entry.addressOfRawData ? "RVA " + At(entry.addressOfRawData) : "file offset " + At(entry.pointerToRawData));
    // What the file does not hold is not data of the wrong kind.
    const bool known = mark == codeview_rsds::kSignatureValue || mark == codeview_nb10::kSignatureValue;
    if (view.size() == 0 && size > 0)
        AddNote(notes, where + " lies outside the file");
    else if (view.size() < size && (known || !mark))
        AddNote(notes, where + " is cut by the end of the file");
    else
        AddNote(notes, "a CodeView entry holds neither RSDS nor NB10 data");
    return std::nullopt;
}

}  // namespace

// The position in the table is the type number, so names must stay in order and gaps need a
// placeholder, as 10 has.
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

// The first three fields are little-endian numbers and the last eight bytes are written as they
// stand. Leading bytes 44 33 22 11 therefore come out as 11223344.
std::string GuidText(const std::array<std::uint8_t, 16>& g) {
    const auto hex = [](std::uint32_t value, int digits) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string text(static_cast<std::size_t>(digits), '0');
        for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 15];
        return text;
    };
    const ByteView v(g);
    std::string text = "{" + hex(*Read(v, guid::kData1), 8) + "-" + hex(*Read(v, guid::kData2), 4) + "-" +
                       hex(*Read(v, guid::kData3), 4) + "-";
    for (std::size_t i = guid::kData4; i < guid::kSize; ++i) {
        if (i == guid::kData4Dash) text += "-";
        text += hex(g[i], 2);
    }
    return text + "}";
}

std::optional<DebugDirectory> ReadDebugDirectory(ImageReader& reader) {
    const auto directory = reader.Directory(DirectorySlot::Debug);
    if (directory.virtualAddress == 0 || directory.size == 0) return std::nullopt;
    DebugDirectory result;
    // The division drops a partial entry at the end: with 28-byte entries, a size of 60 gives two.
    // A size below one entry gives an empty result, not nullopt.
    std::size_t count = directory.size / debug_entry::kSize;
    if (count > kMaxDebugEntries) {
        AddNote(result.notes, "the debug directory states " + std::to_string(count) + " entries; only " +
                                  std::to_string(kMaxDebugEntries) + " read");
        count = kMaxDebugEntries;
    }
    std::vector<DebugEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        // Computed in 64 bits so that an entry past the 32-bit address range is seen as unreadable
        // instead of wrapping to a low address.
        const auto rva = static_cast<std::uint64_t>(directory.virtualAddress) + i * debug_entry::kSize;
        const auto bytes =
            rva <= 0xFFFFFFFFu ? reader.Fixed<debug_entry::kSize>(static_cast<std::uint32_t>(rva)) : std::nullopt;
        if (!bytes) {
            AddNote(result.notes, "debug entry " + std::to_string(i) + " at " + At(static_cast<std::uint32_t>(rva)) +
                                      " lies outside the file");
            // Stopping here, rather than skipping, keeps positions in `entries` equal to the entry
            // numbers that ReadCodeView puts in its notes.
            break;
        }
        const ByteView e(*bytes);
        DebugEntry entry;
        entry.timeDateStamp = *Read(e, debug_entry::kTimeDateStamp);
        entry.majorVersion = *Read(e, debug_entry::kMajorVersion);
        entry.minorVersion = *Read(e, debug_entry::kMinorVersion);
        entry.type = *Read(e, debug_entry::kType);
        entry.sizeOfData = *Read(e, debug_entry::kSizeOfData);
        entry.addressOfRawData = *Read(e, debug_entry::kAddressOfRawData);
        entry.pointerToRawData = *Read(e, debug_entry::kPointerToRawData);
        entries.push_back(entry);
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].type == kDebugTypeCodeView)
            entries[i].codeView = ReadCodeView(reader, entries[i], i, result.notes);
    result.entries = std::move(entries);
    return result;
}

}  // namespace core
