/*
 * Finds Go's pclntab header in a run of bytes and, where it can, the one Go version that fits it.
 * FindGoPclntab searches for the fixed end of the magic, and MagicAt checks the header around each
 * hit until one passes. The minor range of that magic then decides which of the "go1." texts
 * count, so the header has to be found before the texts are looked at.
 */
#include "core/detect/evidence/GoPclntab.h"

#include <string_view>

#include "core/detect/evidence/EvidenceText.h"
#include "core/detect/evidence/GoBuildInfo.h"
#include "core/detect/rules/GoPclntabMagics.h"

namespace core {

namespace {

// The length is given because the literal holds zero bytes, at the first of which a length taken
// from the pointer alone would stop.
constexpr std::string_view kMagicTail("\xff\xff\xff\x00\x00", 5);  // the magic's last three bytes, the zeros
constexpr std::size_t kLongestVersion = 16;                        // "go1.123.45rc1" and a little

const rules::GoPclntabMagic* MagicAt(ByteView bytes, std::size_t at) {
    const auto magic = bytes.U32(at);
    const auto quantum = bytes.U8(at + 6);
    const auto pointerSize = bytes.U8(at + 7);
    if (!magic || !quantum || !pointerSize) return nullptr;
    if (*quantum != 1 && *quantum != 2 && *quantum != 4) return nullptr;
    if (*pointerSize != 4 && *pointerSize != 8) return nullptr;
    for (const auto& m : rules::kGoPclntabMagics)
        if (m.magic == *magic) return &m;
    return nullptr;
}

// "go1.<minor>[.<patch>]" then what is no digit or dot; the minor number, or -1.
int MinorOf(std::string_view text, std::size_t& length) {
    // Starts behind "go1.", which the caller has already matched. At most four digits are read, so
    // the number cannot overflow.
    std::size_t at = 4;
    int minor = 0;
    while (at < text.size() && at < 8 && text[at] >= '0' && text[at] <= '9') minor = minor * 10 + (text[at++] - '0');
    if (at == 4) return -1;
    if (at < text.size() && text[at] == '.') {
        const std::size_t patch = ++at;
        while (at < text.size() && at - patch < 4 && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == patch) return -1;
    }
    // A text that ends right here is refused, since its number may have been cut: "go1.21" at the
    // end of the bytes could have been "go1.21.5".
    if (at >= text.size() || (text[at] >= '0' && text[at] <= '9') || text[at] == '.') return -1;
    length = at;
    return minor;
}

}  // namespace

std::optional<GoPclntab> FindGoPclntab(ByteView bytes) {
    const auto text = AsText(bytes);
    std::optional<GoPclntab> table;
    for (std::size_t at = text.find(kMagicTail); at != std::string_view::npos && !table;
         at = text.find(kMagicTail, at + 1)) {
        // The magic's first byte lies before its tail; with the tail at 0 there is none, and at -
        // 1 would wrap round.
        if (at == 0) continue;
        if (const auto* magic = MagicAt(bytes, at - 1))
            table = GoPclntab{at - 1, magic->firstMinor, magic->lastMinor, {}};
    }
    if (!table) return std::nullopt;
    std::string_view version;
    for (std::size_t at = text.find("go1."); at != std::string_view::npos; at = text.find("go1.", at + 1)) {
        std::size_t length = 0;
        // The longest text accepted has 13 characters ("go1." and 4 digits, a dot, 4 digits), so
        // it and the byte that must follow fit in the 16.
        const int minor = MinorOf(text.substr(at, kLongestVersion), length);
        if (minor < table->firstMinor || minor > table->lastMinor) continue;
        const auto found = text.substr(at, length);
        if (!version.empty() && found != version) return table;  // two versions: neither is said
        version = found;
    }
    if (IsGoVersionText(version)) table->version = std::string(version);
    return table;
}

}  // namespace core
