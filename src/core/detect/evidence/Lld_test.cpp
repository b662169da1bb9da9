/*
 * Tests LLD's DOS program at two levels. The first test calls HasLldDosProgram on header bytes
 * alone; the second builds whole images with LinkedImage, runs them through DetectOrigin by way of
 * Linkers, and checks that the program names a linker only together with a fitting linker version.
 * Both start from the same kLldHeaders and spoil it in the same place, 0x75.
 */
#include "core/detect/evidence/Lld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/detect/Detections.h"
#include "core/detect/Maker.h"
#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::testing::kLldHeaders;
using core::testing::kMsvcHeaders;

TEST(LldDosProgram, TheProgramByteForByteWithTheNtHeadersAfterIt) {
    auto withCarriageReturns = kLldHeaders;  // Microsoft's and GNU ld's end of the message
    withCarriageReturns[0x75] = '\r';
    auto otherByte = kLldHeaders;
    // Flipping bit 0x20 changes only the case of a letter, the smallest change that a byte for
    // byte comparison must still notice.
    otherByte[0x50] ^= 0x20;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> page;
        std::uint32_t ntHeadersOffset;
        bool found;
    };
    // The second row keeps the right bytes and changes only the offset, so it fails on the offset
    // alone. The cut page lacks just the last byte of the program.
    const Case cases[] = {
        {"lld-link's headers", kLldHeaders, 0x78, true},
        {"the NT headers further on (GNU ld's 0x80)", kLldHeaders, 0x80, false},
        {"Microsoft's linker's program and Rich header", kMsvcHeaders, 0xE0, false},
        {"a carriage return in the message", withCarriageReturns, 0x78, false},
        {"a letter changed", otherByte, 0x78, false},
        {"the page cut inside the program", std::vector<std::uint8_t>(kLldHeaders.begin(), kLldHeaders.end() - 1), 0x78,
         false},
        {"an empty page", {}, 0x78, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(core::HasLldDosProgram(ByteView(c.page), c.ntHeadersOffset), c.found);
    }
}

// An image with lld-link's DOS program (or, with `ourProgram` false, one whose message ends as
// Microsoft's does), linked as version `major`.`minor`, with or without a .buildid section.
std::vector<std::uint8_t> LinkedImage(bool ourProgram, int major, int minor, bool buildId = false) {
    core::testing::TinyPe pe{.lfanew = 0x78,
                             .linkerMajor = static_cast<std::uint8_t>(major),
                             .linkerMinor = static_cast<std::uint8_t>(minor),
                             .sections = {core::testing::kText, core::testing::kData}};
    if (buildId) pe.sections.push_back({".buildid", 0x3000, 0x35, 0x800, 0x200, 0x40000040});
    auto headers = kLldHeaders;
    if (!ourProgram) headers[0x75] = '\r';
    // The patch starts at offset 0 and so covers the DOS header too, e_lfanew at 0x3C included;
    // the 0x78 given to TinyPe above has to agree with it.
    pe.patches.push_back({0, headers});
    return pe.Build();
}

struct Linker {
    std::string name;
    std::vector<std::string> evidence;
};
// Keeps the linkers alone, so that other kinds of detection in the same image do not disturb the
// comparison.
std::vector<Linker> Linkers(const std::vector<std::uint8_t>& file) {
    const core::MemorySource source{ByteView(file)};
    const auto image = core::ReadPeImage(source);
    std::vector<Linker> linkers;
    // An image that cannot be read gives a made-up name, not an empty list; otherwise the rows
    // that expect no linker would pass on a broken fixture.
    if (!image) return {{"not read", {}}};
    for (const auto& d : core::DetectOrigin(source, *image, std::nullopt))
        if (d.kind == core::DetectionKind::Linker) linkers.push_back({d.name, d.evidence});
    return linkers;
}

TEST(LldDosProgram, NamesTheLinkerOfAnImageWithoutOtherMarks) {
    const auto program = "LLD's DOS program at 0x40, the NT headers right after it at 0x78";
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::vector<std::string> linkers;
        std::vector<std::string> evidence;  // of the first
    };
    // The program's sentence moves between the rows: without .buildid it completes the version's
    // sentence, with .buildid the section does that and the program becomes a second entry.
    // Versions 14.29 and 2.40 yield no linker although the program is there, and 14.0 yields none
    // without it.
    const Case cases[] = {
        {"lld-link's program and version",
         LinkedImage(true, 14, 0),
         {"LLVM LLD"},
         {std::string("linker version 14.0 without a Rich header, and ") + program}},
        {"and a .buildid section",
         LinkedImage(true, 14, 0, true),
         {"LLVM LLD"},
         {"linker version 14.0 without a Rich header, and a .buildid section", program}},
        {"the program without LLD's version", LinkedImage(true, 14, 29), {}, {}},
        {"the program with GNU ld's version", LinkedImage(true, 2, 40), {}, {}},
        {"LLD's version, another program", LinkedImage(false, 14, 0), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto linkers = Linkers(c.file);
        std::vector<std::string> names;
        for (const auto& l : linkers) names.push_back(l.name);
        EXPECT_EQ(names, c.linkers);
        // The names are compared with EXPECT, which goes on after a failure, so front() needs its
        // own guard against an empty list.
        if (!linkers.empty()) {
            EXPECT_EQ(linkers.front().evidence, c.evidence);
        }
    }
}

}  // namespace
