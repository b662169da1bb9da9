#include "core/headers/PeImage.h"

#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "core/display/AnalysisDisplay.h"
#include "core/testing/RecordingDisplay.h"
#include "core/testing/TinyPe.h"

namespace {

using core::ResultField;
using core::testing::kData;
using core::testing::kText;
using core::testing::RecordingDisplay;
using core::testing::TinyPe;
using core::testing::TinySection;

struct Outcome {
    bool analysed = false;
    RecordingDisplay display;
    core::NtHeaders32 headers;  // the record the details window would show
    std::optional<std::uint32_t> scannedAt;
};

// The file analysed and shown as the windows show it.
Outcome Analyze(const std::vector<std::uint8_t>& file) {
    Outcome run;
    const auto analysis = core::AnalyzeImage(core::ByteView(file), nullptr);
    if (analysis.image) run.headers = analysis.image->ntHeaders;
    run.analysed = core::ShowAnalysis(analysis, run.display, [&](std::uint32_t offset) {
        run.scannedAt = offset;
        return std::string("scanned");
    });
    return run;
}

std::uint32_t EntryPointOf(const core::NtHeaders32& headers) {
    return core::ReadImageHeaders(headers).addressOfEntryPoint;
}

TEST(Analyze, TypicalImageShowsEveryValue) {
    auto pe = TinyPe{.entryPoint = 0x1010, .linkerMajor = 2, .linkerMinor = 25, .sections = {kText, kData}};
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
    ASSERT_EQ(run.display.rows.size(), 2u);
    EXPECT_EQ(run.display.rows[1],
              (core::SectionRow{".data", "00002000", "00000100", "00000600", "00000200", "C0000040"}));
    EXPECT_EQ(EntryPointOf(run.headers), 0x1010u);
    // Information comes last: it may take long, and everything else is on screen by then.
    ASSERT_FALSE(run.display.order.empty());
    EXPECT_EQ(run.display.order.back(), ResultField::Information);
}

TEST(Analyze, EntryPointSectionRules) {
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
        EXPECT_EQ(run.display.fields.at(ResultField::EpSection), c.section);
        EXPECT_EQ(run.display.fields.at(ResultField::FileOffset), c.offset);
    }
}

TEST(Analyze, NoSectionHoldsEntryPointScansTheFileStart) {
    const auto run = Analyze(TinyPe{.entryPoint = 0x10, .sections = {kText}}.Build());
    EXPECT_EQ(run.display.fields.at(ResultField::FirstBytes), "4D5A0000");
    EXPECT_EQ(run.scannedAt, 0u);
}

TEST(Analyze, NoSections) {
    const auto run = Analyze(TinyPe{}.Build());
    EXPECT_EQ(run.display.sectionCount, "Number of sections: 0");
    EXPECT_TRUE(run.display.rows.empty());
    EXPECT_EQ(run.display.fields.at(ResultField::EpSection), "");
}

TEST(Analyze, SectionTableFollowsTheDeclaredOptionalHeader) {
    // A 64-bit optional header is 240 bytes: the table does not start at e_lfanew + 248.
    auto pe = TinyPe{.entryPoint = 0x1000, .magic = 0x20B, .sizeOfOptionalHeader = 240, .sections = {kText}};
    const auto run = Analyze(pe.Build());
    ASSERT_EQ(run.display.rows.size(), 1u);
    EXPECT_EQ(run.display.rows[0][0], ".text");
    EXPECT_EQ(run.display.fields.at(ResultField::FileOffset), "00000400");
}

TEST(Analyze, FirstBytesPastTheEndOfTheFileAreZero) {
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
    dos[61] = dos[62] = dos[63] = 0;
    const auto run = Analyze(dos);
    ASSERT_TRUE(run.analysed);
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
        const auto analysis = core::AnalyzeImage(core::ByteView(file), nullptr);
        EXPECT_FALSE(analysis.image.has_value());
        RecordingDisplay display;
        bool asked = false;
        EXPECT_FALSE(core::ShowAnalysis(analysis, display, [&](std::uint32_t) {
            asked = true;
            return std::string();
        }));
        EXPECT_TRUE(display.order.empty());
        EXPECT_FALSE(display.sectionCount.has_value());
        EXPECT_FALSE(asked);
    }
}

