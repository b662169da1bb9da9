#include "core/headers/FileLayout.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "core/testing/TinyPe.h"

namespace {

using core::testing::kData;
using core::testing::kText;
using core::testing::Put32;
using core::testing::TinyPe;
using core::testing::TinySection;

std::vector<std::uint8_t> EveryByteValue(std::size_t times) {
    std::vector<std::uint8_t> bytes(256 * times);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

std::vector<std::uint8_t> Repeated(std::vector<std::uint8_t> pattern, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = pattern[i % pattern.size()];
    return bytes;
}

TEST(ByteHistogram, EntropyOfKnownPatterns) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        double entropy;
    };
    const Case cases[] = {
        {"nothing", {}, 0.0},
        {"all zero", std::vector<std::uint8_t>(4096, 0), 0.0},
        {"one value", std::vector<std::uint8_t>(7, 0xCC), 0.0},
        {"two values equally", Repeated({0x00, 0xFF}, 1000), 1.0},
        {"four values equally", Repeated({1, 2, 3, 4}, 4000), 2.0},
        {"every value once", EveryByteValue(1), 8.0},
        {"every value 100 times", EveryByteValue(100), 8.0},
        // 3/4 of one value, 1/4 of another: -(0.75 log2 0.75 + 0.25 log2 0.25)
        {"three to one", Repeated({7, 7, 7, 9}, 400), 0.8112781244591328},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core::ByteHistogram histogram;
        histogram.Add(c.bytes);
        EXPECT_EQ(histogram.Total(), c.bytes.size());
        EXPECT_NEAR(histogram.Entropy(), c.entropy, 1e-12);
    }
}

