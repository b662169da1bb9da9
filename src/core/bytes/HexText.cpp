/*
 * Turns numbers and bytes into uppercase hex by table look-up, one nibble at a time; both buffer
 * functions share AppendByte, so their texts agree.
 */
#include "core/bytes/HexText.h"

namespace core {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void AppendByte(std::string& text, std::uint8_t byte) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
}

}  // namespace

std::string HexDwordText(std::uint32_t value) {
    std::string text(8, '0');
    // Fills from the right, lowest nibble first: 267 (0x10B) writes B, 0, 1, then zeros.
    for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 0x0F];
    return text;
}

std::string BytesHexText(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const auto byte : bytes) AppendByte(text, byte);
    return text;
}

std::string BytesToHex(std::span<const std::uint8_t> bytes, const Pump& pump) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        AppendByte(text, byte);
        // Calling an empty std::function would throw.
        if (pump) pump();
    }
    return text;
}

}  // namespace core
