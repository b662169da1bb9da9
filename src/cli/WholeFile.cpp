#include "cli/WholeFile.h"

#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "record/FileReader.h"
#include "record/Text.h"
#include "cli/RecordNames.h"

namespace cli {

namespace fs = std::filesystem;

std::size_t WriteBytesToStream(const char* data, std::size_t size, std::FILE* out) {
    return std::fwrite(data, 1, size, out);
}

namespace {

// Tries before giving up on names that are taken: with 64 random bits, only a folder someone
// fills on purpose takes them all.
constexpr int kNameTries = 16;

std::string RandomSuffix() {
    std::random_device random;
    const std::uint64_t bits = (std::uint64_t{random()} << 32) ^ random();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string suffix(16, '0');
    for (std::size_t i = 0; i < suffix.size(); ++i) suffix[i] = kHex[(bits >> (4 * i)) & 0xF];
    return suffix;
}

// Hidden beside the target, with the name it will have and a mark of what it is, so that one
// left by a program that was killed is easy to recognise.
fs::path TemporaryBeside(const fs::path& target) {
    return target.parent_path() / fs::path("." + PathText(target.filename()) + "." + RandomSuffix() + ".partial");
}

std::string Folder(const fs::path& target) {
    return target.parent_path().empty() ? std::string(".") : PathText(target.parent_path());
}

#ifdef _WIN32

std::string LastError() { return WindowsErrorMessage(GetLastError()); }

std::FILE* StreamOf(HANDLE handle) {
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor == -1) {
        const int reason = errno;
        CloseHandle(handle);
        throw FileError(ErrnoMessage(reason));
    }
    std::FILE* stream = _fdopen(descriptor, "wb");
    if (!stream) {
        const int reason = errno;
        _close(descriptor);
        throw FileError(ErrnoMessage(reason));
    }
    return stream;
}

// The path opened as it is when it is a device or a pipe (NUL, CON, \\.\pipe\...), else null.
std::FILE* OpenDevice(const fs::path& path) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;  // no such file yet, or one in use: replaced
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    return StreamOf(handle);
}

// A new file of this writer alone, or null when the name is taken.
std::FILE* CreateNew(const fs::path& path) {
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) return nullptr;
        throw FileError(LastError());
    }
    return StreamOf(handle);
}

// Brings what was written to the disk; the reason when it could not.
std::optional<std::string> Sync(std::FILE* stream) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!FlushFileBuffers(handle)) return LastError();
    return std::nullopt;
}

std::optional<std::string> Rename(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return LastError();
    return std::nullopt;
}

void SyncFolder(const fs::path&) {}  // MOVEFILE_WRITE_THROUGH saw to it

#else

std::FILE* StreamOf(int descriptor) {
    std::FILE* stream = fdopen(descriptor, "wb");
    if (!stream) {
        const int reason = errno;
        close(descriptor);
        throw FileError(ErrnoMessage(reason));
    }
    return stream;
}

// The path opened as it is when it is a device or a pipe (/dev/stdout, /dev/null, a FIFO),
// else null.
std::FILE* OpenDevice(const fs::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return nullptr;
    // Not created: a name that is no device by now is written the other way.
    const int descriptor = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor == -1) throw FileError(ErrnoMessage(errno));
    if (fstat(descriptor, &status) != 0 || S_ISREG(status.st_mode)) {
        close(descriptor);
        return nullptr;
    }
    return StreamOf(descriptor);
}

// A new file of this writer alone, with the permissions any new file gets (0666 less the
// umask), or null when the name is taken.
std::FILE* CreateNew(const fs::path& path) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor == -1) {
        if (errno == EEXIST) return nullptr;
        throw FileError(ErrnoMessage(errno));
    }
    return StreamOf(descriptor);
}

std::optional<std::string> Sync(std::FILE* stream) {
    if (fsync(fileno(stream)) != 0) return ErrnoMessage(errno);
    return std::nullopt;
}

std::optional<std::string> Rename(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return ErrnoMessage(errno);
    return std::nullopt;
}

// The rename itself to the disk. The file is in place whatever this finds: a failure here
// is no failure to write it, and is not reported as one.
void SyncFolder(const fs::path& target) {
    const int folder = open(Folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder == -1) return;
    (void)fsync(folder);
    close(folder);
}

#endif

}  // namespace

WholeFile::WholeFile(const fs::path& path) : target_(path) {
    std::error_code ignored;
    if (fs::is_directory(fs::status(path, ignored))) throw FileError("a folder");
    stream_ = OpenDevice(path);
    if (stream_) return;
    // A link is followed: the file it leads to is replaced, not the link.
    if (fs::is_symlink(fs::symlink_status(path, ignored))) target_ = fs::weakly_canonical(path, ignored);
    if (target_.empty()) throw FileError("the link leads nowhere that can be written");
    for (int i = 0; i < kNameTries && !stream_; ++i) {
        temporary_ = TemporaryBeside(target_);
        try {
            stream_ = CreateNew(temporary_);
        } catch (const FileError& e) {
            temporary_.clear();
            throw FileError("cannot make a file in " + Folder(target_) + ": " + e.what());
        }
    }
    if (!stream_) {
        temporary_.clear();
        throw FileError("cannot make a file in " + Folder(target_) + ": every name tried is taken");
    }
}

WholeFile::~WholeFile() { Discard(); }

void WholeFile::Commit() {
    if (!stream_) throw FileError("already closed");
    std::optional<std::string> reason;
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) reason = ErrnoMessage(errno ? errno : EIO);
    if (!reason && !Direct()) reason = Sync(stream_);
    errno = 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!closed && !reason) reason = ErrnoMessage(errno ? errno : EIO);
    if (!reason && !Direct()) {
        if (const auto failed = Rename(temporary_, target_))
            reason = "cannot rename " + PathText(temporary_) + " to " + PathText(target_) + ": " + *failed;
    }
    if (reason) {
        Discard();
        throw FileError(*reason);
    }
    if (!Direct()) SyncFolder(target_);
    temporary_.clear();
}

void WholeFile::Discard() noexcept {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) {
        std::error_code ignored;
        fs::remove(temporary_, ignored);
        temporary_.clear();
    }
}

void WriteWholeFile(const fs::path& path, std::string_view text, const WriteBytes& write) {
    WholeFile file(path);
    errno = 0;
    if (write(text.data(), text.size(), file.Stream()) != text.size()) {
        const int reason = errno ? errno : EIO;
        file.Discard();
        throw FileError(ErrnoMessage(reason));
    }
    file.Commit();
}

}  // namespace cli
