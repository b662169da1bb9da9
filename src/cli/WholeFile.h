#pragma once

// Files written whole or not at all: an output that fails half-way (a full disk, a quota, a
// signal that stops the run) leaves its name as it was, never holding a cut file that looks
// complete.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>

namespace cli {

// An output file that appears under its name only once complete. A regular file, or a name
// not yet taken, is written under a temporary name beside it (the same folder, so the same file
// system), made exclusively so that two runs writing one name never share one, and Commit
// renames it over the name. A device or a pipe (/dev/stdout, /dev/null, a FIFO, NUL on Windows)
// is written directly: there is nothing to replace. The temporary is removed on every failure,
// and when the writer goes without a Commit.
class WholeFile {
public:
    // Throws FileError with the reason when the path names a folder or no file can be made
    // beside it.
    explicit WholeFile(const std::filesystem::path& path);
    ~WholeFile();
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    std::FILE* Stream() const { return stream_; }
    // Written directly, with no temporary: what was written is there, whole or not.
    bool Direct() const { return temporary_.empty(); }
    // The temporary's path (empty when written directly).
    const std::filesystem::path& Temporary() const { return temporary_; }
    // Flushes the stream, brings the file to the disk, closes it and renames it over the
    // path. Throws FileError with the reason; the path then holds what it held before.
    void Commit();
    // Closes the stream and removes the temporary: the path holds what it held before.
    void Discard() noexcept;

private:
    std::filesystem::path target_, temporary_;
    std::FILE* stream_ = nullptr;
};

// How the bytes go out, as std::fwrite takes them; tests pass one that fails.
using WriteBytes = std::function<std::size_t(const char* data, std::size_t size, std::FILE* out)>;
std::size_t WriteBytesToStream(const char* data, std::size_t size, std::FILE* out);

// Writes `text` to `path` through a WholeFile. Throws FileError with the reason.
void WriteWholeFile(const std::filesystem::path& path, std::string_view text,
                    const WriteBytes& write = WriteBytesToStream);

}  // namespace cli
