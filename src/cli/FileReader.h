#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "core/FileSource.h"

namespace cli {

// A failure to open or read a file: the message is the reason, as the system gives it.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kFileChanged = "the file changed while it was read";

// A file's name as the system takes it (bytes on Linux, UTF-16 on Windows). A batch keeps one
// for each of its files: a path object costs an allocation for each part of the name, and
// thousands of them held at once cost more in fresh memory than the analyses themselves.
using NativeName = std::filesystem::path::string_type;

// What a look at a name told without opening it (links followed): whether it is a folder or
// a regular file, and the size of a regular file where the look gives it.
struct FileLook {
    bool folder = false;
    bool regular = false;
    std::optional<std::uint64_t> size;
};

// Nothing is known of a name that cannot be looked at: opening it tells why.
FileLook LookAt(const NativeName& name);

// An open regular file, read at offsets with ordinary reads: only the regions an analysis
// asks for are read, and a file that shrinks under the reader is an error of that file, not
// a crash of the whole run (as a mapping would make it).
class FileReader final : public core::FileSource {
public:
    // Throws FileError when the file cannot be opened or is no regular file. `seen`: what the
    // caller has just seen the path name; a regular file is opened without a look first, and
    // its size, when seen, is not asked for again.
    explicit FileReader(const NativeName& name, const FileLook& seen = {});
    ~FileReader() override;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    std::uint64_t Size() const override { return size_; }
    // Throws FileError when a read fails, and kFileChanged when the file ends before the size
    // it had when it was opened.
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;

    // Called before every read but the first; tests change the file there.
    std::function<void()> betweenReads;

private:
    // One read at `position`: what the system gave, 0 at the end of the file.
    std::size_t ReadSome(std::uint64_t position, std::span<std::uint8_t> into) const;

    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::uint64_t size_ = 0;
    mutable bool read_ = false;
};

// The whole of a small regular file (a signature file, a database), refused above `limit`
// bytes. Throws FileError with the reason.
std::string ReadSmallFile(const std::filesystem::path& path, std::size_t limit);

}  // namespace cli
