/*
 * Builds evidence texts and picks version texts out of raw bytes, without any state between calls.
 */
#include "core/detect/evidence/EvidenceText.h"

namespace core {

std::string Joined(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (const auto part : parts) size += part.size();
    std::string text;
    text.reserve(size);
    for (const auto part : parts) text += part;
    return text;
}

// Digits come lowest first and go in at the front. The loop runs once even for 0, which gives
// "0x0".
std::string HexNumber(std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    return "0x" + text;
}

std::string LeadingVersion(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
    return std::string(text.substr(0, n));
}

// Only the first `prefix` is tried. A stop, a space or a byte outside printable ASCII ends the
// version.
std::optional<std::string> FindVersionAfter(ByteView bytes, std::string_view prefix, std::string_view stops) {
    const auto text = AsText(bytes);
    const auto at = text.find(prefix);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t from = at + prefix.size();
    std::size_t end = from;
    while (end < text.size() && end - from < 24 && stops.find(text[end]) == std::string_view::npos && text[end] > ' ' &&
           text[end] < 0x7F)
        ++end;
    // A version that runs to the end of the bytes may be cut, so it is refused, as is one of 24
    // characters or more.
    if (end == from || end == text.size() || end - from >= 24) return std::nullopt;
    if (text[from] < '0' || text[from] > '9') return std::nullopt;
    return std::string(text.substr(from, end - from));
}

}  // namespace core
