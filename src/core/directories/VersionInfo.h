#pragma once

// The version information block (VS_VERSIONINFO) of a version resource.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes/ByteView.h"

namespace core {

// VS_FIXEDFILEINFO, as numbers.
struct FixedFileInfo {
    std::uint32_t structVersion = 0;
    std::uint32_t fileVersionMs = 0;  // major << 16 | minor
    std::uint32_t fileVersionLs = 0;  // build << 16 | revision
    std::uint32_t productVersionMs = 0;
    std::uint32_t productVersionLs = 0;
    std::uint32_t fileFlagsMask = 0;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOs = 0;
    std::uint32_t fileType = 0;
    std::uint32_t fileSubtype = 0;
    std::uint64_t fileDate = 0;
};

// "1.2.3.4" from the two halves of a version.
std::string VersionText(std::uint32_t mostSignificant, std::uint32_t leastSignificant);

struct VersionString {
    std::string key;  // "CompanyName", "ProductName", ... as UTF-8
    std::string value;
};

// One StringTable: its language and code page ("040904B0") and its pairs in file order.
struct VersionStringTable {
    std::string languageCodePage;
    std::vector<VersionString> strings;
};

struct VersionInfo {
    std::optional<FixedFileInfo> fixed;
    std::vector<VersionStringTable> tables;
    std::vector<std::uint32_t> translations;  // language << 16 | code page, from VarFileInfo
    std::vector<std::string> notes;

    // The first value of `key` in any table, or nothing.
    const std::string* Find(const std::string& key) const;
};

inline constexpr std::size_t kMaxVersionSize = 64 * 1024;  // bytes of the block read
inline constexpr std::size_t kMaxVersionStrings = 1024;    // pairs kept in all

// Nothing when the block does not start with "VS_VERSION_INFO".
std::optional<VersionInfo> ParseVersionInfo(ByteView block);

// UTF-16LE to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16(ByteView utf16);
// The same, added to the end of `out` (whose room a caller may reuse).
void AppendUtf8FromUtf16(ByteView utf16, std::string& out);

}  // namespace core
