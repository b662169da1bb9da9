#include "PeidImport.h"

#include <gtest/gtest.h>

namespace {

cli::PeidImportResult Import(const std::string& database) {
    return cli::ImportPeid({reinterpret_cast<const std::uint8_t*>(database.data()), database.size()});
}

std::string Entry(const std::string& name, const std::string& signature, const char* epOnly = "true") {
    return "[" + name + "]\nsignature = " + signature + "\nep_only = " + epOnly + "\n\n";
}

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
        {"keys in any case and spacing, CR LF", "[Spaced]\r\n  SIGNATURE=E8 00\r\nEP_ONLY   =   True\r\n", "[Spaced=E800]\n"},
        {"database order kept", Entry("B", "01") + Entry("A", "02"), "[B=01]\n[A=02]\n"},
        {"comments and a header ignored", "; 2 signatures\n;[not an entry]\n" + Entry("Kept", "CC"), "[Kept=CC]\n"},
        {"brackets in the name", Entry("PseudoSigner [ACProtect 1.09] --> X", "60"),
         "[PseudoSigner (ACProtect 1.09) --> X=60]\n"},
        {"equals sign in the name", Entry("a=b", "60"), "[a-b=60]\n"},
        {"control characters in the name", Entry("tab\there\x1A", "60"), "[tab here =60]\n"},
        {"UTF-8 within Latin-1 re-encoded", Entry("B\xC3\xA9rczi", "60"), "[B\xE9rczi=60]\n"},
        {"UTF-8 beyond Latin-1 becomes '?'", Entry("\xE6\x9C\x88 v1", "60"), "[? v1=60]\n"},
        {"8-bit name that is not UTF-8 kept", Entry("caf\xE9", "60"), "[caf\xE9=60]\n"},
        {"C1 controls of 8-bit text replaced", Entry("a\x85z", "60"), "[a z=60]\n"},
        {"bad pattern dropped", Entry("Bad", "60 XX") + Entry("Odd", "60 E") + Entry("Empty", ""), ""},
        {"no name dropped", Entry("", "60"), ""},
        {"no signature dropped", "[Nothing]\nep_only = true\n", ""},
        {"line of exactly 1000 characters kept", Entry("N", std::string(996, 'A')), "[N=" + std::string(996, 'A') + "]\n"},
        {"line of 1001 characters dropped", Entry("NN", std::string(996, 'A')), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Import(c.database).lines, c.lines);
    }
}

TEST(PeidImport, ReportCountsEveryEntryByReason) {
    const auto result = Import(Entry("Good", "60") + Entry("Off", "61", "false") + Entry("[x]", "62") +
                               Entry("y=\x01", "63") + Entry("Bad", "6G") + Entry("Long", std::string(1000, '0')) +
                               Entry("\xE6\x9C\x88\xC3\xA9", "64"));
    const auto& report = result.report;
    EXPECT_EQ(report.written, 4u);
    EXPECT_EQ(report.skipped, 1u);
    EXPECT_EQ(report.DroppedCount(), 2u);
    EXPECT_EQ(report.RenamedCount(), 3u);
    EXPECT_EQ(report.Text(),
              "4 written, 1 skipped (not ep_only = true), 2 dropped (longer than 1000 characters: 1, pattern not hex: 1), "
              "3 renamed ('[', ']' or '=' replaced: 2, UTF-8 re-encoded as 8-bit text: 1, "
              "characters beyond 8-bit text replaced by '?': 1, control characters replaced: 1)");
}

}  // namespace
