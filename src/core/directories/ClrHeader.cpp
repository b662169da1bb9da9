/*
 * Reads the CLR header that the image's data directory points to, then follows its metadata
 * address to the metadata root and takes the version text from there. Each stage needs the one
 * before it, so a stage that fails returns the record as filled so far, with a note on what went
 * wrong. An image without the directory gives nullopt, while a header that cannot be read gives a
 * record of default values and a note. A metadata address of zero ends the reading without a note.
 */
#include "core/directories/ClrHeader.h"
#include "core/bytes/HexText.h"
#include "core/format/ClrLayout.h"

namespace core {

std::optional<ClrHeader> ReadClrHeader(ImageReader& reader) {
    const auto directory = reader.Directory(DirectorySlot::ClrRuntime);
    if (directory.virtualAddress == 0) return std::nullopt;
    ClrHeader clr;
    const auto bytes = reader.Fixed<cor20_header::kReadSize>(directory.virtualAddress);
    if (!bytes) {
        AddNote(clr.notes, "the CLR header at 0x" + HexDwordText(directory.virtualAddress) + " lies outside the file");
        return clr;
    }
    const ByteView h(*bytes);
    clr.size = *Read(h, cor20_header::kCb);
    clr.majorRuntimeVersion = *Read(h, cor20_header::kMajorRuntimeVersion);
    clr.minorRuntimeVersion = *Read(h, cor20_header::kMinorRuntimeVersion);
    clr.metadata = {*Read(h, cor20_header::kMetadataRva), *Read(h, cor20_header::kMetadataSize)};
    clr.flags = *Read(h, cor20_header::kFlags);
    clr.entryPointToken = *Read(h, cor20_header::kEntryPointToken);
    clr.resources = {*Read(h, cor20_header::kResourcesRva), *Read(h, cor20_header::kResourcesSize)};
    clr.strongNameSignature = {*Read(h, cor20_header::kStrongNameSignatureRva),
                               *Read(h, cor20_header::kStrongNameSignatureSize)};
    if (clr.metadata.virtualAddress == 0) return clr;
    const auto root = reader.Fixed<metadata_root::kVersion>(clr.metadata.virtualAddress);
    if (!root || Read(ByteView(*root), metadata_root::kSignature) != metadata_root::kSignatureValue) {
        AddNote(clr.notes, "no metadata root (BSJB) at 0x" + HexDwordText(clr.metadata.virtualAddress));
        return clr;
    }
    const std::uint32_t length = *Read(ByteView(*root), metadata_root::kVersionLength);
    if (length > kMaxMetadataVersionLength)
        AddNote(clr.notes, "the metadata root states a version text of " + std::to_string(length) + " bytes; only " +
                               std::to_string(kMaxMetadataVersionLength) + " read");
    const std::size_t wanted = length < kMaxMetadataVersionLength ? length : kMaxMetadataVersionLength;
    // The check comes before the addition, since a metadata address close to 2^32 would wrap and
    // the read would start at a low, unrelated RVA.
    const auto text =
        clr.metadata.virtualAddress <= 0xFFFFFFFFu - metadata_root::kVersion
            ? reader.Bytes(static_cast<std::uint32_t>(clr.metadata.virtualAddress + metadata_root::kVersion), wanted)
            : std::nullopt;
    std::string version;
    bool ended = false;
    // The stated length may include zero padding, so the text ends at the first zero: a length of
    // 12 over v4.0.30319 gives ten characters.
    for (const auto c : text ? text->bytes() : std::span<const std::uint8_t>()) {
        if (c == 0) {
            ended = true;
            break;
        }
        version += static_cast<char>(c);
    }
    // A text cut before its terminator is not the runtime's name: none rather than a part.
    if (!ended && (!text || text->size() < wanted)) {
        AddNote(clr.notes, "the metadata version text is cut by the end of the file");
        return clr;
    }
    clr.metadataVersion = std::move(version);
    return clr;
}

}  // namespace core
