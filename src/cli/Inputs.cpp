#include "cli/Inputs.h"

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include "platform/Scoped.h"
#else
#include <sys/stat.h>
#endif

namespace cli {
namespace {

namespace fs = std::filesystem;

// A link to a folder, or on Windows a junction: entered only when asked, since it can lead
// back to a folder above it.
bool IsFolderLink(const fs::directory_entry& entry) {
    std::error_code ignored;
    if (entry.is_symlink(ignored)) return true;
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(entry.path().c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
#endif
    return false;
}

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
        // Listed by its long form where the system needs one (a path past 260 characters on
        // Windows); the files are named as the folder was given.
        std::error_code error;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(fs::path(ExtendedName(folder.native())), error), end; !error && it != end;
             it.increment(error))
            entries.push_back(*it);
        if (error) {
            inputs_.push_back({folder.native(), "cannot list the folder: " + error.message()});
        } else {
            std::sort(entries.begin(), entries.end(),
                      [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
            for (const auto& entry : entries) Take(entry, folder / entry.path().filename());
        }
        if (identity) visiting_.erase(*identity);
    }

private:
    void Take(const fs::directory_entry& entry, const fs::path& path) {
        std::error_code ignored;
        // Types from the folder listing: nothing in the folder is opened before it is known
        // to be a regular file.
        if (entry.is_directory(ignored)) {
            if (options_.recursive && (options_.followLinks || !IsFolderLink(entry))) List(path);
        } else if (entry.is_regular_file(ignored)) {
            inputs_.push_back({path.native(), std::nullopt, FileLook{false, true, entry.is_symlink(ignored)}});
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
