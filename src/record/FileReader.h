#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "core/bytes/FileSource.h"

namespace record {

// A failure to open or read a file: the message is the reason, as the system gives it.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kFileChanged = "the file changed while it was read";
// A name that was no link when looked at is opened as it was seen, never through a link that
// took its place (to a device, say).
inline constexpr const char* kBecameLink = "the name was replaced by a link after it was listed";
// The system takes a name up to its first NUL: one holding a NUL would open another file.
inline constexpr const char* kNameHoldsNul = "the name holds a NUL byte, which no file name can";
inline constexpr const char* kReadsStopped = "the run was stopped while the file was read";

// From now on reads on the calling thread throw FileError(kReadsStopped) once `stop` is set
// (nullptr: never): an analysis that reads a large file through (its hashes) ends within one
// read of a stopped run instead of at the file's end.
void StopReadsWhen(const std::atomic<bool>* stop);
// From now on `call` runs before every read on the calling thread (an empty one: nothing). The
// Python engine's tests make a scan's reads slow with it, to see how soon a scan stops.
void BeforeEachRead(std::function<void()> call);

// A file's name as the system takes it (bytes on Linux, UTF-16 on Windows). A batch keeps one
// for each of its files: a path object costs an allocation for each part of the name, and
// thousands of them held at once cost more in fresh memory than the analyses themselves.
using NativeName = std::filesystem::path::string_type;

inline bool HoldsNul(const NativeName& name) { return name.find(NativeName::value_type{0}) != NativeName::npos; }

class ListedFolder;

// What a look at a name told without opening it: whether it is a folder or a regular file
// (links followed), and whether the name itself is a link. The size is not kept: a file can
// grow between the look and the opening, so the size comes from the open file.
struct FileLook {
    bool folder = false;
    bool regular = false;
    bool link = false;
    // The folder whose listing told this, when it opens the name by its leaf.
    std::shared_ptr<ListedFolder> in;
};

#ifndef _WIN32
// The folder of a run of names that one reading of it looked at. It is opened when the first
// of them is opened, and each is then opened by its leaf name in it: the system walks the
// folder's path once, not again for every name. Once as many names as it was made for were
// opened it is closed (and opened again should one more be asked), so that a list that goes
// through thousands of folders holds only the runs in hand open. A thread with a descriptor
// table of its own opens the folder in its own table and keeps the last one it opened a name
// through until it opens a name of another.
class ListedFolder {
public:
    ListedFolder(NativeName path, std::size_t names);
    ~ListedFolder();
    ListedFolder(const ListedFolder&) = delete;
    ListedFolder& operator=(const ListedFolder&) = delete;

    // `name` (a path in this folder) opened with open's `flags`, by its leaf through the folder
    // when the folder could be opened, else by its whole path: the descriptor, or -1 with errno
    // set.
    int Open(const NativeName& name, int flags);

private:
    const NativeName path_;
    const std::uint64_t id_;  // told apart from every other of the process, whatever its address
    std::mutex mutex_;        // taken to open or close folder_ only
    std::atomic<int> folder_{-1};
    std::atomic<std::size_t> names_;       // the names still to be opened
    std::atomic<std::size_t> opening_{0};  // the threads opening a name now
};
#endif

// Gives the calling thread a descriptor table of its own (Linux), so that the files it opens
// and closes take no lock that other threads take. With one table for the process, every
// open and close of every thread takes that table's one lock: reading the entry points of
// 350,000 files on 15 threads spent two thirds of its time waiting there, and ran 4 times as
// fast with a table a thread. Afterwards the thread uses only descriptors it opened itself or
// that were open before the call (a batch's worker opens, reads and closes each file on its
// own thread). Returns whether the thread has its own table; elsewhere false.
bool UseOwnDescriptorTable();

// The name as the system's calls take it: on Windows a long path (past 260 characters) in
// its extended form ("\\?\C:\..." or "\\?\UNC\..."), which those calls take at any length;
// elsewhere the name itself.
NativeName ExtendedName(const NativeName& name);

// Nothing is known of a name that cannot be looked at: opening it tells why.
FileLook LookAt(const NativeName& name);

// An open regular file, read at offsets with ordinary reads: only the regions an analysis
// asks for are read, and a file that shrinks under the reader is an error of that file, not
// a crash of the whole run (as a mapping would make it).
class FileReader final : public core::FileSource {
public:
    // Throws FileError when the file cannot be opened or is no regular file. `seen`: what the
    // caller has just seen the path name; a regular file is opened without a look first. The
    // size and the kind are those of the open file; a name seen as no link is not followed
    // when it has become one. A file the system gives no size for (/proc, /sys) is read
    // whole when opened, up to kUnsizedLimit bytes.
    explicit FileReader(const NativeName& name, const FileLook& seen = {});
    ~FileReader() override;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    std::uint64_t Size() const override { return size_; }
    // Throws FileError when a read fails or reads were stopped (StopReadsWhen), and
    // kFileChanged when the file ends before the size
    // it had when it was opened.
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;

    // Called before every read but the first; tests change the file there.
    std::function<void()> betweenReads;

    static constexpr std::size_t kUnsizedLimit = 16 * 1024 * 1024;

private:
    // Reads the whole of a file whose size the system does not give, into held_.
    void HoldWhole();
    // One read at `position`: what the system gave, 0 at the end of the file.
    std::size_t ReadSome(std::uint64_t position, std::span<std::uint8_t> into) const;

    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::uint64_t size_ = 0;
    std::optional<std::string> held_;  // the bytes of a file read whole when opened
    mutable bool read_ = false;
};

// The whole of a small regular file (a signature file, a database), refused above `limit`
// bytes. Throws FileError with the reason.
std::string ReadSmallFile(const std::filesystem::path& path, std::size_t limit);

}  // namespace record