TEST(Analyze, EveryTruncationStaysInsideTheFile) {
    const auto full = TinyPe{.entryPoint = 0x1000, .sections = {kText, kData}}.Build();
    const auto tableEnd = TinyPe{.sections = {kText, kData}}.SectionTableOffset() + 80;
    ASSERT_EQ(full.size(), tableEnd);
    for (std::size_t n = 0; n <= full.size(); ++n) {
        std::vector<std::uint8_t> cut(full.begin(),
                                      full.begin() + static_cast<std::ptrdiff_t>(n));  // exact size for ASan
        const auto run = Analyze(cut);
        const std::size_t whole = n < tableEnd - 80 ? 0 : (n - (tableEnd - 80)) / 40;
        if (run.headers.IsPe() && n >= 0x80 + 8) {  // the section count is inside
            EXPECT_EQ(run.display.sectionCount, "Number of sections: 2") << n;
            EXPECT_EQ(run.display.rows.size(), std::min<std::size_t>(2, whole)) << n;
        }
        EXPECT_EQ(run.analysed, n >= 2) << n;
    }
}

TEST(Analyze, HostileOffsetsStayInsideTheFile) {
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
    EXPECT_EQ(run.display.fields.at(ResultField::FirstBytes), "00000000");
}

// A display that, at its first write, shows a whole second analysis elsewhere, as a reload
// handled while the windows pump would.
class NestingDisplay : public RecordingDisplay {
public:
    explicit NestingDisplay(std::function<void()> nested) : nested_(std::move(nested)) {}
    void SetField(ResultField field, const std::string& text) override {
        if (auto nested = std::exchange(nested_, nullptr)) nested();
        RecordingDisplay::SetField(field, text);
    }

private:
    std::function<void()> nested_;
};

TEST(Analyze, NestedAnalysisDoesNotDisturbTheOuterOne) {
    const auto outerFile = TinyPe{.entryPoint = 0x1000, .subsystem = 3, .sections = {kText}}.Build();
    const auto innerFile = TinyPe{.entryPoint = 0x2000, .subsystem = 2, .sections = {kText, kData}}.Build();
    RecordingDisplay inner;
    NestingDisplay outer([&] {
        core::ShowAnalysis(core::AnalyzeImage(core::ByteView(innerFile), nullptr), inner,
                           [](std::uint32_t) { return std::string("in"); });
    });
    core::ShowAnalysis(core::AnalyzeImage(core::ByteView(outerFile), nullptr), outer,
                       [](std::uint32_t) { return std::string("out"); });
    EXPECT_EQ(inner.fields.at(ResultField::Entrypoint), "00002000");
    EXPECT_EQ(inner.rows.size(), 2u);
    EXPECT_EQ(outer.fields.at(ResultField::Subsystem), "Win32 Console");
    EXPECT_EQ(outer.fields.at(ResultField::Entrypoint), "00001000");
    ASSERT_EQ(outer.rows.size(), 1u);
    EXPECT_EQ(outer.fields.at(ResultField::EpSection), ".text");
    EXPECT_EQ(outer.fields.at(ResultField::Information), "out");
}

TEST(Analyze, SubsystemNames) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {1, "Native"},        {2, "Win32 GUI"}, {3, "Win32 Console"}, {5, "OS/2 Console"},
        {7, "POSIX Console"}, {9, "Unknown"},   {0, "Unknown"},       {0xFFFF, "Unknown"}};
    for (const auto& [code, name] : cases) EXPECT_EQ(core::SubsystemName(code), name) << code;
}

TEST(DetailValues, ThirtyTwoAndSixtyFourBitLayouts) {
    auto pe32 = TinyPe{}.Build();
    core::testing::Put32(pe32, 0x80 + 52, 0x00400000);           // ImageBase
    core::testing::Put32(pe32, 0x80 + 48, 0x00003000);           // BaseOfData
    core::testing::Put32(pe32, 0x80 + 120 + 9 * 8, 0x00005000);  // TLS RVA
    core::NtHeaders32 h32 = core::ReadNtHeaders(core::ByteView(pe32), 0x80);
    const auto v32 = core::DetailValues(h32);
    ASSERT_EQ(v32.size(), core::kDetailCount);
    EXPECT_EQ(v32[1].label, "ImageBase");
    EXPECT_EQ(v32[1].text, "00400000");
    EXPECT_EQ(v32[4].text, "00003000");
    EXPECT_EQ(v32[7].text, "0000010B");
    EXPECT_EQ(v32[19].label, "TLSTable.RVA");
    EXPECT_EQ(v32[19].text, "00005000");
    EXPECT_EQ(v32[25].label, "Debug.SIZE");

    auto pe64 = TinyPe{.magic = 0x20B, .sizeOfOptionalHeader = 240}.Build();
    core::testing::Put32(pe64, 0x80 + 48, 0x40000000);     // ImageBase, low half
    core::testing::Put32(pe64, 0x80 + 52, 0x00000001);     // ImageBase, high half
    core::testing::Put32(pe64, 0x80 + 132, 16);            // NumberOfRvaAndSizes
    core::testing::Put32(pe64, 0x80 + 136 + 8 + 4, 0x28);  // import size
    const auto v64 = core::DetailValues(core::ReadNtHeaders(core::ByteView(pe64), 0x80));
    EXPECT_EQ(v64[1].text, "0000000140000000");
    EXPECT_EQ(v64[4].text, "");
    EXPECT_EQ(v64[15].text, "00000010");
    EXPECT_EQ(v64[22].label, "ImportTable.SIZE");
    EXPECT_EQ(v64[22].text, "00000028");
}