TEST(ByteHistogram, PiecesOfAnySizeCountAsTheWhole) {
    auto bytes = EveryByteValue(3);
    bytes.insert(bytes.end(), 77, 0x41);
    core::ByteHistogram whole;
    whole.Add(bytes);
    for (const std::size_t piece : {1u, 3u, 5u, 64u, 1000u}) {
        SCOPED_TRACE(piece);
        core::ByteHistogram pieces;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            pieces.Add(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
        EXPECT_EQ(pieces.Total(), whole.Total());
        EXPECT_DOUBLE_EQ(pieces.Entropy(), whole.Entropy());
    }
}

// The image with its PE headers: the file's own reading of it.
core::PeImage Read(const std::vector<std::uint8_t>& file) {
    auto image = core::ReadPeImage(core::MemorySource(core::ByteView(file)));
    EXPECT_TRUE(image && image->IsPe());
    return image.value_or(core::PeImage{});
}

// .text at 0x400 (0x200 bytes), .data at 0x600 (0x200 bytes): the file ends at 0x800.
TinyPe TwoSections() { return TinyPe{.entryPoint = 0x1010, .sections = {kText, kData}, .minimumSize = 0x800}; }

TEST(MeasureEntropy, EachSectionAndTheWholeFile) {
    auto pe = TwoSections();
    pe.patches.push_back({0x400, EveryByteValue(2)});  // .text: every value twice
    const auto file = pe.Build();
    const auto report = core::MeasureEntropy(core::MemorySource(core::ByteView(file)), Read(file));

    ASSERT_EQ(report.sections.size(), 2u);
    EXPECT_DOUBLE_EQ(report.sections[0].value(), 8.0);
    EXPECT_DOUBLE_EQ(report.sections[1].value(), 0.0);  // zeros
    core::ByteHistogram whole;
    whole.Add(file);
    EXPECT_DOUBLE_EQ(report.file, whole.Entropy());
    EXPECT_TRUE(report.packed);  // .text is executable
    EXPECT_EQ(report.reason, core::PackedReason::HighEntropySection);
    EXPECT_EQ(report.reasonSection, 0u);
}

TEST(MeasureEntropy, ReadsPastAChunkAndCountsOnlyTheRawDataInsideTheFile) {
    // .big runs from 0x400 over several chunks and past the end of the file; .gone lies
    // wholly behind it; .bss has no raw data.
    const TinySection big{".big", 0x1000, 0x40000, 0x400, 0x40000, 0x60000020};
    const TinySection gone{".gone", 0x50000, 0x1000, 0x90000, 0x1000, 0x40000040};
    const TinySection bss{".bss", 0x60000, 0x1000, 0, 0, 0xC0000080};
    auto pe = TinyPe{.entryPoint = 0x1000, .sections = {big, gone, bss}, .minimumSize = 0x400 + 0x30000};
    pe.patches.push_back({0x400, Repeated({0x00, 0xFF}, 0x30000)});
    const auto file = pe.Build();
    const auto report = core::MeasureEntropy(core::MemorySource(core::ByteView(file)), Read(file));

    ASSERT_EQ(report.sections.size(), 3u);
    EXPECT_DOUBLE_EQ(report.sections[0].value(), 1.0);
    EXPECT_FALSE(report.sections[1]);
    EXPECT_FALSE(report.sections[2]);
    EXPECT_FALSE(report.packed);
    EXPECT_EQ(report.reason, core::PackedReason::None);
}

// A table of as many section headers as the header can count, laid out three ways, and one
// with none: each measured section has the figure of its own bytes, sections that share a range
// share it, and past kEntropyRanges distinct ranges the rest have none, however they overlap.
TEST(MeasureEntropy, HugeAndEmptySectionTablesStayBounded) {
    constexpr std::size_t kHeaders = 65535;
    const auto rangeEntropy = [](const std::vector<std::uint8_t>& file, core::FileRange range) {
        core::ByteHistogram histogram;
        histogram.Add(
            std::span(file).subspan(static_cast<std::size_t>(range.offset), static_cast<std::size_t>(range.size)));
        return histogram.Entropy();
    };
    enum class Layout { None, Same, Overlapping, Disjoint };
    for (const auto layout : {Layout::None, Layout::Same, Layout::Overlapping, Layout::Disjoint}) {
        SCOPED_TRACE(static_cast<int>(layout));
        TinyPe pe{.entryPoint = 0x1000};
        const std::size_t headers = layout == Layout::None ? 0 : kHeaders;
        const std::uint32_t tableEnd = static_cast<std::uint32_t>(pe.SectionTableOffset() + 40 * headers);
        const std::uint32_t fileSize = tableEnd + 0x1000;
        pe.minimumSize = fileSize;
        std::vector<std::uint8_t> data(0x1000);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * i >> 3);
        pe.patches.push_back({tableEnd, data});
        for (std::uint32_t k = 0; k < headers; ++k) {
            std::uint32_t pointer = tableEnd, size = 0x1000;
            if (layout == Layout::Overlapping) pointer = (k * 37) % tableEnd, size = fileSize - pointer;
            if (layout == Layout::Disjoint) pointer = tableEnd + k % 0x1000, size = 3;  // 4,096 ranges, each 16 times
            pe.sections.push_back({".s", 0x1000, 0x1000, pointer, size, 0x60000020});
        }
        const auto file = pe.Build();
        const auto image = Read(file);
        ASSERT_EQ(image.sections.size(), headers);
        const auto report = core::MeasureEntropy(core::MemorySource(core::ByteView(file)), image);
        ASSERT_EQ(report.sections.size(), headers);
        core::ByteHistogram whole;
        whole.Add(file);
        EXPECT_DOUBLE_EQ(report.file, whole.Entropy());
        std::size_t checked = 0;
        for (std::size_t k = 0; k < headers; ++k) {
            // Overlapping: every range differs, and only the first kEntropyRanges are measured.
            const bool measured = layout != Layout::Overlapping || k < core::kEntropyRanges;
            ASSERT_EQ(report.sections[k].has_value(), measured) << k;
            if (!measured || k % 251 != 0) continue;  // a sample: each figure costs a pass over its range
            const auto range = core::SectionRawRange(image.sections[k], file.size());
            EXPECT_EQ(*report.sections[k], rangeEntropy(file, range)) << k;
            ++checked;
        }
        EXPECT_EQ(checked, layout == Layout::None ? 0u : layout == Layout::Overlapping ? 17u : 262u);
    }
}

