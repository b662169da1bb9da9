/*
 * Runs small signature files, written out as strings, through the checker, the duplicate remover
 * and the check of one importer line, and compares the answers with tables of expected ones. Most
 * cases are rows of a table, each traced by its text or label so that a failure names its row. The
 * removal test goes further: it parses the file before and after with the core reader and asks
 * both indexes the same questions, which ties the checker's idea of a duplicate to what really
 * matches.
 */
#include "cli/SignsCheck.h"

#include <gtest/gtest.h>

#include "core/signatures/SignatureIndex.h"
#include "core/signatures/Signatures.h"

#include <string>
#include <utility>
#include <vector>

namespace {

using P = cli::SignsProblem;
using Finding = std::pair<std::size_t, P>;

// Keeps the line and problem of each finding, in the order reported, so that a whole result
// compares with one ==. The detail text is left out here and tested through SignsReport instead.
std::vector<Finding> Check(const std::string& file, bool deep = false) {
    std::vector<Finding> found;
    for (const auto& finding :
         cli::CheckSignatureFile({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}, deep))
        found.emplace_back(finding.line, finding.problem);
    return found;
}

TEST(CheckSignatureFile, ReportsWhatTheReaderTakesQuietly) {
    // With the bracket before it and "=61]" after it the line has 1005 characters. The cut at 1000
    // falls inside the name, so both '=' and ']' are lost and a second finding follows from the
    // first.
    const std::string longName(1000, 'N');
    struct Case {
        const char* what;
        std::string file;
        std::vector<Finding> found;
        bool deep = false;
    } cases[] = {
        {"clean, CR LF and comments", "; packers\r\n[UPX=60BE::::::::8DBE]\r\n\r\n[Call=E8::::::::]\r\n", {}},
        {"clean without a final LF", "[A=60]\n[B=61]", {}},
        {"byte order mark", "\xEF\xBB\xBF[A=60]\n[B=61]\n", {{1, P::ByteOrderMark}}},
        {"CR-only line ends", "[A=60]\r[B=61]\r[C=62]\r", {{1, P::LoneCarriageReturn}, {1, P::TextAfterBracket}}},
        {"over 1000 characters loses its ']'",
         "[A=60]\n[" + longName + "=61]\n",
         {{2, P::TooLong}, {2, P::MatchesEverything}}},
        {"cut by a NUL",
         std::string("[A=60]\n[B=6") + '\0' + "1]\n[C=62]\n",
         {{2, P::CutByNul}, {2, P::MatchesEverything}, {3, P::NeverReached}}},
        {"Ctrl-Z ends the file", "[A=60]\n\x1A\n[B=61]\n", {{2, P::EndOfFileMark}}},
        {"Ctrl-Z at the very end is the old end-of-file mark", "[A=60]\n\x1A\n", {}},
        {"lowercase hex", "[A=e8]\n", {{1, P::NotHex}}},
        {"a space in the pattern", "[A=E8 00]\n", {{1, P::NotHex}}},
        {"text after the bracket", "[A=E8] comment\n", {{1, P::TextAfterBracket}}},
        {"empty name", "[=E8]\n", {{1, P::EmptyName}}},
        {"empty pattern matches everything",
         "[A=60]\n[B=]\n[C=62]\n[D=63]\n",
         {{2, P::MatchesEverything}, {3, P::NeverReached}}},
        {"no ']' matches everything, last line", "[A=60]\n[B=61\n", {{2, P::MatchesEverything}}},
        {"duplicate, an odd digit counting as its byte's half", "[A=60E]\n[B=61]\n[C=60E:]\n", {{3, P::Duplicate}}},
        {"duplicates are told by pattern, not name", "[A=60]\n[A=61]\n", {}},
        {"DOS stub in a deep file",
         "[MZ=4D5A90]\n[Stub=0E1FBA0E]\n[Code=E8::::::::]\n",
         {{1, P::MatchesPlainImageHead}, {2, P::MatchesPlainImageHead}},
         true},
        {"DOS stub is fine at the entry point", "[MZ=4D5A90]\n", {}},
    };
    // Comparing whole vectors also fails on a finding too many or on two in the wrong order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Check(c.file, c.deep), c.found);
    }
}

TEST(CheckSignatureFile, ReportNamesTheFileLineAndDetail) {
    const std::string file = "[A=60]\n[B=60]\n";
    const auto findings =
        cli::CheckSignatureFile({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}, false);
    EXPECT_EQ(cli::SignsReport("Signs.txt", findings),
              std::string("Signs.txt:2: ") + cli::SignsProblemText(P::Duplicate) + " (line 1)\n");
}

