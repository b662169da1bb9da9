/*
 * Splits a byte stream into names, wherever the reads happen to cut it. Each read fills one
 * buffer, the loop appends the pieces up to a separator to the current name, and a finished name
 * moves to the result. Going over a limit throws, so no partial list is returned.
 */
#include "cli/NameList.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "record/FileReader.h"
#include "record/Text.h"
#include "cli/RecordNames.h"

namespace cli {
namespace {

std::string Thousands(std::uint64_t value) {
    auto digits = std::to_string(value);
    // Working from the right keeps the positions still to come valid: 1234567 becomes 1234,567,
    // then 1,234,567.
    for (auto at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

}  // namespace

ListReader StreamListReader(std::FILE* stream) {
    return [stream](std::span<char> into) {
        // Cleared first, so that an older error is not reported as the reason for this one.
        errno = 0;
        const auto got = std::fread(into.data(), 1, into.size(), stream);
        if (got == 0 && std::ferror(stream)) throw FileError(errno ? ErrnoMessage(errno) : "a read error");
        return got;
    };
}

std::vector<std::string> ReadNameList(const ListReader& read, bool nulSeparated, const NameListLimits& limits) {
    const char separator = nulSeparated ? '\0' : '\n';
    std::vector<std::string> names;
    std::string name;
    const auto take = [&] {
        if (!nulSeparated && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names.push_back(std::move(name));
        // A moved-from string has no specified content, so it is emptied before the next name.
        name.clear();
    };
    std::vector<char> buffer(64 * 1024);
    constexpr std::ptrdiff_t kBlock = 64;
    const std::string separators(kBlock, separator);
    std::uint64_t total = 0;
    for (;;) {
        const auto got = read(buffer);
        if (got == 0) break;
        total += got;
        if (total > limits.total)
            throw FileError("the list is larger than " + Thousands(limits.total) + " bytes, the most that is read");
        const char* at = buffer.data();
        const char* const end = at + got;
        while (at < end) {
            // Separators in a row (empty names, as an endless device gives them) a block at a
            // time, then the name up to the next one.
            while (name.empty() && end - at >= kBlock && std::memcmp(at, separators.data(), separators.size()) == 0)
                at += kBlock;
            const auto* found =
                static_cast<const char*>(std::memchr(at, separator, static_cast<std::size_t>(end - at)));
            const auto* stop = found ? found : end;
            const auto length = static_cast<std::size_t>(stop - at);
            // Checked before appending, with a CR still counted: at a limit of 16, 10 bytes held
            // and 7 more are refused.
            if (name.size() + length > limits.name)
                throw FileError("name " + Thousands(names.size() + 1) + " is longer than " + Thousands(limits.name) +
                                " bytes: not a list of names");
            name.append(at, length);
            at = stop;
            if (found) {
                take();
                ++at;
            }
        }
    }
    // The last name may lack a separator; after a final separator this adds nothing.
    take();
    return names;
}

}  // namespace cli
