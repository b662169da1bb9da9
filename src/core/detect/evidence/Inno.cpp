#include "core/detect/evidence/Inno.h"

#include <algorithm>

#include "core/detect/evidence/EvidenceText.h"
#include "core/directories/Resources.h"

namespace core {

namespace {

// The loader tables' layouts, as data: the magic, where the setup data's offset lies, and how
// many bytes the closing CRC-32 covers (0: no CRC in this layout).
struct InnoLayout {
    std::string_view magic;
    std::string_view version;
    std::size_t setupDataAt;
    std::size_t checksummed;
};
constexpr InnoLayout kInnoLayouts[] = {
    {std::string_view("rDlPtS02\x87\x65Vx", 12), "1.2.10", 32, 0},
    {std::string_view("rDlPtS04\x87\x65Vx", 12), "4.0.0", 28, 0},
    {std::string_view("rDlPtS05\x87\x65Vx", 12), "4.0.3", 28, 0},
    {std::string_view("rDlPtS06\x87\x65Vx", 12), "4.0.10", 28, 36},
    {std::string_view("rDlPtS07\x87\x65Vx", 12), "4.1.6", 24, 32},
    // Since 5.1.5 a revision (1) follows the magic and moves the fields by four bytes: 44
    // bytes in all, the setup data's offset at 32, a CRC-32 of bytes 0-39 at 40 (checked on
    // installers that 5.5.9's and 6.3.1's compilers made).
    {std::string_view("rDlPtS\xCD\xE6\xD7\x7B\x0B\x2A", 12), "5.1.5", 32, 40},
    {std::string_view("nS5W7dT\x83\xAA\x1B\x0F\x6A", 12), "5.1.5", 32, 40},
};
constexpr std::uint32_t kInnoPointerMagic = 0x6F6E6E49;  // "Inno"
constexpr std::size_t kInnoPointerAt = 0x30;
constexpr std::size_t kInnoTableMax = 44;
constexpr std::uint32_t kInnoResource = 11111;
constexpr std::uint32_t kResourceRcdata = 10;  // RT_RCDATA

// The CRC-32 of zip and zlib (reflected polynomial 0xEDB88320), over a table of a few dozen
// bytes: bit by bit is enough.
std::uint32_t Crc32(ByteView bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        crc ^= *bytes.U8(i);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

}  // namespace

std::optional<InnoLoaderTable> ReadInnoLoaderTable(ByteView bytes) {
    for (const auto& layout : kInnoLayouts) {
        const auto magic = bytes.Sub(0, layout.magic.size());
        if (!magic || AsText(*magic) != layout.magic) continue;
        const auto offset = bytes.U32(layout.setupDataAt);
        if (!offset) return std::nullopt;
        InnoLoaderTable table{layout.version, *offset, std::nullopt};
        if (layout.version == "5.1.5") {
            const auto revision = bytes.U32(12);
            if (!revision || *revision != 1) return std::nullopt;
        }
        if (layout.checksummed != 0) {
            const auto covered = bytes.Sub(0, layout.checksummed);
            const auto stored = bytes.U32(layout.checksummed);
            if (covered && stored) table.checksumValid = Crc32(*covered) == *stored;
        }
        return table;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ReadInnoTablePointer(ByteView headers) {
    const auto magic = headers.U32(kInnoPointerAt);
    const auto offset = headers.U32(kInnoPointerAt + 4);
    const auto complement = headers.U32(kInnoPointerAt + 8);
    if (!magic || !offset || !complement || *magic != kInnoPointerMagic || *complement != ~*offset) return std::nullopt;
    return *offset;
}

std::optional<std::string> ReadInnoSetupDataVersion(ByteView bytes) {
    // The text fills a field of 64 bytes; "My Inno Setup Extensions" wrote the same layout.
    const auto field = bytes.Sub(0, std::min<std::size_t>(bytes.size(), 64));
    if (!field) return std::nullopt;
    for (const std::string_view prefix : {"Inno Setup Setup Data (", "My Inno Setup Extensions Setup Data ("}) {
        if (AsText(*field).substr(0, prefix.size()) == prefix) return FindVersionAfter(*field, prefix, ")");
    }
    return std::nullopt;
}

// Inno Setup: the loader's table, found in the resource or through the old pointer, then the
// setup data it points at. A table names the installer when its CRC-32 holds or the setup data
// opens with Inno Setup's text; a magic alone could be any file's bytes.
void DetectInno(const FileSource& file, ByteView page, ImageReader& reader, Findings& found) {
    ReadBytes tableBytes;
    std::string where;
    if (const auto pointer = ReadInnoTablePointer(page)) {
        tableBytes = ReadClamped(file, *pointer, kInnoTableMax);
        where = "at file offset " + HexNumber(*pointer) + " (the pointer at 0x30)";
    } else if (const auto entry = FindResource(reader, {kResourceRcdata, kInnoResource});
               entry && entry->name && !entry->name->text) {
        if (const auto bytes = reader.Bytes(entry->dataRva, std::min<std::size_t>(entry->size, kInnoTableMax))) {
            tableBytes.assign(bytes->bytes().begin(), bytes->bytes().end());
            where = "in the RCDATA resource 11111";
        }
    }
    const auto table = ReadInnoLoaderTable(ByteView(tableBytes));
    if (!table) return;
    const auto setupData = ReadClamped(file, table->setupDataOffset, 64);
    const auto version = ReadInnoSetupDataVersion(ByteView(setupData));
    if (!version && table->checksumValid != true) return;
    std::string evidence = "Inno Setup loader table (layout of " + std::string(table->layout) + ") " + where;
    if (table->checksumValid) evidence += *table->checksumValid ? ", its CRC-32 holds" : ", its CRC-32 does not hold";
    auto& d = found.Add(DetectionKind::Installer, "Inno Setup", version.value_or(""), evidence);
    if (version)
        d.evidence.push_back("\"Inno Setup Setup Data (" + *version + ")\" at file offset " +
                             HexNumber(table->setupDataOffset));
}

}  // namespace core
