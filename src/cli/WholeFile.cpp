#include "cli/WholeFile.h"

#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "record/FileReader.h"
#include "record/Text.h"
#include "cli/RecordNames.h"

namespace cli {

namespace fs = std::filesystem;

std::size_t WriteBytesToStream(const char* data, std::size_t size, std::FILE* out) {
    return std::fwrite(data, 1, size, out);
}

namespace {

// Writes all of `text` to `out` and closes it; the reason when anything failed.
std::optional<int> WriteAndClose(std::FILE* out, std::string_view text, const WriteBytes& write) {
    errno = 0;
    const bool written = write(text.data(), text.size(), out) == text.size() && std::fflush(out) == 0;
    const int reason = errno;
    if (std::fclose(out) != 0 && written) return errno ? errno : EIO;
    if (!written) return reason ? reason : EIO;
    return std::nullopt;
}

std::FILE* Open(const fs::path& path, bool fresh) {
#ifdef _WIN32
    (void)fresh;
    return _wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), fresh ? "wbx" : "wb");
#endif
}

}  // namespace

void WriteWholeFile(const fs::path& path, std::string_view text, const WriteBytes& write) {
    std::error_code ignored;
    const auto status = fs::status(path, ignored);
    // A device or a pipe is written as it is: there is no file to replace.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        std::FILE* out = Open(path, false);
        if (!out) throw FileError(ErrnoMessage(errno));
        if (const auto reason = WriteAndClose(out, text, write)) throw FileError(ErrnoMessage(*reason));
        return;
    }
    // A link is followed: the file it leads to is replaced, not the link.
    const auto target = fs::is_symlink(fs::symlink_status(path, ignored)) ? fs::weakly_canonical(path, ignored) : path;
    if (target.empty()) throw FileError("the link leads nowhere that can be written");
    // Hidden beside the target, on the same file system, and of this writer alone: two runs
    // writing one name do not write into one temporary.
    const auto temporary = target.parent_path() / fs::path("." + PathText(target.filename()) + "." +
                                                           std::to_string(std::random_device{}()) + ".partial");
    std::FILE* out = Open(temporary, true);
    if (!out) throw FileError(ErrnoMessage(errno));
    auto reason = WriteAndClose(out, text, write);
    std::error_code renamed;
    if (!reason) fs::rename(temporary, target, renamed);
    if (reason || renamed) {
        fs::remove(temporary, ignored);
        throw FileError(renamed ? renamed.message() : ErrnoMessage(*reason));
    }
}

}  // namespace cli
