#pragma once

// Lists of file names (`--files-from`, `-`): read to the end or refused with the reason, never
// cut short without a word, and bounded whatever the source gives (an endless device, a
// file that is no list).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace cli {

// Fills `into` with the list's next bytes and returns how many, 0 at its end; throws FileError
// with the reason when the source cannot be read.
using ListReader = std::function<std::size_t(std::span<char> into)>;

// A stream's bytes, with the C runtime's reason when a read fails.
ListReader StreamListReader(std::FILE* stream);

struct NameListLimits {
    std::size_t name = 32 * 1024;             // bytes: longer than any path a system opens
    std::uint64_t total = 256 * 1024 * 1024;  // bytes of the whole list, names and separators
};

// The names of a list, in order: lines (a CR before the LF is dropped) or NUL-separated; empty
// names skipped. Throws FileError when the source fails, a name is longer than the limit or
// the list larger than its limit.
std::vector<std::string> ReadNameList(const ListReader& read, bool nulSeparated, const NameListLimits& limits = {});

}  // namespace cli
