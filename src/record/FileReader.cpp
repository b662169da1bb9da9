#include "record/FileReader.h"

#include "core/bytes/ThreadKept.h"
#include "record/Text.h"

#ifdef _WIN32
#include "platform/Scoped.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/vfs.h>
#endif
#endif

#include <algorithm>
#include <cstring>

namespace record {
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

bool UseOwnDescriptorTable() { return false; }

NativeName ExtendedName(const NativeName& name) {
    // Short paths as they are: their form is the one people gave, and relative ones stay so.
    if (name.size() < MAX_PATH - 12 || name.starts_with(L"\\\\?\\")) return name;
    std::error_code error;
    auto full = std::filesystem::absolute(std::filesystem::path(name), error);
    if (error) return name;
    NativeName text = full.lexically_normal().make_preferred().native();
    if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

FileLook LookAt(const NativeName& name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(ExtendedName(name).c_str(), GetFileExInfoStandard, &data)) return {};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link's own attributes: what it leads to is looked at instead.
        std::error_code ignored;
        const auto status = std::filesystem::status(std::filesystem::path(name), ignored);
        return {std::filesystem::is_directory(status), std::filesystem::is_regular_file(status), true};
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {true, false, false};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return {};
    return {false, true, false};
}

FileReader::FileReader(const NativeName& name, const FileLook& seen) : handle_(std::make_unique<Handle>()) {
    if (HoldsNul(name)) throw FileError(kNameHoldsNul);
    // Attributes first: opening a device or a pipe can have effects of its own.
    FileLook look = seen;
    if (!look.regular) {
        const DWORD attributes = GetFileAttributesW(ExtendedName(name).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) throw FileError(WindowsErrorMessage(GetLastError()));
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            look.link = true;  // what it leads to is judged by the open handle
        else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            throw FileError("a folder");
    }
    // A name seen as no link is opened as itself: a link put in its place since is not
    // followed (to a device, say), and shows as a reparse point on the handle.
    handle_->file.Reset(CreateFileW(ExtendedName(name).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | (look.link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
    if (!handle_->file.valid()) throw FileError(WindowsErrorMessage(GetLastError()));
    if (GetFileType(handle_->file.get()) != FILE_TYPE_DISK) throw FileError(kNotRegular);
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(handle_->file.get(), FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle_->file.get(), FileStandardInfo, &standard, sizeof standard))
        throw FileError(WindowsErrorMessage(GetLastError()));
    if (!look.link && (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) throw FileError(kBecameLink);
    if (standard.Directory || (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) throw FileError("a folder");
    size_ = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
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
        throw FileError(WindowsErrorMessage(error));
    }
    return got;
}

#else

NativeName ExtendedName(const NativeName& name) { return name; }

struct FileReader::Handle {
    int file = -1;
    ~Handle() {
        if (file >= 0) close(file);
    }
};

FileLook LookAt(const NativeName& name) {
    struct stat status {};
    if (lstat(name.c_str(), &status) != 0) return {};
    if (!S_ISLNK(status.st_mode)) return {S_ISDIR(status.st_mode), S_ISREG(status.st_mode), false};
    if (stat(name.c_str(), &status) != 0) return {false, false, true};
    return {S_ISDIR(status.st_mode), S_ISREG(status.st_mode), true};
}

namespace {

// Whether a file lies on a file system whose files the kernel makes up as they are read
// (/proc, /sys and their kin): the size they report is no promise of their bytes.
bool OnPseudoFileSystem([[maybe_unused]] int file) {
#ifdef __linux__
    struct statfs system {};
    if (fstatfs(file, &system) != 0) return false;
    switch (static_cast<unsigned long>(system.f_type)) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x62656570:  // configfs
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
        return true;
    default: return false;
    }
#else
    return false;
#endif
}

}  // namespace

ListedFolder::~ListedFolder() {
    if (folder_ >= 0) close(folder_);
}

namespace {

std::atomic<std::uint64_t> lastFolderId{0};

// A thread with a descriptor table of its own keeps the folder it last opened a name through
// open, in that table: a descriptor of the shared one means nothing there.
thread_local bool ownTable = false;
struct HeldFolder {
    std::uint64_t id = 0;
    int folder = -1;
    ~HeldFolder() {
        if (folder >= 0) close(folder);
    }
};
thread_local HeldFolder heldFolder;

}  // namespace

bool UseOwnDescriptorTable() {
#ifdef __linux__
    if (!ownTable) ownTable = unshare(CLONE_FILES) == 0;
#endif
    return ownTable;
}

ListedFolder::ListedFolder(NativeName path, std::size_t names)
    : path_(std::move(path)), id_(++lastFolderId), names_(names) {}

int ListedFolder::Open(const NativeName& name, int flags) {
    const auto separator = name.find_last_of('/');
    if (ownTable) {
        if (heldFolder.id != id_) {
            if (heldFolder.folder >= 0) close(heldFolder.folder);
            heldFolder.folder = open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            heldFolder.id = id_;
        }
        return heldFolder.folder >= 0 && separator != NativeName::npos
                   ? openat(heldFolder.folder, name.c_str() + separator + 1, flags)
                   : open(name.c_str(), flags);
    }
    // Threads opening names of one folder at once do not wait for each other: they count
    // themselves in and out, and only the first opening of the folder and its closing take
    // the lock.
    ++opening_;
    int folder = folder_.load();
    if (folder < 0) {
        const std::lock_guard lock(mutex_);
        // O_PATH: only the search right is needed, as for a path through it.
        if (folder_.load() < 0) folder_ = open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        folder = folder_.load();
    }
    const int file = folder >= 0 && separator != NativeName::npos ? openat(folder, name.c_str() + separator + 1, flags)
                                                                  : open(name.c_str(), flags);
    const int error = errno;
    for (std::size_t left = names_.load(); left > 0 && !names_.compare_exchange_weak(left, left - 1);) {
    }
    if (--opening_ == 0 && names_.load() == 0) {
        const std::lock_guard lock(mutex_);
        // Not while another thread opens through it (a name opened again, beyond the count):
        // one that came in before the folder was taken away is seen here and keeps it open
        // (and closes it itself when it is the last); one that came in after finds none and
        // opens it afresh.
        if (opening_.load() == 0 && names_.load() == 0 && folder_.load() >= 0) {
            const int open = folder_.exchange(-1);
            if (opening_.load() == 0) {
                close(open);
            } else {
                folder_ = open;
            }
        }
    }
    errno = error;
    return file;
}

FileReader::FileReader(const NativeName& name, const FileLook& seen) : handle_(std::make_unique<Handle>()) {
    if (HoldsNul(name)) throw FileError(kNameHoldsNul);
    // The type first: opening a device or a pipe can block or have effects of its own.
    FileLook look = seen;
    if (!look.regular) {
        struct stat status {};
        if (lstat(name.c_str(), &status) != 0) throw FileError(ErrnoMessage(errno));
        if (S_ISLNK(status.st_mode)) {
            look.link = true;
            if (stat(name.c_str(), &status) != 0) throw FileError(ErrnoMessage(errno));
        }
        if (!S_ISREG(status.st_mode)) throw FileError(KindOf(status.st_mode));
    }
    // Non-blocking all the same, and a name seen as no link not followed when it has become
    // one: whatever was put in the name's place since the look is not opened as a file, nor
    // waited for.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (look.link ? 0 : O_NOFOLLOW);
    handle_->file = look.in ? look.in->Open(name, flags) : open(name.c_str(), flags);
    if (handle_->file < 0) throw FileError(errno == ELOOP && !look.link ? kBecameLink : ErrnoMessage(errno));
    // The size and the kind of what was opened, not of what was looked at.
    struct stat status {};
    if (fstat(handle_->file, &status) != 0) throw FileError(ErrnoMessage(errno));
    if (!S_ISREG(status.st_mode)) throw FileError(KindOf(status.st_mode));
    size_ = static_cast<std::uint64_t>(status.st_size);
    // No blocks: empty, sparse, or made up as it is read.
    if (status.st_blocks == 0 && (status.st_size == 0 || OnPseudoFileSystem(handle_->file))) HoldWhole();
}

std::size_t FileReader::ReadSome(std::uint64_t position, std::span<std::uint8_t> into) const {
    if (held_) {
        if (position >= held_->size()) return 0;
        const auto n = std::min<std::size_t>(into.size(), held_->size() - static_cast<std::size_t>(position));
        std::memcpy(into.data(), held_->data() + static_cast<std::size_t>(position), n);
        return n;
    }
    for (;;) {
        const auto got = pread(handle_->file, into.data(), into.size(), static_cast<off_t>(position));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw FileError(ErrnoMessage(errno));
    }
}

#endif

FileReader::~FileReader() = default;

void FileReader::HoldWhole() {
    std::string bytes;
    std::size_t got = 0;
    do {
        bytes.resize(std::min(kUnsizedLimit + 1, std::max<std::size_t>(2 * bytes.size(), 64 * 1024)));
        const auto n = ReadSome(got, {reinterpret_cast<std::uint8_t*>(bytes.data()) + got, bytes.size() - got});
        got += n;
        if (n == 0) break;
    } while (got <= kUnsizedLimit);
    if (got > kUnsizedLimit)
        throw FileError("the system gives no size for it, and it holds more than " +
                        std::to_string(kUnsizedLimit / (1024 * 1024)) + " MiB");
    bytes.resize(got);
    size_ = got;
    held_ = std::move(bytes);
}

namespace {

thread_local const std::atomic<bool>* readsStop = nullptr;
struct BeforeEachReadCall {
    std::function<void()> call;
};

}  // namespace

void StopReadsWhen(const std::atomic<bool>* stop) { readsStop = stop; }

void BeforeEachRead(std::function<void()> call) { core::ThreadKept<BeforeEachReadCall>().call = std::move(call); }

std::size_t FileReader::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (const auto& before = core::ThreadKept<BeforeEachReadCall>().call) before();
    if (readsStop && readsStop->load(std::memory_order_relaxed)) throw FileError(kReadsStopped);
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

}  // namespace record