TEST(JudgePacked, Rules) {
    constexpr std::uint32_t kCode = 0x60000020, kWritableCode = 0xE0000020, kReadOnly = 0x40000040,
                            kWritable = 0xC0000040;
    struct Case {
        const char* what;
        std::vector<std::optional<double>> entropy;  // .text, .data
        std::uint32_t textFlags, dataFlags;
        std::uint32_t textRawSize = 0x200;
        bool dataHoldsResources = false;
        core::PackedReason reason = core::PackedReason::None;
        std::optional<std::size_t> section = std::nullopt;
    };
    using R = core::PackedReason;
    const Case cases[] = {
        {"plain", {6.2, 3.0}, kCode, kWritable},
        {"exactly the limit", {7.0, 7.0}, kCode, kWritable},
        {"writable data above the limit", {6.0, 7.01}, kCode, kWritable, 0x200, false, R::HighEntropySection, 1},
        {"code above the limit", {7.5, 1.0}, kCode, kWritable, 0x200, false, R::HighEntropySection, 0},
        {"read-only data above the limit", {6.0, 7.9}, kCode, kReadOnly},
        {"resources above the limit", {6.0, 7.9}, kCode, kWritable, 0x200, true},
        {"entry in a section without raw data",
         {std::nullopt, 1.0},
         kCode,
         kWritable,
         0,
         false,
         R::EntryInEmptySection,
         0},
        {"entry in data", {5.0, 1.0}, kWritable, kWritable, 0x200, false, R::EntryNotExecutable, 0},
        {"entry in writable code", {5.0, 1.0}, kWritableCode, kWritable, 0x200, false, R::EntryInWritableSection, 0},
        {"high entropy named before the entry's flags",
         {5.0, 7.5},
         kWritableCode,
         kWritable,
         0x200,
         false,
         R::HighEntropySection,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto text = kText;
        text.sizeOfRawData = c.textRawSize;
        text.characteristics = c.textFlags;
        auto data = kData;
        data.characteristics = c.dataFlags;
        auto pe = TinyPe{.entryPoint = 0x1010, .sections = {text, data}, .minimumSize = 0x800};
        // The resource directory's slot: 16 bytes behind the import directory in the 32-bit layout.
        if (c.dataHoldsResources) pe.patches.push_back({0x80 + 24 + 96 + 2 * 8, {0x10, 0x20, 0, 0, 0x40, 0, 0, 0}});
        const auto file = pe.Build();
        const auto image = Read(file);
        EXPECT_EQ(core::ResourceSection(image), c.dataHoldsResources ? std::optional<std::size_t>(1) : std::nullopt);
        core::EntropyReport report;
        report.sections = c.entropy;
        core::JudgePacked(image, file.size(), report);
        EXPECT_EQ(report.packed, c.reason != R::None);
        EXPECT_EQ(report.reason, c.reason);
        EXPECT_EQ(report.reasonSection, c.section);
    }
}

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(FindOverlay, OffsetSizeAndArchive) {
    using A = core::ArchiveKind;
    using namespace std::string_view_literals;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> appended;
        A archive;
    };
    const Case cases[] = {
        {"plain bytes", Bytes("just some data"), A::None},
        {"zip", Bytes("PK\x03\x04\x14\x00"sv), A::Zip},
        {"zip, cut short", Bytes("PK\x03"sv), A::None},
        {"7z", Bytes("7z\xBC\xAF\x27\x1C\x00\x04"sv), A::SevenZip},
        {"rar 4", Bytes("Rar!\x1A\x07\x00\xCF"sv), A::Rar4},
        {"rar 5", Bytes("Rar!\x1A\x07\x01\x00"sv), A::Rar5},
        {"cab", Bytes("MSCF\0\0\0\0\x20\x01"sv), A::Cab},
        {"cab without its reserved zeros", Bytes("MSCF\x01\0\0\0"sv), A::None},
        {"nsis first header", Bytes("\x00\x00\x00\x00\xEF\xBE\xAD\xDENullsoftInst\x05\x11"sv), A::Nsis},
        {"nsis signature alone", Bytes("\xEF\xBE\xAD\xDENullsoftInst"sv), A::Nsis},
        {"nsis, one letter off", Bytes("\x00\x00\x00\x00\xEF\xBE\xAD\xDENullsoftInsT"sv), A::None},
        {"one byte", {0x50}, A::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pe = TwoSections();
        pe.patches.push_back({0x800, c.appended});
        const auto file = pe.Build();
        const auto overlay = core::FindOverlay(core::MemorySource(core::ByteView(file)), Read(file));
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->range.offset, 0x800u);
        EXPECT_EQ(overlay->range.size, c.appended.size());
        EXPECT_EQ(overlay->archive, c.archive);
    }
}

