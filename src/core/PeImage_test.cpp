/*
 * Runs whole analyses over small images built in memory and checks what reaches the display, the
 * caller's header record and the scan callback. TinyPe turns a few header values, sections and
 * byte patches into a file, a local helper analyses it, and the recording display keeps the
 * fields, rows and their order for the assertions. The cases go from a typical image through the
 * entry point rules to files that are cut, not executable or full of extreme offsets. One case
 * runs a second analysis from inside the first on the same header record. The last tests check the
 * subsystem names and the detail values in both header layouts.
 */
#include "core/PeImage.h"

#include <gtest/gtest.h>

#include "core/testing/RecordingDisplay.h"
#include "core/testing/TinyPe.h"

namespace {

using core::ResultField;
using core::testing::kData;
using core::testing::kText;
using core::testing::RecordingDisplay;
using core::testing::TinyPe;
using core::testing::TinySection;

// Everything one run leaves behind. scannedAt stays empty unless the scan callback was called, so
// a test can tell "scanned at 0" from "not scanned".
struct Outcome {
    bool analysed = false;
    RecordingDisplay display;
    core::NtHeaders32 headers;
    std::optional<std::uint32_t> scannedAt;
};

// Analyses without a pump and with a callback that notes the offset it was given and returns a
// fixed text, which the tests then look for in the Information field.
Outcome Analyze(const std::vector<std::uint8_t>& file) {
    Outcome run;
    run.analysed = core::Analyze(core::ByteView(file), run.headers, run.display, nullptr, [&](std::uint32_t offset) {
        run.scannedAt = offset;
        return std::string("scanned");
    });
    return run;
}

TEST(Analyze, TypicalImageShowsEveryValue) {
    auto pe = TinyPe{.entryPoint = 0x1010, .linkerMajor = 2, .linkerMinor = 25, .sections = {kText, kData}};
    // Entry point 0x1010 lies 0x10 into .text, which starts at 0x1000 in memory and at 0x400 in
    // the file, so these bytes land at 0x410, where the first bytes are read.
    pe.patches.push_back({0x410, {0x60, 0xBE, 0x00, 0x70}});
    const auto run = Analyze(pe.Build());

    ASSERT_TRUE(run.analysed);
    const auto& f = run.display.fields;
    EXPECT_EQ(f.at(ResultField::Subsystem), "Win32 GUI");
    EXPECT_EQ(f.at(ResultField::Entrypoint), "00001010");
    EXPECT_EQ(f.at(ResultField::LinkerInfo), "2.25");
    EXPECT_EQ(f.at(ResultField::EpSection), ".text");
    EXPECT_EQ(f.at(ResultField::FileOffset), "00000410");
    EXPECT_EQ(f.at(ResultField::FirstBytes), "60BE0070");
    EXPECT_EQ(f.at(ResultField::Information), "scanned");
    EXPECT_EQ(run.scannedAt, 0x410u);
    EXPECT_EQ(run.display.sectionCount, "Number of sections: 2");
    // Stops the test on a wrong count, since the next check indexes the second row.
    ASSERT_EQ(run.display.rows.size(), 2u);
    EXPECT_EQ(run.display.rows[1],
              (core::SectionRow{".data", "00002000", "00000100", "00000600", "00000200", "C0000040"}));
    EXPECT_EQ(run.headers.AddressOfEntryPoint(), 0x1010u);
    // Information comes last: it may take long, and everything else is on screen by then.
    ASSERT_FALSE(run.display.order.empty());
    EXPECT_EQ(run.display.order.back(), ResultField::Information);
}

TEST(Analyze, EntryPointSectionRules) {
    // Expected texts for one entry point. The offset is entryPoint - virtualAddress + raw pointer:
    // 0x1200 in .text gives 0x200 + 0x400 = 0x600. The section initialisers give name, virtual
    // address, virtual size, raw pointer and raw size. In the wrap case 0xFFFFFF00 + 0x200 ends at
    // 0x100, and 0x10 is below the start, so the section does not hold it.
    struct Case {
        const char* what;
        std::uint32_t entryPoint;
        std::vector<TinySection> sections;
        const char* section;
        const char* offset;
    } cases[] = {
        {"end of section is inside", 0x1200, {kText, kData}, ".text", "00000600"},
        {"one past the end is not", 0x1201, {kText, kData}, "", "00000000"},
        {"later overlapping section wins", 0x1010, {kText, {"over", 0x1000, 0x100, 0x800, 0x200}}, "over", "00000810"},
        {"entry point in the headers", 0x10, {kText}, "", "00000000"},
        {"entry point 0x80000000 or more lies nowhere",
         0x80000010,
         {{"high", 0x80000000, 0x100, 0x400, 0x200}},
         "",
         "00000000"},
        {"section end wraps modulo 2^32", 0x10, {{"wrap", 0xFFFFFF00, 0x200, 0x400, 0x200}}, "", "00000000"},
        {"all eight name characters", 0x2000, {{"12345678", 0x2000, 0x10, 0x400, 0x200}}, "12345678", "00000400"},
        {"file offset wraps", 0x1000, {{"neg", 0x1000, 0x10, 0xFFFFFFF0, 0}}, "neg", "FFFFFFF0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = Analyze(TinyPe{.entryPoint = c.entryPoint, .sections = c.sections}.Build());
        // at() needs the field to be present, so an expected "" means that an empty text was
        // shown, not that the field was skipped.
        EXPECT_EQ(run.display.fields.at(ResultField::EpSection), c.section);
        EXPECT_EQ(run.display.fields.at(ResultField::FileOffset), c.offset);
    }
}

TEST(Analyze, NoSectionHoldsEntryPointScansTheFileStart) {
    const auto run = Analyze(TinyPe{.entryPoint = 0x10, .sections = {kText}}.Build());
    // With no section to map through, the offset falls back to 0 and the bytes shown are the
    // file's own "MZ".
    EXPECT_EQ(run.display.fields.at(ResultField::FirstBytes), "4D5A0000");
    EXPECT_EQ(run.scannedAt, 0u);
}

TEST(Analyze, NoSections) {
    const auto run = Analyze(TinyPe{}.Build());
    // A count of zero is still shown for a PE image; without a PE signature the count is not set
    // at all.
    EXPECT_EQ(run.display.sectionCount, "Number of sections: 0");
    EXPECT_TRUE(run.display.rows.empty());
    EXPECT_EQ(run.display.fields.at(ResultField::EpSection), "");
}

TEST(Analyze, SectionTableFollowsTheDeclaredOptionalHeader) {
    // A 64-bit optional header is 240 bytes: the table does not start at e_lfanew + 248.
    auto pe = TinyPe{.entryPoint = 0x1000, .magic = 0x20B, .sizeOfOptionalHeader = 240, .sections = {kText}};
    // Signature (4), file header (20) and optional header (240) make 264 bytes, so the table
    // starts at 0x80 + 264 = 0x188. Reading at + 248 would begin 16 bytes early and garble the
    // name.
    const auto run = Analyze(pe.Build());
    ASSERT_EQ(run.display.rows.size(), 1u);
    EXPECT_EQ(run.display.rows[0][0], ".text");
    EXPECT_EQ(run.display.fields.at(ResultField::FileOffset), "00000400");
}

TEST(Analyze, FirstBytesPastTheEndOfTheFileAreZero) {
    // Built once only to learn the file's size. The second build points the section at the last
    // two bytes, so a four-byte read there gets AA BB and then runs past the end.
    auto file = TinyPe{.entryPoint = 0x1000, .sections = {{".text", 0x1000, 0x10, 0, 0}}}.Build();
    const auto start = file.size() - 2;
    auto pe = TinyPe{.entryPoint = 0x1000, .sections = {{".text", 0x1000, 0x10, static_cast<std::uint32_t>(start), 0}}};
    pe.patches.push_back({static_cast<std::uint32_t>(start), {0xAA, 0xBB}});
    const auto run = Analyze(pe.Build());
    EXPECT_EQ(run.display.fields.at(ResultField::FirstBytes), "AABB0000");
}

TEST(Analyze, MzWithoutPeSignatureKeepsEarlierHeaderValues) {
    std::vector<std::uint8_t> dos(0x200, 0x11);
    dos[0] = 'M';
    dos[1] = 'Z';
    dos[60] = 0x40;
    // The fill value must go from the upper bytes of e_lfanew, or it would read 0x11111140 instead
    // of 0x40 and point far outside the file.
    dos[61] = dos[62] = dos[63] = 0;
    const auto run = Analyze(dos);
    ASSERT_TRUE(run.analysed);
    // The fields taken from the PE headers are not written at all, so a display keeps what it
    // showed before, while the entry point fields below are still set.
    EXPECT_EQ(run.display.fields.count(ResultField::Entrypoint), 0u);
    EXPECT_EQ(run.display.fields.count(ResultField::Subsystem), 0u);
    EXPECT_FALSE(run.display.sectionCount.has_value());
    EXPECT_EQ(run.display.fields.at(ResultField::EpSection), "");
    EXPECT_EQ(run.display.fields.at(ResultField::FileOffset), "00000000");
    EXPECT_EQ(run.display.fields.at(ResultField::FirstBytes), "4D5A1111");
    EXPECT_EQ(run.scannedAt, 0u);
    EXPECT_EQ(run.headers.Signature(), 0x11111111u);  // the record still takes the bytes at e_lfanew
}

TEST(Analyze, NotMzChangesNothing) {
    const std::vector<std::uint8_t> cases[] = {{}, {'M'}, {'Z', 'M', 0, 0}, std::vector<std::uint8_t>(300, 0)};
    for (const auto& file : cases) {
        Outcome run;
        // A marker value, so that a write to the caller's record shows up; a fresh record is all
        // zeros and would hide a zeroing.
        run.headers.bytes.fill(0x77);
        run.analysed = core::Analyze(core::ByteView(file), run.headers, run.display, nullptr,
                                     [](std::uint32_t) { return std::string(); });
        EXPECT_FALSE(run.analysed);
        EXPECT_TRUE(run.display.order.empty());
        EXPECT_EQ(run.headers.bytes[0], 0x77);
    }
}

TEST(Analyze, EveryTruncationStaysInsideTheFile) {
    const auto full = TinyPe{.entryPoint = 0x1000, .sections = {kText, kData}}.Build();
    // Two section headers of 40 bytes each. The next check makes sure that the file ends right
    // there, so each cut falls in the headers or the table.
    const auto tableEnd = TinyPe{.sections = {kText, kData}}.SectionTableOffset() + 80;
    ASSERT_EQ(full.size(), tableEnd);
    for (std::size_t n = 0; n <= full.size(); ++n) {
        std::vector<std::uint8_t> cut(full.begin(),
                                      full.begin() + static_cast<std::ptrdiff_t>(n));  // exact size for ASan
        const auto run = Analyze(cut);
        // Section headers that fit completely: 79 bytes of table give 1, 80 give 2. The comparison
        // comes first because the unsigned subtraction would wrap for shorter files.
        const std::size_t whole = n < tableEnd - 80 ? 0 : (n - (tableEnd - 80)) / 40;
        // Missing bytes read as zero, so the signature can already match when the file ends before
        // the section count, which takes bytes 6 and 7 of the NT headers.
        if (run.headers.IsPe() && n >= 0x80 + 8) {  // the section count is inside
            EXPECT_EQ(run.display.sectionCount, "Number of sections: 2") << n;
            EXPECT_EQ(run.display.rows.size(), std::min<std::size_t>(2, whole)) << n;
        }
        EXPECT_EQ(run.analysed, n >= 2) << n;
    }
}

TEST(Analyze, HostileOffsetsStayInsideTheFile) {
    // Offsets at which adding a field's position overflows 32 bits or a signed conversion turns
    // negative. The file still counts as analysed because it starts with "MZ"; the header bytes
    // read as zero, so no PE signature is found.
    const std::uint32_t lfanews[] = {0xFFFFFFFF, 0xFFFFFFFC, 0x7FFFFFFF, 0x80000000};
    for (const auto lfanew : lfanews) {
        auto file = TinyPe{}.Build();
        core::testing::Put32(file, 60, lfanew);
        const auto run = Analyze(file);
        EXPECT_TRUE(run.analysed);
        EXPECT_FALSE(run.headers.IsPe());
    }
    // Huge section counts and raw pointers near 2^32.
    auto pe = TinyPe{.entryPoint = 0x1000,
                     .numberOfSections = 0xFFFF,
                     .sections = {{".text", 0x1000, 0x10, 0xFFFFFFFE, 0}},
                     .minimumSize = 0x400};
    const auto run = Analyze(pe.Build());
    EXPECT_EQ(run.display.sectionCount, "Number of sections: 65535");
    // The entry point maps to 0xFFFFFFFE. If the four-byte read wrapped at 2^32, its last two
    // bytes would come from the start of the file and show "4D5A".
    EXPECT_EQ(run.display.fields.at(ResultField::FirstBytes), "00000000");
}

TEST(Analyze, NestedAnalysisDoesNotDisturbTheOuterOne) {
    const auto outerFile = TinyPe{.entryPoint = 0x1000, .subsystem = 3, .sections = {kText}}.Build();
    const auto innerFile = TinyPe{.entryPoint = 0x2000, .subsystem = 2, .sections = {kText, kData}}.Build();
    core::NtHeaders32 shared;
    RecordingDisplay inner;
    RecordingDisplay outer;
    bool nested = false;
    const core::Pump pump = [&] {
        // Later pumps of the outer analysis do nothing, so the second analysis runs just once.
        if (nested) return;
        nested = true;  // the first pump of the outer analysis runs a whole second one
        core::Analyze(core::ByteView(innerFile), shared, inner, nullptr,
                      [](std::uint32_t) { return std::string("in"); });
    };
    core::Analyze(core::ByteView(outerFile), shared, outer, pump, [](std::uint32_t) { return std::string("out"); });
    EXPECT_EQ(shared.AddressOfEntryPoint(), 0x2000u);  // the nested one wrote last
    // The outer run must show its own values although the shared record now holds the inner
    // file's, so it cannot go back to that record after pumping.
    EXPECT_EQ(outer.fields.at(ResultField::Subsystem), "Win32 Console");
    EXPECT_EQ(outer.fields.at(ResultField::Entrypoint), "00001000");
    ASSERT_EQ(outer.rows.size(), 1u);
    EXPECT_EQ(outer.fields.at(ResultField::EpSection), ".text");
}

TEST(Analyze, SubsystemNames) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {1, "Native"},        {2, "Win32 GUI"}, {3, "Win32 Console"}, {5, "OS/2 Console"},
        {7, "POSIX Console"}, {9, "Unknown"},   {0, "Unknown"},       {0xFFFF, "Unknown"}};
    // Codes without a name, including both ends of the 16-bit range, must give "Unknown".
    for (const auto& [code, name] : cases) EXPECT_EQ(core::SubsystemName(code), name) << code;
}

