#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/bytes/FileSource.h"

namespace core::testing {

// Bytes in memory that count the reads reaching them and the bytes those copy: what a cache
// or a reader's windows save shows in the counts.
class CountingSource final : public FileSource {
public:
    explicit CountingSource(const std::vector<std::uint8_t>& bytes) : inner_(ByteView(bytes)) {}
    std::uint64_t Size() const override { return inner_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        ++reads;
        copied += out.size();
        return inner_.ReadAt(offset, out);
    }
    mutable std::size_t reads = 0;
    mutable std::size_t copied = 0;

private:
    MemorySource inner_;
};

}  // namespace core::testing
