/*
 * Maps a whole file read-only, with one constructor for Windows and one for POSIX systems. Each
 * stores a handle in Handles as soon as it has it, and sets the data pointer and size last. A
 * throw halfway therefore still releases what was acquired, since the member holding Handles is
 * already built and gets destroyed.
 */
#include "MappedFile.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli {

constexpr const char* kCannotOpen = "cannot open the file";
constexpr const char* kNotRegular = "not a regular file";

#ifdef _WIN32

struct MappedFile::Handles {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE mapping = nullptr;
    const void* view = nullptr;
    // Releases in reverse order of acquiring, skipping what was never reached.
    ~Handles() {
        if (view) UnmapViewOfFile(view);
        if (mapping) CloseHandle(mapping);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

MappedFile::MappedFile(const std::string& path) : handles_(std::make_unique<Handles>()) {
    handles_->file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handles_->file == INVALID_HANDLE_VALUE) throw std::runtime_error(kCannotOpen);
    if (GetFileType(handles_->file) != FILE_TYPE_DISK) throw std::runtime_error(kNotRegular);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handles_->file, &size)) throw std::runtime_error(kCannotOpen);
    // Windows refuses to map an empty file, so this is a success with a null pointer and size 0.
    if (size.QuadPart == 0) return;
    // A 32-bit process cannot map what does not fit its address space.
    const auto wanted = static_cast<unsigned long long>(size.QuadPart);
    // With a 32-bit size_t, 5 GiB would shrink to 1 GiB; the comparison catches the loss.
    if (wanted != static_cast<std::size_t>(wanted)) throw std::runtime_error("the file is too large");
    // Zero for both size halves means the file's current size.
    handles_->mapping = CreateFileMappingA(handles_->file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!handles_->mapping) throw std::runtime_error(kCannotOpen);
    handles_->view = MapViewOfFile(handles_->mapping, FILE_MAP_READ, 0, 0, 0);
    if (!handles_->view) throw std::runtime_error(kCannotOpen);
    data_ = static_cast<const std::uint8_t*>(handles_->view);
    size_ = static_cast<std::size_t>(size.QuadPart);
}

#else

struct MappedFile::Handles {
    // Minus one marks "not open", because 0 is a valid descriptor.
    int file = -1;
    void* view = MAP_FAILED;
    std::size_t length = 0;
    ~Handles() {
        if (view != MAP_FAILED) munmap(view, length);
        if (file >= 0) close(file);
    }
};

MappedFile::MappedFile(const std::string& path) : handles_(std::make_unique<Handles>()) {
    // Non-blocking, so that a named pipe among the files cannot hold the run.
    handles_->file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handles_->file < 0) throw std::runtime_error(kCannotOpen);
    struct stat status {};
    if (fstat(handles_->file, &status) != 0) throw std::runtime_error(kCannotOpen);
    // Opening a directory for reading succeeds here, so it is turned away by its mode, with the
    // text Windows gives when its open fails.
    if (!S_ISREG(status.st_mode)) throw std::runtime_error(S_ISDIR(status.st_mode) ? kCannotOpen : kNotRegular);
    // mmap rejects a length of 0.
    if (status.st_size == 0) return;
    handles_->length = static_cast<std::size_t>(status.st_size);
    handles_->view = mmap(nullptr, handles_->length, PROT_READ, MAP_PRIVATE, handles_->file, 0);
    if (handles_->view == MAP_FAILED) throw std::runtime_error(kCannotOpen);
    data_ = static_cast<const std::uint8_t*>(handles_->view);
    size_ = handles_->length;
}

#endif

// Defaulted here, where Handles is complete, as unique_ptr needs to delete it.
MappedFile::~MappedFile() = default;

}  // namespace cli
