#include "cli/JsonWriter.h"

#include <cstdio>

namespace cli {

JsonWriter& JsonWriter::Decimal(std::string_view key, double value) {
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%.4f", value);
    return Key(key).Raw({text, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof text) - 1))});
}

JsonWriter& JsonWriter::KeyText(std::string_view utf8) {
    if (!fresh_) Put(',');
    String(utf8);
    Put(':');
    fresh_ = true;
    return *this;
}

void JsonWriter::Grow(std::size_t bytes) {
    capacity_ = std::max(2 * capacity_, size_ + bytes);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity_);
    std::memcpy(grown.get(), text_.get(), size_);
    text_ = std::move(grown);
}

}  // namespace cli
