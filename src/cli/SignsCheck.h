#pragma once

// What a signature file's reader does quietly, said aloud: the format's rules take a byte order
// mark into the first name, join lines ended by CR alone, cut a line at 1000 characters or at a
// NUL, and read a line whose ']' was cut off as one that names every file. The checker reads
// the file by the same rules and reports each such line.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

enum class SignsProblem {
    ByteOrderMark,          // the file begins with a UTF-8 byte order mark: the first name is read wrongly
    LoneCarriageReturn,     // a CR not followed by LF: CRs are dropped, so the lines around it are one
    TooLong,                // more than 1000 characters: cut there
    CutByNul,               // a NUL or Ctrl-Z ends the line's text early
    EndOfFileMark,          // a Ctrl-Z starts the line: nothing from here on is read
    NotHex,                 // a pattern character other than an uppercase hex digit or ':': never matches
    TextAfterBracket,       // text after the closing ']' is taken into the pattern: never matches
    EmptyName,              // "[=...]": a match shows "Unknown"
    MatchesEverything,      // nothing to compare (no ']' or no pattern): names every file
    NeverReached,           // behind a line that matches everything
    Duplicate,              // the same pattern as an earlier line: never the first to match
    MatchesPlainImageHead,  // deep files: matches the DOS header and stub that every plain image has
};

// The text a report gives for each problem.
const char* SignsProblemText(SignsProblem problem);

struct SignsFinding {
    std::size_t line = 0;  // in the file, from 1, lines ended by LF as the reader counts them
    SignsProblem problem{};
    std::string detail;  // e.g. the earlier line a duplicate repeats; may be empty
};

// Every problem of a signature file, in line order. `deep`: the file is looked for anywhere in
// a file (SignsDeep.txt), so a pattern found in every image's head names every image.
std::vector<SignsFinding> CheckSignatureFile(std::span<const std::uint8_t> file, bool deep);

// The file without the lines whose pattern repeats an earlier line's (those CheckSignatureFile
// reports as Duplicate): both the entry-point and the deep scan answer with the first line in
// file order that matches, and a later line with the same pattern matches exactly where the
// earlier one does, so it is never an answer and dropping it changes none. Every other byte,
// line ends included, is kept as it is. `dropped`, when given, counts the lines left out.
std::string WithoutDuplicatePatterns(std::span<const std::uint8_t> file, std::size_t* dropped = nullptr);

// "PATH:LINE: text", one line per finding, each ending in LF.
std::string SignsReport(std::string_view path, const std::vector<SignsFinding>& findings);

// Whether a pattern (uppercase hex digits, ':' for any digit) matches somewhere in the first
// 128 bytes of a plain image (the DOS header and the stub program that MinGW's and MSVC's
// linkers write, the same in every image of theirs), wholly inside them.
bool MatchesPlainImageHead(std::string_view pattern);

// The problems of one signature line as an importer writes it, "[NAME=PATTERN]": too long,
// an empty name, a pattern that is not hex or matches nothing, and for deep lines the
// plain image's head. Empty when the line is sound.
std::vector<SignsProblem> CheckSignatureLine(std::string_view line, bool deep);

}  // namespace cli
