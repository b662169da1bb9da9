#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/bytes/ByteView.h"

namespace core {

// Where an analysis reads a file: the whole file in memory, or reads at offsets from an open
// file, so that only the few regions an analysis needs are ever read.
class FileSource {
public:
    virtual ~FileSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Fills `out` from `offset` on and returns how many bytes were there: fewer only where the
    // file ends. Readers of real files throw when a read fails or the file changed under them.
    virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
    // The bytes a read of `count` at `offset` would give, where the source holds them already (a
    // file in memory, a page kept from an earlier read): a view of them, without a copy, valid
    // until the source is read again. Else nothing: they are to be read.
    virtual std::optional<ByteView> Held(std::uint64_t /*offset*/, std::size_t /*count*/) const { return std::nullopt; }
};

class MemorySource final : public FileSource {
public:
    explicit MemorySource(ByteView bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::optional<ByteView> Held(std::uint64_t offset, std::size_t count) const override {
        if (offset >= bytes_.size()) return ByteView{};
        return bytes_.Clamped(static_cast<std::size_t>(offset), count);
    }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        if (offset >= bytes_.size()) return 0;
        const auto present = bytes_.Clamped(static_cast<std::size_t>(offset), out.size()).bytes();
        std::copy(present.begin(), present.end(), out.begin());
        return present.size();
    }

private:
    ByteView bytes_;
};

// `N` bytes from `offset`; what lies past the end of the file reads as zero, as the loader
// sees a short header.
template <std::size_t N>
std::array<std::uint8_t, N> ReadPadded(const FileSource& file, std::uint64_t offset) {
    std::array<std::uint8_t, N> bytes{};
    file.ReadAt(offset, bytes);
    return bytes;
}

// An allocator whose vectors leave new bytes unset: a buffer about to be read into need not be
// zeroed first (the zeroing cost as much as the read).
template <typename T>
struct UnsetAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <typename U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};
// Bytes read from a file.
using ReadBytes = std::vector<std::uint8_t, UnsetAllocator<std::uint8_t>>;

// At most `count` bytes from `offset`: what is there of them, possibly nothing.
inline ReadBytes ReadClamped(const FileSource& file, std::uint64_t offset, std::size_t count) {
    const std::uint64_t size = file.Size();
    if (offset >= size) return {};
    ReadBytes bytes(static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset)));
    bytes.resize(file.ReadAt(offset, bytes));
    return bytes;
}

// The bytes of a read of `count` at `offset`: a view where the source holds them (no copy), else
// read into `into`.
inline ByteView ReadView(const FileSource& file, std::uint64_t offset, std::size_t count, ReadBytes& into) {
    if (const auto held = file.Held(offset, count)) return *held;
    into = ReadClamped(file, offset, count);
    return ByteView(into);
}

}  // namespace core
