#include "record/Inputs.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>
#include <filesystem>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes/ThreadKept.h"
#include "record/Text.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/Scoped.h"
#else
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#endif

namespace record {
namespace {

namespace fs = std::filesystem;

// An entry of a folder as the listing tells it, without opening it: its name and what it is
// (for a link, what it leads to).
struct FolderEntry {
    NativeName name;  // the name alone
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
std::optional<std::string> ListFolder(const fs::path& folder, std::vector<FolderEntry>& entries,
                                      std::size_t most = SIZE_MAX) {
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
        FolderEntry entry{NativeName(name)};
        const DWORD attributes = found.dwFileAttributes;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            entry.link = true;
            LookThrough(folder / entry.name, entry);
        } else {
            entry.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            entry.regular = !entry.folder && !(attributes & FILE_ATTRIBUTE_DEVICE);
        }
        entries.push_back(std::move(entry));
        if (entries.size() == most) return std::nullopt;
    } while (FindNextFileW(find.get(), &found));
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) return WindowsErrorMessage(error);
    return std::nullopt;
}
#else
// Read with readdir, whose entries carry their type: only a link (or an entry of a file system
// that gives no types) is looked at, never opened. A listing of a name's folder is the cheap
// way to look at a run of names, so no path object is made for each entry.
std::optional<std::string> ListFolder(const fs::path& folder, std::vector<FolderEntry>& entries,
                                      std::size_t most = SIZE_MAX) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
    if (!listing) return ErrnoMessage(errno);
    while (entries.size() < most) {
        errno = 0;
        const dirent* found = readdir(listing.get());
        if (!found) {
            if (errno != 0) return ErrnoMessage(errno);
            break;
        }
        const std::string_view name = found->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry entry{NativeName(name)};
        if (found->d_type == DT_DIR) {
            entry.folder = true;
        } else if (found->d_type == DT_REG) {
            entry.regular = true;
        } else if (found->d_type == DT_LNK || found->d_type == DT_UNKNOWN) {
            // What a link leads to, or what a file system that gives no types holds.
            const auto look = LookAt((folder / entry.name).native());
            entry.folder = look.folder;
            entry.regular = look.regular;
            entry.link = look.link;
        }
        entries.push_back(std::move(entry));
    }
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

// Names of one folder one after another, as `find` or a listing gives them, are looked at
// through one reading of the folder instead of one look at each name: runs of at least
// kFolderRun names. The folder is read for at most kEntriesPerName entries a name, so that a
// few names of a large folder do not read it through; a name not among the entries read is
// looked at alone.
// Not on Windows yet: there each name is still looked at alone (the reading of a folder for a
// run passed under 64-bit Wine, but its test hung under the 32-bit loader in qemu-user, and
// that is not understood).
#ifdef _WIN32
constexpr bool kLooksFromListings = false;
#else
constexpr bool kLooksFromListings = true;
#endif
constexpr std::size_t kFolderRun = 16;
constexpr std::size_t kEntriesPerName = 8;

using NameView = std::basic_string_view<NativeName::value_type>;
#ifdef _WIN32
constexpr NativeName::value_type kSeparators[] = L"\\/:";
constexpr NativeName::value_type kHere[] = L".";
#else
constexpr char kSeparators[] = "/";
constexpr char kHere[] = ".";
#endif

// The name after its last separator.
NameView LeafOf(NameView name) {
    const auto last = name.find_last_of(kSeparators);
    return last == NameView::npos ? name : name.substr(last + 1);
}

// The folder that holds `name`: the text before its last separator, "." for a name alone, or
// nothing for a name that ends in a separator, "." or "..". Texts, not paths: a run of
// thousands of names is split without an allocation.
std::optional<NameView> FolderOf(NameView name) {
    const auto leaf = LeafOf(name);
    if (leaf.empty() || leaf == kHere || (leaf.size() == 2 && leaf[0] == '.' && leaf[1] == '.')) return std::nullopt;
    if (leaf.size() == name.size()) return NameView(kHere);
    // "/x" is in the root; "a//x" in "a".
    const auto end = name.find_last_not_of(kSeparators, name.size() - leaf.size() - 1);
    return end == NameView::npos ? name.substr(0, 1) : name.substr(0, end + 1);
}

// The looks of arguments[from, to), all in `folder`, from its listing; a look not found
// there is left for LookAt.
std::vector<std::optional<FileLook>> LooksFromListing(NameView folder, const std::vector<NativeName>& arguments,
                                                      std::size_t from, std::size_t to) {
    std::vector<std::optional<FileLook>> looks(to - from);
    std::vector<FolderEntry> entries;
    if (ListFolder(fs::path(folder), entries, (to - from) * kEntriesPerName)) return looks;
    std::unordered_map<NameView, const FolderEntry*> byName;
    byName.reserve(entries.size());
    for (const auto& e : entries) byName.emplace(e.name, &e);
    [[maybe_unused]] std::size_t files = 0;
    for (std::size_t k = from; k < to; ++k) {
        const auto found = byName.find(LeafOf(arguments[k]));
        if (found == byName.end()) continue;
        const auto& e = *found->second;
        looks[k - from] = FileLook{e.folder, e.regular, e.link};
        files += e.regular && !e.folder;
    }
#ifndef _WIN32
    // The regular files among them are opened through the folder.
    if (files > 0) {
        const auto in = std::make_shared<ListedFolder>(NativeName(folder), files);
        for (auto& look : looks)
            if (look && look->regular && !look->folder) look->in = in;
    }
#endif
    return looks;
}

