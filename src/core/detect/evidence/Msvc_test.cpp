/*
 * Checks how the entries of a Rich header become named tools with versions. The first two tests
 * read the bytes of a real header through ReadRichHeader and hand the result to MsvcDetections;
 * the others build the entries by hand, each as product id, build and object count, to set up
 * mixes of toolsets. Where results are read by position, they rely on the order in which
 * MsvcDetections adds them: compiler, linker, assembler if there is one, then the Visual Studio
 * release.
 */
#include "core/detect/evidence/Msvc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::DetectionKind;
using core::testing::kMsvcHeaders;

TEST(MsvcDetections, ARealRichHeaderAndABrokenOne) {
    ASSERT_EQ(kMsvcHeaders.size(), 0xE0u);
    const auto rich = core::ReadRichHeader(ByteView(kMsvcHeaders));
    ASSERT_TRUE(rich);
    EXPECT_TRUE(rich->checksumValid);
    ASSERT_EQ(rich->entries.size(), 7u);
    EXPECT_EQ(rich->entries[0].productId, 123);
    EXPECT_EQ(rich->entries[0].build, 50727);
    EXPECT_EQ(rich->entries[6].productId, 0x91);  // the linker of 2008
    EXPECT_EQ(rich->entries[6].build, 21022);

    // The checksum is taken over the DOS stub too, so flipping one bit there makes it fail while
    // the seven entries still decode.
    auto changed = kMsvcHeaders;
    changed[0x50] ^= 1;  // one byte of the DOS stub's text
    const auto broken = core::ReadRichHeader(ByteView(changed));
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->checksumValid);
    EXPECT_EQ(broken->entries.size(), 7u);
    // The tools are still named, and the evidence says the header was changed.
    const auto named = core::MsvcDetections(*broken);
    ASSERT_FALSE(named.empty());
    // The checksum note ends the evidence of the compiler, which comes first in the list.
    EXPECT_NE(named.front().evidence.front().find("checksum does not match"), std::string::npos);
}

TEST(MsvcDetections, NamesTheToolsAndTheRelease) {
    const auto rich = core::ReadRichHeader(ByteView(kMsvcHeaders));
    ASSERT_TRUE(rich);
    const auto found = core::MsvcDetections(*rich);
    struct Case {
        DetectionKind kind;
        const char* name;
        const char* version;
    };
    // The compiler's major is the generation divided by 100 plus 6 before 2015, so 900 gives 15,
    // while the linker keeps 9. The minor is padded to two digits, hence "00".
    const Case cases[] = {
        {DetectionKind::Compiler, "Microsoft Visual C/C++", "15.00.21022"},
        {DetectionKind::Linker, "Microsoft Linker", "9.00.21022"},
        {DetectionKind::Tool, "Visual Studio", "2008"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Looked up by name, so that a further detection in the list would not break the cases.
        const auto it =
            std::find_if(found.begin(), found.end(), [&](const core::Detection& d) { return d.name == c.name; });
        ASSERT_NE(it, found.end());
        EXPECT_EQ(it->kind, c.kind);
        EXPECT_EQ(it->version, c.version);
        EXPECT_FALSE(it->evidence.empty());
    }
    // 2015 and later share product ids: the build tells the release and the toolset's minor.
    core::RichHeader vs2019;
    // 0x0102 is the linker's entry and 0x0105 a compiler's. No linker version is passed, so the
    // minor 22 comes from the release that build 27905 falls in; the majors are 1400 / 100 + 5 =
    // 19 for the compiler and 14 for the linker.
    vs2019.entries = {{0x0105, 27905, 12}, {0x0102, 27905, 1}};
    vs2019.checksumValid = true;
    const auto modern = core::MsvcDetections(vs2019);
    ASSERT_EQ(modern.size(), 3u);
    EXPECT_EQ(modern[0].version, "19.22.27905");
    EXPECT_EQ(modern[1].version, "14.22.27905");
    EXPECT_EQ(modern[2].version, "2019 v16.2");
}

TEST(MsvcDetections, TheCompilerIsTheLinkersToolsetNotTheHighestBuild) {
    // Objects of older toolsets come in with static libraries; their builds may count higher.
    struct Case {
        const char* what;
        std::vector<core::RichEntry> entries;
        const char* compiler;
    };
    // Compilers are ranked by whether they share the linker's generation, then by generation,
    // build and count. In the first case 21022 wins over 50727 because only it is of the linker's
    // generation. In the second, 24215 with 8 objects wins over 24123 with 29, as the build is
    // compared before the count. In the last, no compiler matches the linker, so the generation
    // decides.
    const Case cases[] = {
        {"2008 linker, 2005 objects (50727) beside 2008's (21022)",
         {{0x007B, 50727, 15}, {0x006D, 50727, 3}, {0x0083, 21022, 141}, {0x0091, 21022, 1}},
         "15.00.21022"},
        {"2015 linker, 2012 objects (65501) beside 2015's (24215)",
         {{0x00CE, 65501, 2}, {0x00CB, 65501, 15}, {0x0104, 24123, 29}, {0x0108, 24215, 8}, {0x0102, 24215, 1}},
         "19.00.24215"},
        {"no linker entry: the newest toolset", {{0x006D, 50727, 3}, {0x0083, 21022, 5}}, "15.00.21022"},
        {"2010 linker, only 2008 objects compiled", {{0x0083, 30729, 2}, {0x009D, 30319, 1}}, "15.00.30729"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core::RichHeader rich;
        rich.entries = c.entries;
        rich.checksumValid = true;
        const auto found = core::MsvcDetections(rich);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.front().kind, DetectionKind::Compiler);
        EXPECT_EQ(found.front().version, c.compiler);
    }
}

TEST(MsvcDetections, TheReleaseFromTheHeadersLinkerVersionAndTheBuildTogether) {
    struct Case {
        const char* what;
        core::LinkerVersion header;
        std::uint16_t build;
        const char* linker;
        const char* release;
    };
    // The header's minor counts only for major 14 and minor 10 or higher: build 36260 reads 14.51
    // with such a header and 14.50 without one, while {14, 0} and {2, 30} fall back to the build.
    // Build 30625 still gets v17.0, since the first release with the header's minor is taken even
    // when the build is below its first one.
    const Case cases[] = {
        {"2026: a toolset newer than 2022's last build", {14, 51}, 36260, "14.51.36260", "2026"},
        {"a 2022 preview toolset, built before 17.0", {14, 30}, 30625, "14.30.30625", "2022 v17.0"},
        {"two updates of one toolset: the build decides", {14, 28}, 29913, "14.28.29913", "2019 v16.9"},
        {"the header's minor over the build's", {14, 12}, 25547, "14.12.25547", "2017 v15.5"},
        {"2015's 14.00: the build alone", {14, 0}, 24215, "14.00.24215", "2015 Update 3"},
        {"no header given: the build alone", {}, 36260, "14.50.36260", "2026"},
        {"a header of another linker", {2, 30}, 30133, "14.29.30133", "2019 v16.11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core::RichHeader rich;
        // Both entries carry the same build, because the header's minor is applied only to tools
        // whose build equals the linker's.
        rich.entries = {{0x0105, c.build, 12}, {0x0102, c.build, 1}};
        rich.checksumValid = true;
        const auto found = core::MsvcDetections(rich, c.header);
        // With no assembler entry the release stands at index 2.
        ASSERT_EQ(found.size(), 3u);
        EXPECT_EQ(found[1].version, c.linker);
        EXPECT_EQ(found[2].version, c.release);
    }
}

}  // namespace