TEST(FindOverlay, ASymbolTableAtItsStartIsNoArchive) {
    // Unstripped MinGW-w64 and Wine modules: PointerToSymbolTable where the sections end, then
    // 18 bytes a symbol and the string table's length. Only a table that lies inside the overlay
    // counts; elsewhere the overlay's start is looked at as ever.
    using namespace std::string_view_literals;
    struct Case {
        const char* what;
        std::uint32_t pointer;
        std::uint32_t symbols;
        bool symbolTable;
    };
    const Case cases[] = {
        {"table at the start", 0x800, 2, true},
        {"table filling the overlay exactly", 0x800, 3, true},  // 3 * 18 + 4 = 58 bytes
        {"no symbols", 0x800, 0, false},
        {"more symbols than the overlay holds", 0x800, 4, false},
        {"a huge count", 0x800, 0xFFFFFFFF, false},
        {"table elsewhere", 0x600, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pe = TwoSections();
        std::vector<std::uint8_t> fileHeader(8);
        Put32(fileHeader, 0, c.pointer);
        Put32(fileHeader, 4, c.symbols);
        pe.patches.push_back({0x80 + 12, fileHeader});
        auto appended = Bytes("PK\x03\x04"sv);
        appended.resize(58);
        pe.patches.push_back({0x800, appended});
        const auto file = pe.Build();
        core::ReadBytes head;
        const auto overlay = core::FindOverlay(core::MemorySource(core::ByteView(file)), Read(file), 4096, head);
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->range.size, 58u);
        EXPECT_EQ(overlay->symbolTable, c.symbolTable);
        EXPECT_EQ(overlay->archive, c.symbolTable ? core::ArchiveKind::None : core::ArchiveKind::Zip);
        EXPECT_EQ(head.size(), c.symbolTable ? 0u : 58u);
    }
}

// A signed image's overlay is often the certificate table itself: the overlay says where the
// table (the security directory, a file offset) lies in it.
TEST(FindOverlay, SaysWhereTheCertificateTableLies) {
    using Place = core::Overlay::CertificateTable;
    struct Case {
        const char* what;
        std::uint32_t offset, size;
        Place place;
    };
    // The overlay: 0x800 to 0x900.
    const Case cases[] = {
        {"no table", 0, 0, Place::None},
        {"the whole overlay", 0x800, 0x100, Place::Exactly},
        {"inside it, bytes after", 0x800, 0x80, Place::Within},
        {"inside it, bytes before", 0x880, 0x80, Place::Within},
        {"from inside the sections into it", 0x700, 0x180, Place::Overlaps},
        {"inside the sections", 0x400, 0x100, Place::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pe = TwoSections();
        std::vector<std::uint8_t> count(4), directory(8);
        Put32(count, 0, 16);  // NumberOfRvaAndSizes
        Put32(directory, 0, c.offset);
        Put32(directory, 4, c.size);
        pe.patches.push_back({0x80 + 116, count});
        pe.patches.push_back({0x80 + 24 + 96 + 4 * 8, directory});
        pe.patches.push_back({0x800, std::vector<std::uint8_t>(0x100, 0x11)});
        const auto file = pe.Build();
        const auto overlay = core::FindOverlay(core::MemorySource(core::ByteView(file)), Read(file));
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->range.offset, 0x800u);
        EXPECT_EQ(overlay->certificateTable, c.place);
    }
}