// The inputs of arguments[from, to).
std::vector<Input> ExpandPart(std::vector<NativeName>& arguments, std::size_t from, std::size_t to,
                              const ExpandOptions& options) {
    std::vector<Input> inputs;
    inputs.reserve(to - from);
    FolderLister lister(options, inputs);
    std::vector<std::optional<FileLook>> listed;
    std::size_t listedFrom = from;
    for (std::size_t k = from; k < to; ++k) {
        if (k >= listedFrom + listed.size()) {
            // A new run: the names that share this one's folder; a short run is looked at name
            // by name.
            listedFrom = k;
            std::size_t end = k + 1;
            const auto folder = kLooksFromListings ? FolderOf(arguments[k]) : std::nullopt;
            while (folder && end < to && FolderOf(arguments[end]) == folder) ++end;
            listed = end - k >= kFolderRun ? LooksFromListing(*folder, arguments, k, end)
                                           : std::vector<std::optional<FileLook>>(end - k);
        }
        const auto& fromListing = listed[k - listedFrom];
        // Not looked at: the system would look at the name up to its NUL, and list a folder
        // of that name. Opening it gives the error.
        if (HoldsNul(arguments[k])) {
            inputs.push_back({std::move(arguments[k]), std::nullopt, {}});
            continue;
        }
        const auto seen = fromListing ? *fromListing : LookAt(arguments[k]);
        if (seen.folder) {
            lister.List(fs::path(arguments[k]));
        } else {
            inputs.push_back({std::move(arguments[k]), std::nullopt, seen});
        }
    }
    return inputs;
}

// Below this many names the list is looked at on one thread.
constexpr std::size_t kNamesPerPart = 2048;

}  // namespace

InputParts::InputParts(std::vector<std::vector<Input>> parts) {
    std::size_t total = 0;
    for (auto& part : parts) {
        if (part.empty()) continue;
        total += part.size();
        parts_.push_back(std::move(part));
        ends_.push_back(total);
    }
}

Input& InputParts::At(std::size_t i) {
    const auto part = std::upper_bound(ends_.begin(), ends_.end(), i) - ends_.begin();
    return parts_[static_cast<std::size_t>(part)][i - (part == 0 ? 0 : ends_[static_cast<std::size_t>(part) - 1])];
}

std::vector<Input> InputParts::Joined() && {
    if (parts_.size() == 1) return std::move(parts_.front());
    std::vector<Input> inputs;
    inputs.reserve(size());
    for (auto& part : parts_) std::move(part.begin(), part.end(), std::back_inserter(inputs));
    return inputs;
}

InputParts ExpandInputParts(std::vector<NativeName> arguments, const ExpandOptions& options, unsigned threads) {
    const std::size_t count = arguments.size();
    const std::size_t partCount = std::min<std::size_t>(count / kNamesPerPart, std::size_t{std::max(threads, 1u)} * 4);
    std::vector<std::vector<Input>> parts;
    if (threads <= 1 || partCount <= 1) {
        parts.push_back(ExpandPart(arguments, 0, count, options));
        return InputParts(std::move(parts));
    }
    // Parts end where a folder's run of names ends, so that a run is looked at through one
    // reading of its folder; a run longer than a part is cut.
    std::vector<std::size_t> ends;
    for (std::size_t p = 1; p < partCount; ++p) {
        std::size_t end = std::max(p * count / partCount, ends.empty() ? 0 : ends.back());
        const std::size_t most = std::min(count, end + kNamesPerPart / 2);
        const auto folderAt = [&](std::size_t k) { return FolderOf(arguments[k]); };
        while (end > 0 && end < most && folderAt(end) == folderAt(end - 1)) ++end;
        ends.push_back(end);
    }
    ends.push_back(count);
    parts.resize(ends.size());
    std::atomic<std::size_t> next{0};
    {
        std::vector<std::jthread> pool;
        for (unsigned t = 0; t < threads && t < parts.size(); ++t) {
            pool.emplace_back([&] {
                for (std::size_t p; (p = next++) < parts.size();)
                    parts[p] = ExpandPart(arguments, p == 0 ? 0 : ends[p - 1], ends[p], options);
                core::EndOfThread();
            });
        }
    }
    return InputParts(std::move(parts));
}

std::vector<Input> ExpandInputs(std::vector<NativeName> arguments, const ExpandOptions& options, unsigned threads) {
    return ExpandInputParts(std::move(arguments), options, threads).Joined();
}

}  // namespace record
