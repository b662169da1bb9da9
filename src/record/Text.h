#pragma once

// Texts as the command line hands them out: everything it writes is UTF-8, whatever the bytes
// it was given, and nothing it writes to a terminal can steer it.

#include <filesystem>
#include <string>
#include <string_view>

namespace record {

// An 8-bit text from an analysed file or a signature file (a section name, a signature name):
// kept when it is valid UTF-8, otherwise read byte by byte as Latin-1, the 8-bit text the
// windows show.
std::string EightBitToUtf8(std::string_view text);

// Valid UTF-8 kept; every byte that is not part of a valid sequence becomes U+FFFD. `replaced`
// tells whether any was.
std::string ValidUtf8(std::string_view text, bool* replaced = nullptr);

// For terminals and line-based output: control characters (C0, DEL, C1) and bytes that are
// not valid UTF-8 become visible escapes "\xNN". Backslashes stay as they are: they
// separate Windows paths.
std::string Printable(std::string_view text);

// A JSON string literal of UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

// One CSV field (RFC 4180): quoted when it holds a comma, a quote, CR or LF.
std::string CsvField(std::string_view text);

// Paths and their texts: on Windows a path is UTF-16 and its text UTF-8; elsewhere a path is
// the bytes the system gave, whatever they are.
std::filesystem::path PathFromText(const std::string& text);
std::string PathText(const std::filesystem::path& path);
// The same for a name as the system takes it (elsewhere than on Windows the text itself,
// moved when it is given up: a list of 150,000 names is not copied again).
std::filesystem::path::string_type NameFromText(std::string text);
std::string NameText(const std::filesystem::path::string_type& name);

// The one place where a system error becomes text, as UTF-8. An errno value (what the C
// runtime sets: stdio, open, read) has the runtime's own text on every system.
std::string ErrnoMessage(int code);
#ifdef _WIN32
// A Windows error code (GetLastError) has the system's text.
std::string WindowsErrorMessage(unsigned long code);
#endif

}  // namespace record
