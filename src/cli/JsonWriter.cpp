#include "cli/JsonWriter.h"

#include <bit>
#include <cstdio>

namespace cli {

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

void JsonWriter::Grow(std::size_t bytes) {
    // Only the written part is worth keeping: the rest of the old room is not copied.
    std::string grown;
    grown.resize(std::max(2 * text_.size(), size_ + bytes));
    if (size_ > 0) std::memcpy(grown.data(), text_.data(), size_);
    text_ = std::move(grown);
}

}  // namespace cli
