#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace core {

// The one way to read untrusted bytes: every read is checked against the end of the view.
class ByteView {
public:
    ByteView() = default;
    explicit ByteView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

    // Subtract, never add: offset + count can wrap, and size_t is 32 bits on the target.
    bool Fits(std::size_t offset, std::size_t count) const {
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }
    std::optional<ByteView> Sub(std::size_t offset, std::size_t count) const {
        if (!Fits(offset, count)) return std::nullopt;
        return ByteView(bytes_.subspan(offset, count));
    }
    std::optional<ByteView> From(std::size_t offset) const {
        if (offset > bytes_.size()) return std::nullopt;
        return ByteView(bytes_.subspan(offset));
    }
    // At most `count` bytes from `offset`: what is there of them, possibly nothing.
    ByteView Clamped(std::size_t offset, std::size_t count) const {
        if (offset >= bytes_.size()) return {};
        const std::size_t rest = bytes_.size() - offset;
        return ByteView(bytes_.subspan(offset, count < rest ? count : rest));
    }

    std::optional<std::uint8_t> U8(std::size_t offset) const {
        if (!Fits(offset, 1)) return std::nullopt;
        return bytes_[offset];
    }
    std::optional<std::uint16_t> U16(std::size_t offset) const {
        if (!Fits(offset, 2)) return std::nullopt;
        return static_cast<std::uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
    }
    std::optional<std::uint32_t> U32(std::size_t offset) const {
        if (!Fits(offset, 4)) return std::nullopt;
        return static_cast<std::uint32_t>(bytes_[offset]) | static_cast<std::uint32_t>(bytes_[offset + 1]) << 8 |
               static_cast<std::uint32_t>(bytes_[offset + 2]) << 16 |
               static_cast<std::uint32_t>(bytes_[offset + 3]) << 24;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace core