TEST(DetailValues, ThirtyTwoAndSixtyFourBitLayouts) {
    auto pe32 = TinyPe{}.Build();
    core::testing::Put32(pe32, 0x80 + 52, 0x00400000);           // ImageBase
    core::testing::Put32(pe32, 0x80 + 48, 0x00003000);           // BaseOfData
    // In the 32-bit layout the data directories start 120 bytes into the NT headers, at 8 bytes a
    // slot; TLS is slot 9.
    core::testing::Put32(pe32, 0x80 + 120 + 9 * 8, 0x00005000);  // TLS RVA
    core::NtHeaders32 h32 = core::ReadNtHeaders(core::ByteView(pe32), 0x80);
    int pumps = 0;
    const auto v32 = core::DetailValues(h32, [&] { ++pumps; });
    ASSERT_EQ(v32.size(), core::kDetailCount);
    EXPECT_EQ(pumps, 26);
    EXPECT_EQ(v32[1].label, "ImageBase");
    EXPECT_EQ(v32[1].text, "00400000");
    EXPECT_EQ(v32[4].text, "00003000");
    EXPECT_EQ(v32[7].text, "0000010B");
    EXPECT_EQ(v32[19].label, "TLSTable.RVA");
    EXPECT_EQ(v32[19].text, "00005000");
    EXPECT_EQ(v32[25].label, "Debug.SIZE");

    auto pe64 = TinyPe{.magic = 0x20B, .sizeOfOptionalHeader = 240}.Build();
    // The 64-bit ImageBase takes the eight bytes that hold BaseOfData and ImageBase in the 32-bit
    // layout. That is why value 1 has sixteen digits below and value 4, BaseOfData, is empty.
    core::testing::Put32(pe64, 0x80 + 48, 0x40000000);     // ImageBase, low half
    core::testing::Put32(pe64, 0x80 + 52, 0x00000001);     // ImageBase, high half
    core::testing::Put32(pe64, 0x80 + 132, 16);            // NumberOfRvaAndSizes
    // The directories start at 136 here, 16 bytes later than in the 32-bit layout. Import is slot
    // 1 and its size follows the four-byte address: 136 + 8 + 4 = 148.
    core::testing::Put32(pe64, 0x80 + 136 + 8 + 4, 0x28);  // import size
    const auto v64 = core::DetailValues(core::ReadNtHeaders(core::ByteView(pe64), 0x80), nullptr);
    EXPECT_EQ(v64[1].text, "0000000140000000");
    EXPECT_EQ(v64[4].text, "");
    EXPECT_EQ(v64[15].text, "00000010");
    EXPECT_EQ(v64[22].label, "ImportTable.SIZE");
    EXPECT_EQ(v64[22].text, "00000028");
}

}  // namespace
