#include "core/signatures/Signatures.h"

#include <gtest/gtest.h>

#include "core/testing/SignatureCases.h"

namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The scan of a file read once and the match against signatures parsed once, from the file's
// bytes or from its text taken over, must agree, in result and in pumps.
std::string Scan(std::string_view signsFile, const std::vector<std::uint8_t>& atEntry, int* pumps = nullptr) {
    int parsedPumps = 0, ownedPumps = 0;
    int scannedPumps = 0;
    const auto parsed =
        core::MatchSignatures(core::ParseSignatures(Bytes(signsFile)), core::ByteView(atEntry), [&] { ++parsedPumps; });
    const auto owned = core::MatchSignatures(core::ParseSignatures(std::string(signsFile)), core::ByteView(atEntry),
                                             [&] { ++ownedPumps; });
    const auto scanned = core::ScanSignatureFile(Bytes(signsFile), core::ByteView(atEntry), [&] { ++scannedPumps; });
    EXPECT_EQ(parsed, scanned);
    EXPECT_EQ(owned, scanned);
    EXPECT_EQ(parsedPumps, scannedPumps);
    EXPECT_EQ(ownedPumps, scannedPumps);
    if (pumps) *pumps = scannedPumps;
    return scanned;
}

using core::testing::kSignatureCases;
const auto& kEntry = core::testing::kSignatureEntry;

TEST(Signatures, PatternMatching) {
    for (const auto& c : kSignatureCases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Scan(c.file, kEntry), c.result);
    }
    const core::testing::SignatureCase cases[] = {
        {"[No=61]\n[Yes=60E8]", "Yes"},
        {"[Empty=]", "Empty"},             // an empty pattern matches
        {"[Trailing=60E8] ", "Unknown"},   // ']' joins the pattern
        {"[Bare\n[Later=60]", "Unknown"},  // empty name ends the scan
        {"[With spaces in name=60E8]", "With spaces in name"},
        {"no brackets here\nat all", "Unknown"},
        {"[=60]", "Unknown"},               // matching line with an empty name
        {"  [Indented=60]", "Indented=6"},  // the name is e-2 long, counted from '['
        {"[A=60E8]\r\n[B=61]", "A"},
        {"[A=6\r0]", "A"},            // a lone CR is dropped
        {"\x1A[A=60]", "Unknown"},    // Ctrl-Z at line start ends the file
        {"[A=61\x1A]\n[B=60]", "A"},  // Ctrl-Z ends the line's text: no ']'
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Scan(c.file, kEntry), c.result);
    }
}

TEST(Signatures, ZeroByteInsideALineEndsItsText) {
    constexpr char kFile[] = "[A=60\0E9]\n[B=60E8]";
    const std::string file(kFile, sizeof kFile - 1);
    EXPECT_EQ(Scan(file, kEntry), "A");
}

TEST(Signatures, OnlyTheFirstThousandCharactersOfALineCount) {
    // 998 characters keep the ']' as the 1000th; one more pushes it out, and a line
    // without ']' has empty data, which matches.
    const std::string head = "[Long=60E8";
    const std::string fits = head + std::string(1000 - head.size() - 1, ':') + "]";
    const std::string longer = head + std::string(1000 - head.size(), ':') + "]";
    ASSERT_EQ(fits.size(), 1000u);
    EXPECT_EQ(Scan(fits, kEntry), "Long");
    EXPECT_EQ(Scan("[Bad=61" + fits.substr(7), kEntry), "Unknown");
    EXPECT_EQ(Scan("[Bad=61" + longer.substr(7), kEntry), "Bad");
    // What follows the 1000th character is dropped, up to the end of the line: had "xy" stayed,
    // it would have joined the pattern and "Long" could not match. The next line stands alone.
    EXPECT_EQ(Scan(fits + "xyz\n[Next=60]", kEntry), "Long");
    EXPECT_EQ(Scan("[Bad=61" + fits.substr(7) + "xyz\n[Next=60]", kEntry), "Next");
    EXPECT_EQ(Scan(longer + "\n", {0x61}), "Long");
}

TEST(Signatures, PumpsAsTheScanGoes) {
    struct Case {
        const char* file;
        int pumps;
    } cases[] = {
        {"[Hit=60E8]", 1001 + 4},                     // one rendering, then one per matched digit
        {"[Miss=61]", 1001 + 1 + 1},                  // '6' matched, '1' did not, then the line ends
        {"a\nb\n[Hit=60]", 1 + 1 + 1001 + 2},         // one per skipped line
        {"[Empty=]", 1001},                           // the data is "]": rendered, nothing compared
        {"[NoClose=60", 0},                           // no data at all: nothing rendered
        {"[M1=61]\n[M2=62]\n[M3=63]", 1001 + 3 * 2},  // rendered once for all lines
    };
    for (const auto& c : cases) {
        int pumps = 0;
        Scan(c.file, kEntry, &pumps);
        EXPECT_EQ(pumps, c.pumps) << c.file;
    }
}

}  // namespace
