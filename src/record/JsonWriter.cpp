#include "record/JsonWriter.h"

#include <bit>
#include <cstdio>

namespace record {

JsonWriter& JsonWriter::Decimal(std::string_view key, double value) {
    // Told apart by their bits, so that 0.0 and -0.0 keep their own texts.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    if (lastDecimalSize_ == 0 || bits != lastDecimalBits_) {
        const int length = std::snprintf(lastDecimal_, sizeof lastDecimal_, "%.4f", value);
        lastDecimalSize_ = static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof lastDecimal_) - 1));
        lastDecimalBits_ = bits;
    }
    return Key(key).Raw({lastDecimal_, lastDecimalSize_});
}

JsonWriter& JsonWriter::KeyText(std::string_view utf8) {
    if (!fresh_) Put(',');
    String(utf8);
    Put(':');
    fresh_ = true;
    return *this;
}

JsonWriter& JsonWriter::EscapedAscii(std::string_view ascii) {
    // At most six bytes a character (\u00XX), and the quotes.
    char* at = Room(6 * ascii.size() + 2);
    *at++ = '"';
    for (const char c : ascii) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (c == '"' || c == '\\') {
            *at++ = '\\';
            *at++ = c;
        } else if (byte < 0x20 || byte == 0x7F) {
            at = Copy(at, "\\u00");
            *at++ = kHexDigits[byte >> 4];
            *at++ = kHexDigits[byte & 0xF];
        } else {
            *at++ = c;
        }
    }
    *at++ = '"';
    size_ = static_cast<std::size_t>(at - text_.data());
    return Done();
}

void JsonWriter::Grow(std::size_t bytes) {
    // Only the written part is worth keeping: the rest of the old room is not copied.
    std::string grown;
    grown.resize(std::max(2 * text_.size(), size_ + bytes));
    if (size_ > 0) std::memcpy(grown.data(), text_.data(), size_);
    text_ = std::move(grown);
}

}  // namespace record
