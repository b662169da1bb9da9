#include "cli/Inputs.h"

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/Text.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/Scoped.h"
#else
#include <sys/stat.h>
#endif

namespace cli {
namespace {

namespace fs = std::filesystem;

// An entry of a folder as the listing tells it, without opening it: its name and what it is
// (for a link, what it leads to).
struct FolderEntry {
    fs::path name;  // the name alone
    bool folder = false;
    bool regular = false;
    // A link, or on Windows a junction or another reparse point: a folder behind one is
    // entered only when asked, since it can lead back to a folder above it.
    bool link = false;
};

#ifdef _WIN32
// What a reparse point leads to, through a handle that asks for no access at all (nothing is
// read, and a device does not act on it): a folder, a regular file or neither.
void LookThrough(const fs::path& path, FolderEntry& entry) {
    const ScopedHandle handle(CreateFileW(ExtendedName(path.native()).c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &information)) return;
    entry.folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.regular = !entry.folder && GetFileType(handle.get()) == FILE_TYPE_DISK;
}

// The folder's entries, or why they cannot be listed. Listed by FindFirstFileExW through the
// folder's long form where the system needs one (a path past 260 characters): std::filesystem's
// iterator goes through the C runtime's folder reading (MinGW's _wopendir), which lists nothing
// for such a folder, extended name or not.
std::optional<std::string> ListFolder(const fs::path& folder, std::vector<FolderEntry>& entries) {
    NativeName pattern = ExtendedName(folder.native());
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    const ScopedFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH));
    if (!find.valid()) {
        const DWORD error = GetLastError();
        // A drive's root with nothing in it has not even "." and "..".
        return error == ERROR_FILE_NOT_FOUND ? std::nullopt : std::optional(WindowsErrorMessage(error));
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        FolderEntry entry{fs::path(name)};
        const DWORD attributes = found.dwFileAttributes;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            entry.link = true;
            LookThrough(folder / entry.name, entry);
        } else {
            entry.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            entry.regular = !entry.folder && !(attributes & FILE_ATTRIBUTE_DEVICE);
        }
        entries.push_back(std::move(entry));
    } while (FindNextFileW(find.get(), &found));
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) return WindowsErrorMessage(error);
    return std::nullopt;
}
#else
std::optional<std::string> ListFolder(const fs::path& folder, std::vector<FolderEntry>& entries) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // Types from the listing: what a link leads to is looked at, never opened.
        std::error_code ignored;
        entries.push_back(
            {it->path().filename(), it->is_directory(ignored), it->is_regular_file(ignored), it->is_symlink(ignored)});
    }
    if (error) return error.message();
    return std::nullopt;
}
#endif

// What tells a folder from every other: a loop through links or junctions comes back to a
// folder already on the way down, whatever the path it comes back by.
using FolderId = std::pair<std::uint64_t, std::uint64_t>;

std::optional<FolderId> IdentityOf(const fs::path& folder) {
#ifdef _WIN32
    const ScopedHandle handle(CreateFileW(ExtendedName(folder.native()).c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &information)) return std::nullopt;
    return FolderId{information.dwVolumeSerialNumber,
                    std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
#else
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) return std::nullopt;
    return FolderId{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
#endif
}

class FolderLister {
public:
    FolderLister(const ExpandOptions& options, std::vector<Input>& inputs) : options_(options), inputs_(inputs) {}

    void List(const fs::path& folder) {
        // A folder already on the way down is a loop through a link.
        const auto identity = IdentityOf(folder);
        if (identity && !visiting_.insert(*identity).second) return;
        std::vector<FolderEntry> entries;
        if (const auto error = ListFolder(folder, entries)) {
            inputs_.push_back({folder.native(), "cannot list the folder: " + *error});
        } else {
            std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
            // The files are named as the folder was given.
            for (const auto& entry : entries) Take(entry, folder / entry.name);
        }
        if (identity) visiting_.erase(*identity);
    }

private:
    void Take(const FolderEntry& entry, const fs::path& path) {
        // Types from the folder listing: nothing in the folder is opened before it is known
        // to be a regular file.
        if (entry.folder) {
            if (options_.recursive && (options_.followLinks || !entry.link)) List(path);
        } else if (entry.regular) {
            inputs_.push_back({path.native(), std::nullopt, FileLook{false, true, entry.link}});
        }
    }

    const ExpandOptions& options_;
    std::vector<Input>& inputs_;
    std::set<FolderId> visiting_;
};

}  // namespace

std::vector<Input> ExpandInputs(std::vector<NativeName> arguments, const ExpandOptions& options) {
    std::vector<Input> inputs;
    inputs.reserve(arguments.size());
    FolderLister lister(options, inputs);
    for (auto& argument : arguments) {
        const auto seen = LookAt(argument);
        if (seen.folder) {
            lister.List(fs::path(argument));
        } else {
            inputs.push_back({std::move(argument), std::nullopt, seen});
        }
    }
    return inputs;
}

}  // namespace cli
