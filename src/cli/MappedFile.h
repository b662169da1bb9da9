#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace cli {

// A file's bytes, mapped read-only for as long as the object lives: the analysis touches the
// headers and the bytes at the entry point, so only those pages are ever read in, whatever
// the file's size. An empty file has no mapping and no bytes.
class MappedFile {
public:
    // Throws std::runtime_error with the text the user sees when the file cannot be opened
    // or is not a regular file.
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace cli
