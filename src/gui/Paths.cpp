#include "gui/Paths.h"

#include <windows.h>

#include "platform/ProgramPath.h"

// The first call returns the size with the terminating null, the second the length without it: 5,
// then 4 for "C:\a". A failure, or a result that has outgrown the buffer in between, gives back
// `path` unchanged.
std::string ExpandFileName(const std::string& path) {
    const DWORD length = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) return path;
    std::string full(length, '\0');
    const DWORD written = GetFullPathNameA(path.c_str(), length, full.data(), nullptr);
    full.resize(written < length ? written : 0);
    return full.empty() ? path : full;
}

std::string ShortPathName(const std::string& path) {
    const DWORD length = GetShortPathNameA(path.c_str(), nullptr, 0);
    if (length == 0) return {};
    std::string shortPath(length, '\0');
    const DWORD written = GetShortPathNameA(path.c_str(), shortPath.data(), length);
    if (written == 0 || written >= length) return {};
    shortPath.resize(written);
    return shortPath;
}

std::string ProgramFolder() {
    // In the 8-bit code page, as every other path of the program.
    const std::wstring path = ProgramPath().native();
    // An explicit length keeps a terminating null out of `size`.
    const auto length = static_cast<int>(path.size());
    const int size = WideCharToMultiByte(CP_ACP, 0, path.data(), length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_ACP, 0, path.data(), length, narrow.data(), size, nullptr, nullptr);
    // Without a delimiter, npos + 1 wraps to 0 and the result is empty.
    return narrow.substr(0, narrow.find_last_of("\\/") + 1);
}

std::wstring WidePath(const std::string& path) {
    const auto length = static_cast<int>(path.size());
    const int size = MultiByteToWideChar(CP_ACP, 0, path.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_ACP, 0, path.data(), length, wide.data(), size);
    return wide;
}

bool FileExists(const std::string& path) {
    // One query answers both whether the path exists and whether it is a folder.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
