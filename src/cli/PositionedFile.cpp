/*
 * Opens a file for reading, refuses what is not a regular file and reads at given offsets, with
 * one implementation for Windows and one for POSIX. The size is taken once, at opening, and no
 * read starts at or past it. Failures are thrown as std::runtime_error with one of three fixed
 * texts, while reaching the end of the file only makes the count returned shorter.
 */
#include "PositionedFile.h"

#include <algorithm>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli {

constexpr const char* kCannotOpen = "cannot open the file";
constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kCannotRead = "cannot read the file";

#ifdef _WIN32

struct PositionedFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

// If a check below throws, this class's destructor does not run, but handle_ is already built and
// its own destructor closes the file.
PositionedFile::PositionedFile(const std::string& path) : handle_(std::make_unique<Handle>()) {
    handle_->file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_->file == INVALID_HANDLE_VALUE) throw std::runtime_error(kCannotOpen);
    if (GetFileType(handle_->file) != FILE_TYPE_DISK) throw std::runtime_error(kNotRegular);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_->file, &size)) throw std::runtime_error(kCannotOpen);
    size_ = static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t PositionedFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
    std::size_t done = 0;
    while (done < into.size() && offset + done < size_) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        // ReadFile takes a 32-bit count, so a larger buffer is filled in steps of at most 1 GiB.
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(into.size() - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(handle_->file, into.data() + done, wanted, &got, &at)) {
            // With an offset given, ReadFile reports the end of the file as an error; it comes up
            // here when the file got shorter after opening.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            throw std::runtime_error(kCannotRead);
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

#else

struct PositionedFile::Handle {
    int file = -1;
    ~Handle() {
        if (file >= 0) close(file);
    }
};

PositionedFile::PositionedFile(const std::string& path) : handle_(std::make_unique<Handle>()) {
    // Non-blocking, so that a named pipe among the files cannot hold the run.
    handle_->file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle_->file < 0) throw std::runtime_error(kCannotOpen);
    struct stat status {};
    if (fstat(handle_->file, &status) != 0) throw std::runtime_error(kCannotOpen);
    // open() accepts a directory for reading, while CreateFileA as called above refuses one;
    // choosing kCannotOpen gives the same reason on both.
    if (!S_ISREG(status.st_mode)) throw std::runtime_error(S_ISDIR(status.st_mode) ? kCannotOpen : kNotRegular);
    size_ = static_cast<std::uint64_t>(status.st_size);
}

std::size_t PositionedFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
    std::size_t done = 0;
    while (done < into.size() && offset + done < size_) {
        const auto got = pread(handle_->file, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
        // A signal interrupted the call before it read anything, so the same offset is asked for
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::runtime_error(kCannotRead);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

#endif

// Defined here because destroying handle_ needs the complete Handle.
PositionedFile::~PositionedFile() = default;

}  // namespace cli
