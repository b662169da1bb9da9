/*
 * Reads a file through a Win32 handle and turns each failed call into an exception. Seek moves the
 * handle's one file position, and Read and ReadAll carry on from wherever it stands.
 */
#include "gui/CheckedFile.h"

#include <array>

CheckedFile::CheckedFile(const std::string& path, DWORD shareMode)
    : handle_(
          CreateFileA(path.c_str(), GENERIC_READ, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (!handle_.valid()) throw InOutError(static_cast<int>(GetLastError()));
}

void CheckedFile::Seek(std::uint32_t position) {
    // A position of 2 GiB or more is a negative distance here, as the runtime's seek takes it.
    if (SetFilePointer(handle_.get(), static_cast<LONG>(position), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        throw InOutError(static_cast<int>(GetLastError()));
}

void CheckedFile::Read(void* buffer, DWORD count) {
    DWORD done = 0;
    if (!ReadFile(handle_.get(), buffer, count, &done, nullptr)) throw InOutError(static_cast<int>(GetLastError()));
    // At the end of the file ReadFile succeeds with fewer bytes, so a short count needs its own
    // check.
    if (done < count) throw InOutError(100);
}

std::string CheckedFile::ReadAll() {
    std::string text;
    // The size only saves reallocations. The loop below reads until a call delivers nothing, so a
    // wrong or unknown size does not change the result.
    LARGE_INTEGER size;
    if (GetFileSizeEx(handle_.get(), &size) && size.QuadPart > 0 &&
        static_cast<std::uint64_t>(size.QuadPart) < SIZE_MAX)
        text.reserve(static_cast<std::size_t>(size.QuadPart));
    std::array<char, 64 * 1024> chunk;
    for (;;) {
        DWORD done = 0;
        if (!ReadFile(handle_.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &done, nullptr))
            throw InOutError(static_cast<int>(GetLastError()));
        if (done == 0) return text;
        text.append(chunk.data(), done);
    }
}
