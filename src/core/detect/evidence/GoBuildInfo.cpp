/*
 * Reads the Go version from a build information block in either of its two layouts.
 * ReadGoBuildInfo finds the block and reads an inline version itself; for the older layout it only
 * notes the pointer size and the address. ReadOldGoVersion then takes that result and follows two
 * addresses through the image, first to the string header and then to the text.
 */
#include "core/detect/evidence/GoBuildInfo.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/detect/evidence/EvidenceText.h"

namespace core {

namespace {
// 14 bytes long, so the pointer size stands at 14 from its start and the flags at 15.
constexpr std::string_view kGoMagic = "\xff Go buildinf:";
constexpr std::size_t kMaxGoVersion = 64;
}  // namespace

std::optional<GoBuildInfo> ReadGoBuildInfo(ByteView bytes) {
    const auto text = AsText(bytes);
    for (std::size_t at = text.find(kGoMagic); at != std::string_view::npos; at = text.find(kGoMagic, at + 1)) {
        // Counted from the start of `bytes`, so the view itself has to begin at a 16-byte boundary
        // of the data.
        if (at % 16 != 0) continue;
        GoBuildInfo info;
        info.offset = at;
        // From here on the block counts as found: whatever is missing or out of range, `info` is
        // returned with an empty version.
        const auto flags = bytes.U8(at + 15);
        if (!flags) return info;
        // Since Go 1.18 the strings follow inline, each after its length as a varint; before,
        // a pointer to the version's string header stands at 16 (little-endian images only).
        if ((*flags & 2) == 0) {
            const auto size = bytes.U8(at + 14);
            if ((*flags & 1) != 0 || !size || (*size != 4 && *size != 8)) return info;
            const auto low = bytes.U32(at + 16);
            const auto high = *size == 8 ? bytes.U32(at + 20) : std::optional<std::uint32_t>(0);
            if (!low || !high) return info;
            info.pointerSize = *size;
            info.versionAddress = std::uint64_t{*high} << 32 | *low;
            return info;
        }
        std::size_t pos = at + 32;
        std::uint64_t length = 0;
        // Seven bits a byte, the lowest first, in at most five bytes. Five of 0xFF give 35 set
        // bits, which the limit below refuses.
        for (int shift = 0; shift < 35; shift += 7) {
            const auto b = bytes.U8(pos++);
            if (!b) return info;
            length |= static_cast<std::uint64_t>(*b & 0x7F) << shift;
            if ((*b & 0x80) == 0) break;
        }
        if (length == 0 || length > 64) return info;
        const auto version = bytes.Sub(pos, static_cast<std::size_t>(length));
        if (!version) return info;
        const auto v = AsText(*version);
        if (v.substr(0, 2) == "go" && std::all_of(v.begin(), v.end(), [](char c) { return c > ' ' && c < 0x7F; }))
            info.version = std::string(v);
        return info;
    }
    return std::nullopt;
}

bool IsGoVersionText(std::string_view text) {
    if (text.size() > kMaxGoVersion || text.substr(0, 4) != "go1.") return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

std::string ReadOldGoVersion(ImageReader& reader, const GoBuildInfo& info) {
    const auto base = reader.ImageBase();
    // The order of the tests matters: below the base the subtraction would wrap round, and beyond
    // 4 GB the cast would drop the high bits and give an address that looks valid.
    const auto rvaOf = [&](std::uint64_t address) -> std::optional<std::uint32_t> {
        if (address < base || address - base > 0xFFFFFFFF) return std::nullopt;
        return static_cast<std::uint32_t>(address - base);
    };
    const auto pointer = [&](ByteView view, std::size_t at) -> std::optional<std::uint64_t> {
        const auto low = view.U32(at);
        const auto high = info.pointerSize == 8 ? view.U32(at + 4) : std::optional<std::uint32_t>(0);
        if (!low || !high) return std::nullopt;
        return std::uint64_t{*high} << 32 | *low;
    };
    const auto headerRva = rvaOf(info.versionAddress);
    // The pointer size is 0 unless ReadGoBuildInfo read the old layout.
    if (!headerRva || info.pointerSize == 0) return {};
    const auto header = reader.Bytes(*headerRva, 2u * info.pointerSize);
    if (!header) return {};
    const auto text = pointer(*header, 0);
    const auto length = pointer(*header, info.pointerSize);
    // The limit comes before the cast to size_t below, so the length cannot lose bits there.
    if (!text || !length || *length == 0 || *length > kMaxGoVersion) return {};
    const auto textRva = rvaOf(*text);
    if (!textRva) return {};
    const auto bytes = reader.Bytes(*textRva, static_cast<std::size_t>(*length));
    if (!bytes || bytes->size() != *length) return {};
    const auto version = AsText(*bytes);
    return IsGoVersionText(version) ? std::string(version) : std::string();
}

}  // namespace core
