#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace cli {

// The most of a PEiD-format database that is read: the real ones are well under 1 MB, and
// anything this big is not one.
inline constexpr std::size_t kPeidDatabaseLimit = 64 * 1024 * 1024;

// What an import did with the database's entries, by reason.
struct PeidImportReport {
    std::string_view selection = "ep_only = true";  // the entries this set takes
    std::size_t written = 0;
    std::size_t skipped = 0;  // entries not marked as `selection` says
    std::map<std::string, std::size_t> dropped;
    std::map<std::string, std::size_t> renamed;  // entries by reason; one entry can have several
    std::size_t renamedEntries = 0;

    std::size_t DroppedCount() const;
    std::size_t RenamedCount() const;
    // One line for the user: counts, then the reasons in brackets.
    std::string Text() const;
};

struct PeidImportResult {
    std::string lines;  // "Signs.txt" lines, each ending in LF: the entry-point signatures
    PeidImportReport report;
    std::string deepLines;  // the same format: signatures that may lie anywhere (ep_only = false)
    PeidImportReport deepReport{.selection = "ep_only = false"};
};

// Reasons, as the report names them.
inline constexpr const char* kDroppedTooLong = "longer than 1000 characters";
inline constexpr const char* kDroppedBadPattern = "pattern not hex";
inline constexpr const char* kDroppedNoName = "no name";  // also a name that is blank once made safe
inline constexpr const char* kDroppedNoPattern = "no signature";
// Deep signatures only: the pattern matches within the first 128 bytes of a plain image (the
// DOS header and the stub program that MinGW's and MSVC's linkers write, the same in every
// image of theirs), so a scan of the whole file would name nearly every image by it. It
// tells no packer.
inline constexpr const char* kDroppedDosStub = "matches the DOS stub of plain images";
inline constexpr const char* kRenamedSeparators = "'[', ']' or '=' replaced";
inline constexpr const char* kRenamedControls = "control characters replaced";
inline constexpr const char* kRenamedBeyondEightBit = "characters beyond 8-bit text replaced by '?'";
inline constexpr const char* kRenamedFromUtf8 = "UTF-8 re-encoded as 8-bit text";

// A database entry's name made safe for a signature line: 8-bit text (UTF-8 is re-encoded
// where Latin-1 holds the character, '?' where it does not), brackets become parentheses,
// '=' becomes '-', control characters become spaces, and the ends are trimmed. `reasons`
// receives what was changed.
std::string SafeSignatureName(std::string_view name, std::map<std::string, std::size_t>* reasons);

// The signatures of a database in the classic "[Name]\nsignature = ..\nep_only = true"
// format, as signature lines in database order: the entries marked ep_only = true in `lines`,
// those marked ep_only = false in `deepLines` (but those whose pattern matches the DOS stub of
// plain images); an entry marked neither way is in neither.
// Lines end in LF, CR LF or CR alone; a UTF-8 byte order mark at the start is skipped.
PeidImportResult ImportPeid(std::span<const std::uint8_t> database);

}  // namespace cli