TEST(FindOverlay, NoneWhenTheImageReachesTheEnd) {
    struct Case {
        const char* what;
        TinySection last;
        std::size_t fileSize;
    };
    const Case cases[] = {
        {"last section ends the file", kData, 0x800},
        {"last section runs past the end", {".data", 0x2000, 0x100, 0x600, 0x400, 0}, 0x700},
        {"last section starts past the end", {".data", 0x2000, 0x100, 0x900, 0x200, 0}, 0x800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = TinyPe{.sections = {kText, c.last}, .minimumSize = c.fileSize}.Build();
        ASSERT_EQ(file.size(), c.fileSize);
        EXPECT_FALSE(core::FindOverlay(core::MemorySource(core::ByteView(file)), Read(file)));
    }
}

TEST(FindOverlay, TheHighestEndCountsNotTheLastHeader) {
    // The table lists the section that ends last first; a section without raw data adds nothing.
    const TinySection bss{".bss", 0x3000, 0x1000, 0x5000, 0, 0xC0000080};
    auto pe = TinyPe{.sections = {kData, kText, bss}, .minimumSize = 0x900};
    const auto file = pe.Build();
    const auto overlay = core::FindOverlay(core::MemorySource(core::ByteView(file)), Read(file));
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->range.offset, 0x800u);
    EXPECT_EQ(overlay->range.size, 0x100u);
}

TEST(LoaderRawPointer, RoundsDownOnlyFromStandardAlignment) {
    struct Case {
        std::uint32_t pointer, fileAlignment, loader;
    };
    const Case cases[] = {
        {0x400, 0x200, 0x400},           {0x10, 0x200, 0x0}, {0x1FF, 0x200, 0x0}, {0x3FF, 0x1000, 0x200},
        {0xFFFFFFFF, 0x200, 0xFFFFFE00}, {0x30, 0x20, 0x30}, {0x30, 0x1FF, 0x30}, {0x10, 0, 0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pointer) + " " + std::to_string(c.fileAlignment));
        EXPECT_EQ(core::LoaderRawPointer(c.pointer, c.fileAlignment), c.loader);
    }
}

TEST(LoaderEntryOffset, SaysWhenTheLoaderReadsElsewhere) {
    struct Case {
        const char* what;
        std::uint32_t pointer, fileAlignment, stored, loader;
    };
    const Case cases[] = {
        {"aligned pointer", 0x400, 0x200, 0x418, 0x418},
        {"pointer inside the headers' block", 0x10, 0x200, 0x28, 0x18},
        {"unaligned pointer", 0x401, 0x200, 0x419, 0x418},
        {"low alignment keeps the pointer", 0x1010, 0x10, 0x1028, 0x1028},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto text = kText;
        text.pointerToRawData = c.pointer;
        auto pe = TinyPe{.entryPoint = 0x1018, .sections = {text}, .minimumSize = 0x1400};
        const auto file = [&] {
            auto bytes = pe.Build();
            Put32(bytes, pe.lfanew + 60, c.fileAlignment);
            return bytes;
        }();
        const auto image = Read(file);
        EXPECT_EQ(image.entryFileOffset, c.stored);
        const auto entry = core::LoaderEntryOffset(image);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->fileOffset, c.loader);
        EXPECT_EQ(entry->differs, c.stored != c.loader);
    }
}

TEST(LoaderEntryOffset, NoneWithoutAnEntrySection) {
    const auto file = TinyPe{.entryPoint = 0x9000, .sections = {kText}}.Build();
    EXPECT_FALSE(core::LoaderEntryOffset(Read(file)));
}

}  // namespace
