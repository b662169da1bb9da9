#pragma once

// Files written whole or not at all: an output that fails half-way (a full disk, a quota)
// leaves its name as it was, never holding a cut file that looks complete.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>

namespace cli {

// How the bytes go out, as std::fwrite takes them; tests pass one that fails.
using WriteBytes = std::function<std::size_t(const char* data, std::size_t size, std::FILE* out)>;
std::size_t WriteBytesToStream(const char* data, std::size_t size, std::FILE* out);

// Writes `text` under a temporary name beside `path` (the same folder, so the same file
// system) and renames it to `path` once all of it is written and closed; the temporary is
// removed when anything fails. Throws FileError with the reason.
void WriteWholeFile(const std::filesystem::path& path, std::string_view text,
                    const WriteBytes& write = WriteBytesToStream);

}  // namespace cli
