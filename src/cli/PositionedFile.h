#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace cli {

// A file opened for reading at given offsets. A batch reads a few kilobytes of each of
// thousands of files: mapping them costs more than reading them, since every unmapping of
// pages that were touched flushes the TLB, on each core the process runs on.
class PositionedFile {
public:
    // Throws std::runtime_error with the text the user sees when the file cannot be opened
    // or is not a regular file.
    explicit PositionedFile(const std::string& path);
    ~PositionedFile();
    PositionedFile(const PositionedFile&) = delete;
    PositionedFile& operator=(const PositionedFile&) = delete;

    std::uint64_t size() const { return size_; }
    // Fills `into` from `offset` on with what the file holds there; returns how many bytes
    // that was (fewer at the end of the file, none past it). Throws when reading fails.
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::uint64_t size_ = 0;
};

}  // namespace cli