// Each byte holds its own offset: a field read shows where it was read from.
std::vector<std::uint8_t> OffsetBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

std::uint64_t At(std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{static_cast<std::uint8_t>(offset + i)} << (8 * i);
    return value;
}

TEST(ReadImageHeaders, EachFieldWhereItsLayoutPutsIt) {
    const auto bytes = OffsetBytes(core::kNtHeadersSize64);
    const auto h32 = core::ReadImageHeaders(core::ByteView(bytes), false);
    const auto h64 = core::ReadImageHeaders(core::ByteView(bytes), true);
    struct Case {
        const char* field;
        std::uint64_t pe32, pe32Plus;
        std::uint64_t expected32, expected64;
    } cases[] = {
        {"Machine", h32.machine, h64.machine, At(4, 2), At(4, 2)},
        {"SizeOfOptionalHeader", h32.sizeOfOptionalHeader, h64.sizeOfOptionalHeader, At(20, 2), At(20, 2)},
        {"MinorLinkerVersion", h32.minorLinkerVersion, h64.minorLinkerVersion, At(27, 1), At(27, 1)},
        {"AddressOfEntryPoint", h32.addressOfEntryPoint, h64.addressOfEntryPoint, At(40, 4), At(40, 4)},
        {"ImageBase", h32.imageBase, h64.imageBase, At(52, 4), At(48, 8)},
        {"SizeOfImage", h32.sizeOfImage, h64.sizeOfImage, At(80, 4), At(80, 4)},
        {"Subsystem", h32.subsystem, h64.subsystem, At(92, 2), At(92, 2)},
        {"SizeOfStackReserve", h32.sizeOfStackReserve, h64.sizeOfStackReserve, At(96, 4), At(96, 8)},
        {"SizeOfHeapCommit", h32.sizeOfHeapCommit, h64.sizeOfHeapCommit, At(108, 4), At(120, 8)},
        {"LoaderFlags", h32.loaderFlags, h64.loaderFlags, At(112, 4), At(128, 4)},
        {"NumberOfRvaAndSizes", h32.numberOfRvaAndSizes, h64.numberOfRvaAndSizes, At(116, 4), At(132, 4)},
        {"Export address", h32.dataDirectories[0].virtualAddress, h64.dataDirectories[0].virtualAddress, At(120, 4),
         At(136, 4)},
        {"Reserved size", h32.dataDirectories[15].size, h64.dataDirectories[15].size, At(244, 4), At(260, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(c.pe32, c.expected32);
        EXPECT_EQ(c.pe32Plus, c.expected64);
    }
    EXPECT_EQ(h32.baseOfData, At(48, 4));
    EXPECT_FALSE(h64.baseOfData.has_value());

    // The details window's record holds 248 bytes: the 64-bit layout's last slots lie past
    // them and read as zero.
    const auto record = core::ReadImageHeaders(core::ByteView(std::span(bytes).first(core::kNtHeadersSize)), true);
    EXPECT_EQ(record.dataDirectories[13].size, At(244, 4));
    EXPECT_EQ(record.dataDirectories[14].virtualAddress, 0u);
    EXPECT_EQ(record.dataDirectories[15].size, 0u);
}

TEST(PeFormat, NamedCodes) {
    const std::pair<std::uint16_t, const char*> machines[] = {
        {0x14C, "i386"}, {0x8664, "amd64"}, {0xAA64, "arm64"}, {0x1C4, "arm_thumb2"}, {0, ""}, {0x1234, ""}};
    for (const auto& [code, name] : machines) EXPECT_STREQ(core::MachineName(code), name) << code;
    EXPECT_STREQ(core::DataDirectoryName(core::SlotIndex(core::DirectorySlot::Tls)), "tls");
    EXPECT_STREQ(core::DataDirectoryName(core::SlotIndex(core::DirectorySlot::ClrRuntime)), "clr_runtime");
    EXPECT_STREQ(core::DataDirectoryName(core::kDataDirectoryCount), "");
    EXPECT_STREQ(core::SectionFlagName(core::SectionFlag::Execute), "execute");
    EXPECT_TRUE(core::HasFlag(0xE0000020, core::SectionFlag::Write));
    EXPECT_FALSE(core::HasFlag(0x60000020, core::SectionFlag::Write));
    EXPECT_EQ(core::SubsystemName(static_cast<std::uint16_t>(core::Subsystem::WindowsConsole)), "Win32 Console");
}

}  // namespace
