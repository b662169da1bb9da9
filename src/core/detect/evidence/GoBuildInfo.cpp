#include "core/detect/evidence/GoBuildInfo.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/detect/evidence/EvidenceText.h"

namespace core {

namespace {
constexpr std::string_view kGoMagic = "\xff Go buildinf:";
}  // namespace

std::optional<GoBuildInfo> ReadGoBuildInfo(ByteView bytes) {
    const auto text = AsText(bytes);
    for (std::size_t at = text.find(kGoMagic); at != std::string_view::npos; at = text.find(kGoMagic, at + 1)) {
        if (at % 16 != 0) continue;
        GoBuildInfo info;
        info.offset = at;
        const auto flags = bytes.U8(at + 15);
        if (!flags) return info;
        // Since Go 1.18 the strings follow inline, each after its length as a varint.
        if ((*flags & 2) == 0) return info;
        std::size_t pos = at + 32;
        std::uint64_t length = 0;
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

}  // namespace core
