/*
 * Feeds small databases, written as text, through the whole import and compares the signature
 * lines and report texts that come out. One table checks the entry-point set alone, another checks
 * both sets side by side, and the counts are checked on databases that mix written, skipped,
 * dropped and renamed entries. Lines are compared whole, so the order of the entries and the LF
 * after each are checked too.
 */
#include "cli/PeidImport.h"

#include <gtest/gtest.h>

namespace {

// Passes the string's own length, so control bytes and a missing last line end reach the import as
// they are. The bytes are borrowed for the call; the lines returned are strings of their own.
cli::PeidImportResult Import(const std::string& database) {
    return cli::ImportPeid({reinterpret_cast<const std::uint8_t*>(database.data()), database.size()});
}

// Nothing is escaped: the name "[x]" gives the line "[[x]]", which the import reads up to its last
// ']'. An empty signature still writes its key, so it is dropped as "pattern not hex" and not as
// "no signature"; a case without the key has to spell out its database.
std::string Entry(const std::string& name, const std::string& signature, const char* epOnly = "true") {
    return "[" + name + "]\nsignature = " + signature + "\nep_only = " + epOnly + "\n\n";
}

// Names that fail strict UTF-8 are taken byte by byte and trimmed after the replacements: ED A0 80
// would be a surrogate, so its 80 becomes a space, which goes because it ends the name, leaving ED
// A0. The length limit counts a line without its LF: "[N=" with 996 digits and "]" makes exactly
// 1000, and one more letter in the name is too many.
TEST(PeidImport, EntriesBecomeSignatureLines) {
    struct Case {
        const char* what;
        std::string database;
        std::string lines;
    } cases[] = {
        {"plain bytes", Entry("UPX 0.89", "60 BE 00 ?? ?? 00 8D BE"), "[UPX 0.89=60BE00::::008DBE]\n"},
        {"nibble wildcards", Entry("Nibbles", "6? ?A ??"), "[Nibbles=6::A::]\n"},
        {"lowercase hex", Entry("Lower", "eb 0a"), "[Lower=EB0A]\n"},
        {"ep_only false skipped", Entry("Anywhere", "90 90", "false"), ""},
        {"ep_only missing skipped", "[No flag]\nsignature = 90\n", ""},
        {"keys in any case and spacing, CR LF", "[Spaced]\r\n  SIGNATURE=E8 00\r\nEP_ONLY   =   True\r\n",
         "[Spaced=E800]\n"},
        {"database order kept", Entry("B", "01") + Entry("A", "02"), "[B=01]\n[A=02]\n"},
        {"comments and a header ignored", "; 2 signatures\n;[not an entry]\n" + Entry("Kept", "CC"), "[Kept=CC]\n"},
        {"brackets in the name", Entry("PseudoSigner [ACProtect 1.09] --> X", "60"),
         "[PseudoSigner (ACProtect 1.09) --> X=60]\n"},
        {"equals sign in the name", Entry("a=b", "60"), "[a-b=60]\n"},
        {"control characters in the name", Entry("tab\there\x1A", "60"), "[tab here=60]\n"},
        {"controls, DEL and C1 controls", Entry("Controls \x01\x7F\x85 end", "6B"), "[Controls     end=6B]\n"},
        {"UTF-8 within Latin-1 re-encoded", Entry("B\xC3\xA9rczi", "60"), "[B\xE9rczi=60]\n"},
        {"UTF-8 beyond Latin-1 becomes '?'", Entry("\xE6\x9C\x88 v1", "60"), "[? v1=60]\n"},
        {"8-bit name that is not UTF-8 kept", Entry("caf\xE9", "60"), "[caf\xE9=60]\n"},
        {"C1 controls of 8-bit text replaced", Entry("a\x85z", "60"), "[a z=60]\n"},
        // Not UTF-8, so each byte stays 8-bit text; 0x80 to 0x9F are C1 controls there.
        {"overlong UTF-8 kept as 8-bit text", Entry("Overlong \xC0\xAF", "67"), "[Overlong \xC0\xAF=67]\n"},
        {"UTF-8 surrogate kept as 8-bit text", Entry("Surrogate \xED\xA0\x80", "68"), "[Surrogate \xED\xA0=68]\n"},
        {"beyond U+10FFFF kept as 8-bit text", Entry("Beyond \xF4\x90\x80\x80", "69"), "[Beyond \xF4=69]\n"},
        {"cut UTF-8 kept as 8-bit text", Entry("Cut \xE6\x9C", "6A"), "[Cut \xE6=6A]\n"},
        {"name trimmed", Entry("  Padded name \t ", "60"), "[Padded name=60]\n"},
        {"name trimmed after its controls are replaced", Entry("\x01\x02Inner\x7F", "60"), "[Inner=60]\n"},
        {"name without its closing bracket", "[No closing bracket\nsignature = 61\nep_only = true\n",
         "[No closing bracket=61]\n"},
        {"name of an equals sign alone", Entry("=", "63"), "[-=63]\n"},
        {"keys and values separated by tabs", "[Tabs]\n\tSignature\t=\t0f 1F\nEp_Only=TRUE\n", "[Tabs=0F1F]\n"},
        {"bad pattern dropped",
         Entry("Bad", "60 XX") + Entry("Odd", "60 E") + Entry("Nibble", "6") + Entry("Empty", ""), ""},
        {"no name dropped", Entry("", "60"), ""},
        {"blank names dropped", Entry("   ", "60") + Entry("\t\x01\x1F", "61") + Entry(" \x85 ", "62"), ""},
        {"no signature dropped", "[Nothing]\nep_only = true\n", ""},
        {"line of exactly 1000 characters kept", Entry("N", std::string(996, 'A')),
         "[N=" + std::string(996, 'A') + "]\n"},
        {"line of 1001 characters dropped", Entry("NN", std::string(996, 'A')), ""},
        {"line of 1000 characters once the name is trimmed", Entry(" N ", std::string(996, 'A')),
         "[N=" + std::string(996, 'A') + "]\n"},
        {"UTF-8 byte order mark skipped", "\xEF\xBB\xBF" + Entry("First", "60") + Entry("Second", "61"),
         "[First=60]\n[Second=61]\n"},
        {"CR-only line endings",
         "[Old Mac]\rsignature = 60 E8\rep_only = true\r\r[Next]\rsignature = 61\rep_only = true\r",
         "[Old Mac=60E8]\n[Next=61]\n"},
        {"line endings mixed", "[A]\r\nsignature = 60\rep_only = true\n[B]\nsignature = 61\r\nep_only = true",
         "[A=60]\n[B=61]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Skipped and dropped entries both give no line here; the counts in the next test tell
        // them apart.
        EXPECT_EQ(Import(c.database).lines, c.lines);
    }
}

TEST(PeidImport, ReportCountsEveryEntryByReason) {
    // Seven entries: "Off" is skipped, "6G" is not hex and "Long" would make a line of 1007
    // characters, which leaves four written.
    const auto result =
        Import(Entry("Good", "60") + Entry("Off", "61", "false") + Entry("[x]", "62") + Entry("y=\x01", "63") +
               Entry("Bad", "6G") + Entry("Long", std::string(1000, '0')) + Entry("\xE6\x9C\x88\xC3\xA9", "64"));
    const auto& report = result.report;
    EXPECT_EQ(report.written, 4u);
    EXPECT_EQ(report.skipped, 1u);
    EXPECT_EQ(report.DroppedCount(), 2u);
    // This counts entries, not reasons: three names were changed, but the reasons in the text add
    // up to five, since "y=\x01" and the UTF-8 name have two each. The two brackets of "[x]" are
    // one reason, counted once.
    EXPECT_EQ(report.RenamedCount(), 3u);
    // The reasons come in the byte order of their texts, as std::map keeps them: the quote first,
    // then 'U', then the small letters.
    EXPECT_EQ(
        report.Text(),
        "4 written, 1 skipped (not ep_only = true), 2 dropped (longer than 1000 characters: 1, pattern not hex: 1), "
        "3 renamed ('[', ']' or '=' replaced: 2, UTF-8 re-encoded as 8-bit text: 1, "
        "characters beyond 8-bit text replaced by '?': 1, control characters replaced: 1)");
}

// The stub check applies to the deep set alone and wants the pattern wholly inside the 128 bytes.
// '$' and seven zeros are the last 8 of them, so "Stub end" is dropped; with an eighth zero the
// pattern no longer fits, and "Past the stub" stays. "Close to the stub" differs in its last byte,
// 6E where the stub has 6D.
TEST(PeidImport, EntriesMarkedAnywhereFormTheDeepSet) {
    struct Case {
        const char* what;
        std::string database;
        std::string lines;
        std::string deepLines;
    } cases[] = {
        {"each entry in its own set, database order kept",
         Entry("Stub", "60 E8", "false") + Entry("At entry", "61") + Entry("Other stub", "?? E2", "FALSE"),
         "[At entry=61]\n", "[Stub=60E8]\n[Other stub=::E2]\n"},
        {"marked neither way: in neither set", "[No flag]\nsignature = 90\n" + Entry("Maybe", "91", "yes"), "", ""},
        {"the last mark of an entry counts", "[Twice]\nsignature = 92\nep_only = true\nep_only = false\n", "",
         "[Twice=92]\n"},
        {"names made safe as in the entry-point set", Entry(" [Packed] =\x01 ", "93", "false"), "",
         "[(Packed) -=93]\n"},
        {"the same rules drop entries",
         Entry("Bad", "9G", "false") + Entry("", "94", "false") + Entry("Long", std::string(1000, '0'), "false"), "",
         ""},
        // The DOS stub's text, as one database has it for a patcher: it would name every plain
        // image. Patterns that match only partly inside the stub, or at the entry point, stay.
        {"patterns found in the DOS stub of plain images dropped from the deep set",
         Entry("Stub text", "54 68 69 73 20 70 72 6F 67 72 61 6D 20 63 61 6E 6E 6F 74", "false") +
             Entry("Stub code", "0E 1F BA 0E 00 B4 ?? CD 21", "false") + Entry("Header", "4D 5A 90 00", "false") +
             Entry("Stub end", "24 00 00 00 00 00 00 00", "false") +
             Entry("Past the stub", "24 00 00 00 00 00 00 00 00", "false") +
             Entry("Stub text at the entry point", "54 68 69 73 20 70", "true") +
             Entry("Close to the stub", "54 68 69 73 20 70 72 6F 67 72 61 6E", "false"),
         "[Stub text at the entry point=546869732070]\n",
         "[Past the stub=240000000000000000]\n[Close to the stub=546869732070726F6772616E]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = Import(c.database);
        // Both sets are compared in each case, so an entry that lands in the wrong one, or in
        // both, shows.
        EXPECT_EQ(result.lines, c.lines);
        EXPECT_EQ(result.deepLines, c.deepLines);
    }

    // Each report accounts for all five entries: 1 + 4 for the entry-point set, 2 + 2 + 1 for the
    // deep one. "[D]" has no mark, so both skip it.
    const auto result = Import(Entry("A", "60") + Entry("B", "E1", "false") + Entry("[C]", "E2", "false") +
                               Entry("\x01", "E3", "false") + "[D]\nsignature = 64\n");
    EXPECT_EQ(result.report.Text(), "1 written, 4 skipped (not ep_only = true), 0 dropped, 0 renamed");
    // The name \x01 becomes a space and is trimmed to nothing. Its replacement is not reported, as
    // renames are added only once a line is written, so "[C]" is the one renamed.
    EXPECT_EQ(
        result.deepReport.Text(),
        "2 written, 2 skipped (not ep_only = false), 1 dropped (no name: 1), 1 renamed ('[', ']' or '=' replaced: 1)");
    // 4D 5A are the first two bytes of the plain head, and so short a pattern is enough for a
    // match; E8 occurs nowhere in it.
    EXPECT_EQ(
        Import(Entry("Stub", "4D 5A", "false") + Entry("Kept", "E8", "false")).deepReport.Text(),
        "1 written, 0 skipped (not ep_only = false), 1 dropped (matches the DOS stub of plain images: 1), 0 renamed");
}

}  // namespace
