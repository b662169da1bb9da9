#include "cli/FileReader.h"

#include "cli/Text.h"

#ifdef _WIN32
#include "platform/Scoped.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli {
namespace {

constexpr const char* kNotRegular = "not a regular file";

#ifndef _WIN32
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return kNotRegular;
}
#endif

}  // namespace

#ifdef _WIN32

struct FileReader::Handle {
    ScopedHandle file;
};

FileLook LookAt(const NativeName& name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return {};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link's own attributes: what it leads to is looked at instead, without its size.
        std::error_code ignored;
        const auto status = std::filesystem::status(std::filesystem::path(name), ignored);
        return {std::filesystem::is_directory(status), std::filesystem::is_regular_file(status), std::nullopt};
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {true, false, std::nullopt};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return {};
    return {false, true, std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow};
}

FileReader::FileReader(const NativeName& name, const FileLook& seen) : handle_(std::make_unique<Handle>()) {
    // Attributes first: opening a device or a pipe can have effects of its own.
    if (!seen.regular) {
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) throw FileError(SystemMessage(static_cast<int>(GetLastError())));
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw FileError("a folder");
    }
    handle_->file.Reset(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle_->file.valid()) throw FileError(SystemMessage(static_cast<int>(GetLastError())));
    if (GetFileType(handle_->file.get()) != FILE_TYPE_DISK) throw FileError(kNotRegular);
    if (seen.size) {
        size_ = *seen.size;
        return;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_->file.get(), &size)) throw FileError(SystemMessage(static_cast<int>(GetLastError())));
    size_ = static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t FileReader::ReadSome(std::uint64_t position, std::span<std::uint8_t> into) const {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_->file.get(), into.data(), static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30)),
                  &got, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
        throw FileError(SystemMessage(static_cast<int>(error)));
    }
    return got;
}

#else

struct FileReader::Handle {
    int file = -1;
    ~Handle() {
        if (file >= 0) close(file);
    }
};

FileLook LookAt(const NativeName& name) {
    struct stat status {};
    if (stat(name.c_str(), &status) != 0) return {};
    if (!S_ISREG(status.st_mode)) return {S_ISDIR(status.st_mode), false, std::nullopt};
    return {false, true, static_cast<std::uint64_t>(status.st_size)};
}

FileReader::FileReader(const NativeName& name, const FileLook& seen) : handle_(std::make_unique<Handle>()) {
    // The type first: opening a device or a pipe can block or have effects of its own.
    std::optional<std::uint64_t> size = seen.size;
    if (!seen.regular) {
        struct stat status {};
        if (stat(name.c_str(), &status) != 0) throw FileError(SystemMessage(errno));
        if (!S_ISREG(status.st_mode)) throw FileError(KindOf(status.st_mode));
        size = static_cast<std::uint64_t>(status.st_size);
    }
    // Non-blocking all the same: the name may have been replaced by a pipe since. The size
    // from the look is not asked for again (in a batch that is a system call a file): a file
    // that shrinks or is swapped meanwhile reads short and is reported as changed, and
    // whatever else was swapped in is read no further than that size, if at all.
    handle_->file = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle_->file < 0) throw FileError(SystemMessage(errno));
    if (!size) {
        struct stat status {};
        if (fstat(handle_->file, &status) != 0) throw FileError(SystemMessage(errno));
        if (!S_ISREG(status.st_mode)) throw FileError(KindOf(status.st_mode));
        size = static_cast<std::uint64_t>(status.st_size);
    }
    size_ = *size;
}

std::size_t FileReader::ReadSome(std::uint64_t position, std::span<std::uint8_t> into) const {
    for (;;) {
        const auto got = pread(handle_->file, into.data(), into.size(), static_cast<off_t>(position));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw FileError(SystemMessage(errno));
    }
}

#endif

FileReader::~FileReader() = default;

std::size_t FileReader::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (read_ && betweenReads) betweenReads();
    read_ = true;
    if (offset >= size_) return 0;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
    for (std::size_t done = 0; done < wanted;) {
        const auto got = ReadSome(offset + done, out.subspan(done, wanted - done));
        if (got == 0) throw FileError(kFileChanged);  // shorter than when it was opened
        done += got;
    }
    return wanted;
}

std::string ReadSmallFile(const std::filesystem::path& path, std::size_t limit) {
    const FileReader reader(path);
    if (reader.Size() > limit)
        throw FileError("larger than " + std::to_string(limit / (1024 * 1024)) + " MiB, the most that is read");
    std::string text(static_cast<std::size_t>(reader.Size()), '\0');
    reader.ReadAt(0, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
    return text;
}

}  // namespace cli
