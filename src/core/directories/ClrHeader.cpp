#include "core/directories/ClrHeader.h"
#include "core/bytes/HexText.h"

namespace core {

namespace {

inline constexpr std::uint32_t kMetadataSignature = 0x424A5342;  // "BSJB"

}  // namespace

std::optional<ClrHeader> ReadClrHeader(ImageReader& reader) {
    const auto directory = reader.Directory(DirectorySlot::ClrRuntime);
    if (directory.virtualAddress == 0) return std::nullopt;
    ClrHeader clr;
    const auto bytes = reader.Fixed<48>(directory.virtualAddress);
    if (!bytes) {
        AddNote(clr.notes, "the CLR header at 0x" + HexDwordText(directory.virtualAddress) + " lies outside the file");
        return clr;
    }
    const ByteView h(*bytes);
    clr.size = *h.U32(0);
    clr.majorRuntimeVersion = *h.U16(4);
    clr.minorRuntimeVersion = *h.U16(6);
    clr.metadata = {*h.U32(8), *h.U32(12)};
    clr.flags = *h.U32(16);
    clr.entryPointToken = *h.U32(20);
    clr.resources = {*h.U32(24), *h.U32(28)};
    clr.strongNameSignature = {*h.U32(32), *h.U32(36)};
    if (clr.metadata.virtualAddress == 0) return clr;
    const auto root = reader.Fixed<16>(clr.metadata.virtualAddress);
    if (!root || ByteView(*root).U32(0) != kMetadataSignature) {
        AddNote(clr.notes, "no metadata root (BSJB) at 0x" + HexDwordText(clr.metadata.virtualAddress));
        return clr;
    }
    const std::uint32_t length = *ByteView(*root).U32(12);
    const std::size_t wanted = length < kMaxMetadataVersionLength ? length : kMaxMetadataVersionLength;
    const auto text = clr.metadata.virtualAddress <= 0xFFFFFFFFu - 16
                          ? reader.Bytes(clr.metadata.virtualAddress + 16, wanted)
                          : std::nullopt;
    if (!text || text->size() < wanted) {
        AddNote(clr.notes, "the metadata version text is cut by the end of the file");
        if (!text) return clr;
    }
    std::string version;
    for (const auto c : text->bytes()) {
        if (c == 0) break;
        version += static_cast<char>(c);
    }
    clr.metadataVersion = std::move(version);
    return clr;
}

}  // namespace core
