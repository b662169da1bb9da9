#include "cli/Inputs.h"

#include <algorithm>
#include <filesystem>
#include <set>

#ifdef _WIN32
#include <windows.h>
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

class FolderLister {
public:
    FolderLister(const ExpandOptions& options, std::vector<Input>& inputs) : options_(options), inputs_(inputs) {}

    void List(const fs::path& folder) {
        // A folder already on the way down is a loop through a link.
        std::error_code error;
        const auto canonical = fs::weakly_canonical(folder, error);
        const bool tracked = !error;
        if (tracked && !visiting_.insert(canonical).second) return;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            entries.push_back(*it);
        if (error) {
            inputs_.push_back({folder.native(), "cannot list the folder: " + error.message()});
        } else {
            std::sort(entries.begin(), entries.end(),
                      [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
            for (const auto& entry : entries) Take(entry);
        }
        if (tracked) visiting_.erase(canonical);
    }

private:
    void Take(const fs::directory_entry& entry) {
        std::error_code ignored;
        // Types from the folder listing: nothing in the folder is opened before it is known
        // to be a regular file.
        if (entry.is_directory(ignored)) {
            if (options_.recursive && (options_.followLinks || !IsFolderLink(entry))) List(entry.path());
        } else if (entry.is_regular_file(ignored)) {
            inputs_.push_back({entry.path().native(), std::nullopt, FileLook{false, true, std::nullopt}});
        }
    }

    const ExpandOptions& options_;
    std::vector<Input>& inputs_;
    std::set<fs::path> visiting_;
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