// A view, not a copy: the string must outlive the span. The size comes from the string, so a NUL
// inside it does not end the data.
std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Duplicates left out, every other byte kept; the file then passes the check, and no answer
// changes, at the entry point or anywhere in the data.
TEST(WithoutDuplicatePatterns, LeavesOutOnlyLinesThatCanNeverAnswer) {
    struct Case {
        const char* what;
        std::string file, kept;
        std::size_t dropped;
    } cases[] = {
        {"one repeat under another name", "[A=60]\n[B=60]\n[C=61]\n", "[A=60]\n[C=61]\n", 1},
        {"three of a kind", "[A=60]\n[B=60]\n[C=60]\n", "[A=60]\n", 2},
        {"an odd digit as its byte's half, CRLF kept, no LF at the end", "[A=60E]\r\n; note\r\n[B=60E:]\r\n[C=61]",
         "[A=60E]\r\n; note\r\n[C=61]", 1},
        {"the last line a repeat without LF", "[A=60]\n[B=60]", "[A=60]\n", 1},
        {"wildcards compare as written", "[A=6:]\n[B=60]\n[C=6:]\n", "[A=6:]\n[B=60]\n", 1},
        {"nothing to drop, 8-bit names and blank lines as they are", "[Caf\xE9=60]\n\n[B=61]\n\n",
         "[Caf\xE9=60]\n\n[B=61]\n\n", 0},
        {"after a line that matches everything nothing is read", "[A=60]\n[B=]\n[C=60]\n", "[A=60]\n[B=]\n[C=60]\n", 0},
    };
    // Chosen around the patterns above: 60 E0 and 60 EF are the ends of what "60E" covers, 62 fits
    // "6:" but neither "60" nor "61", and the last two rows hold a match only from offset 1 on.
    const std::vector<std::vector<std::uint8_t>> data = {
        {0x60}, {0x61}, {0x60, 0xE0}, {0x60, 0xEF}, {0x62}, {0x00, 0x60, 0xE5}, {0x62, 0x61}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A value no case expects, so a count left unwritten when nothing is dropped would fail
        // the comparison with 0.
        std::size_t dropped = 99;
        const auto kept = cli::WithoutDuplicatePatterns(Bytes(c.file), &dropped);
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(dropped, c.dropped);
        // Only duplicates must be gone. Other problems may stay, as in the last case, whose empty
        // pattern is kept.
        for (const auto& [line, problem] : Check(kept)) EXPECT_NE(problem, P::Duplicate) << "line " << line;
        const core::SignatureIndex before(core::ParseSignatures(Bytes(c.file)));
        const core::SignatureIndex after(core::ParseSignatures(Bytes(kept)));
        for (const auto& bytes : data) {
            const core::ByteView view{std::span(bytes)};
            EXPECT_EQ(before.EntryInformation(view), after.EntryInformation(view));
            for (std::size_t offset = 0; offset < bytes.size(); ++offset) {
                const auto a = before.MatchAt(view, offset), b = after.MatchAt(view, offset);
                // Ends the test when only one side matches, so that below a value in `a` means one
                // in `b` too.
                ASSERT_EQ(a.has_value(), b.has_value());
                if (a) {
                    EXPECT_EQ(a->name, b->name);
                }
            }
        }
    }
}

// The two long lines sit on either side of the limit: 6 + 994 + 1 is 1001 characters, which costs
// the closing ']' and leaves nothing to compare, while 6 + 992 + 1 is 999 and passes. 4D5A is a
// problem only for a deep line.
TEST(CheckSignatureLine, TheImportersChecks) {
    struct Case {
        std::string line;
        bool deep;
        std::vector<P> problems;
    } cases[] = {
        {"[UPX=60BE]", false, {}},
        {"[=60BE]", false, {P::EmptyName}},
        {"[MZ=4D5A]", true, {P::MatchesPlainImageHead}},
        {"[MZ=4D5A]", false, {}},
        {"[Long=" + std::string(994, 'A') + "]", false, {P::TooLong, P::MatchesEverything}},
        {"[Fits=" + std::string(992, 'A') + "]", false, {}},
    };
    for (const auto& c : cases) {
        // The start is enough to tell the rows apart, and keeps the lines of about 1000 characters
        // out of the failure message.
        SCOPED_TRACE(c.line.substr(0, 20));
        EXPECT_EQ(cli::CheckSignatureLine(c.line, c.deep), c.problems);
    }
}

}  // namespace
