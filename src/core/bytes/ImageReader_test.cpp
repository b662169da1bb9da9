#include "core/bytes/ImageReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/CountingSource.h"
#include "core/testing/TinyPe.h"

namespace {

using core::testing::TinyPe;
using core::testing::TinySection;

using core::testing::CountingSource;

// One section of 192 KB raw data at file offset 0x400 (RVA 0x1000), every byte a function of
// its offset, so that a byte out of place shows.
std::vector<std::uint8_t> PatternedImage() {
    constexpr std::uint32_t kRaw = 0x30000;
    TinyPe pe{.sections = {TinySection{".rdata", 0x1000, kRaw, 0x400, kRaw, 0x40000040}}};
    pe.minimumSize = 0x400 + kRaw;
    auto bytes = pe.Build();
    for (std::size_t at = 0x400; at < bytes.size(); ++at) bytes[at] = static_cast<std::uint8_t>(at * 7 + (at >> 8));
    return bytes;
}

TEST(ImageReader, GivesTheFilesBytesWhateverTheOrderOfReads) {
    const auto file = PatternedImage();
    const CountingSource source(file);
    const auto image = core::ReadPeImage(source);
    ASSERT_TRUE(image && image->IsPe());
    struct Case {
        std::uint32_t rva;
        std::size_t count;
        std::size_t expected;  // bytes given: cut by the section's and the file's end
    };
    const std::uint32_t end = 0x1000 + 0x30000;
    const Case cases[] = {
        {0x1000, 16, 16},
        {0x1FF8, 16, 16},          // across a block's end
        {0x1010, 0x9000, 0x9000},  // larger than a window
        {0x8000, 4, 4},            // far off: another window
        {0x1004, 8, 8},            // back to the first
        {end - 10, 100, 10},       // cut by the section's end
        {0x20000, 0x20000, end - 0x20000},
        {0x1FFF, 1, 1},
    };
    core::ImageReader reader(source, *image);
    for (int round = 0; round < 2; ++round) {  // the second round from the windows the first left
        for (const auto& c : cases) {
            SCOPED_TRACE(c.rva);
            const auto view = reader.Bytes(c.rva, c.count);
            ASSERT_TRUE(view);
            ASSERT_EQ(view->size(), c.expected);
            const auto at = static_cast<std::ptrdiff_t>(0x400 + (c.rva - 0x1000));
            EXPECT_TRUE(std::equal(view->bytes().begin(), view->bytes().end(), file.begin() + at));
        }
    }
    // Outside the RVA mapping: the file's own bytes, cut at its end.
    const auto tail = reader.FileBytes(file.size() - 5, 64);
    ASSERT_EQ(tail.size(), 5u);
    EXPECT_TRUE(std::equal(tail.bytes().begin(), tail.bytes().end(), file.end() - 5));
    EXPECT_EQ(reader.FileBytes(file.size() + 100, 8).size(), 0u);
}

TEST(ImageReader, ALookUpCopiesABlockAndATableReadThroughGrowsItsWindows) {
    const auto file = PatternedImage();
    const CountingSource source(file);
    const auto image = core::ReadPeImage(source);
    ASSERT_TRUE(image);
    core::ImageReader reader(source, *image);
    source.reads = source.copied = 0;
    ASSERT_TRUE(reader.Fixed<16>(0x9000));
    EXPECT_EQ(source.reads, 1u);
    EXPECT_EQ(source.copied, 4096u);  // not a large window for one small structure
    // Four bytes at a time over 128 KB, as a thunk array is read: windows double up to 64 KB,
    // so a few reads and every byte copied about once.
    source.reads = source.copied = 0;
    for (std::uint32_t rva = 0x10000; rva < 0x30000; rva += 4) ASSERT_TRUE(reader.U32(rva)) << rva;
    EXPECT_LE(source.reads, 8u);
    EXPECT_LE(source.copied, 0x20000u + 0x10000u);
}

TEST(ImageReader, TextsEndingInsideAWindowCostNoRead) {
    auto file = PatternedImage();
    const auto put = [&](std::uint32_t rva, std::string_view text, bool terminated) {
        const std::size_t at = 0x400 + (rva - 0x1000);
        std::copy(text.begin(), text.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
        if (terminated) file[at + text.size()] = 0;
    };
    put(0x2000, "KERNEL32.dll", true);
    put(0x2010, "ExitProcess", true);
    put(0x2FF8, "AcrossTheBlock", true);  // starts in the first block, ends in the next
    put(0x3100, std::string(40, 'x'), false);
    file[0x400 + (0x3100 - 0x1000) + 40] = 0;
    const CountingSource source(file);
    const auto image = core::ReadPeImage(source);
    ASSERT_TRUE(image);
    core::ImageReader reader(source, *image);
    EXPECT_EQ(reader.String(0x2000, 4096), "KERNEL32.dll");
    source.reads = 0;
    bool cut = true;
    EXPECT_EQ(reader.String(0x2010, 4096, &cut), "ExitProcess");
    EXPECT_FALSE(cut);
    EXPECT_EQ(source.reads, 0u);
    EXPECT_EQ(reader.String(0x2FF8, 4096, &cut), "AcrossTheBlock");
    EXPECT_FALSE(cut);
    EXPECT_EQ(reader.String(0x3100, 16, &cut), std::string(16, 'x'));  // the limit ends it
    EXPECT_TRUE(cut);
    EXPECT_EQ(reader.String(0x3100, 40, &cut), std::string(40, 'x'));
    EXPECT_TRUE(cut);
    EXPECT_EQ(reader.String(0x3100, 41, &cut), std::string(40, 'x'));
    EXPECT_FALSE(cut);
    EXPECT_EQ(reader.String(0x40000000, 16), std::nullopt);  // maps nowhere
}

TEST(ImageReader, ManySectionsAnswerAlikeWhateverTheReadsBefore) {
    // 200 sections (past the count looked through in table order) of 0x800 bytes each, one in
    // every 0x1000 from RVA 0x2000 on but listed out of order, each with 0x200 bytes of raw data.
    constexpr std::uint32_t kCount = 200, kRaw = 0x200, kFirst = 0x2000;
    const auto slot = [](std::uint32_t k) { return k * 37 % kCount; };  // where section k lies
    TinyPe pe;
    for (std::uint32_t k = 0; k < kCount; ++k)
        pe.sections.push_back(TinySection{".s", kFirst + slot(k) * 0x1000, 0x800, 0x2000 + k * kRaw, kRaw, 0x40000040});
    pe.minimumSize = 0x2000 + kCount * kRaw;
    const auto file = pe.Build();
    const CountingSource source(file);
    const auto image = core::ReadPeImage(source);
    ASSERT_TRUE(image && image->sections.size() == kCount);
    // Reads run forwards, backwards and to and fro between sections, as tables and what their
    // entries point at are read; RVAs in the gaps map nowhere.
    std::vector<std::uint32_t> rvas;
    for (std::uint32_t rva = kFirst; rva < kFirst + kCount * 0x1000; rva += 0x1F3) rvas.push_back(rva);
    for (std::uint32_t k = 0; k < 400; ++k) rvas.push_back(rvas[k * 7919 % rvas.size()]);
    for (std::uint32_t k = 0; k < 400; ++k) rvas.push_back(rvas[rvas.size() - 1 - 2 * k]);
    core::ImageReader reader(source, *image);
    for (const auto rva : rvas) {
        SCOPED_TRACE(rva);
        const std::uint32_t into = (rva - kFirst) % 0x1000;
        const auto found = reader.Locate(rva);
        ASSERT_EQ(found.has_value(), into < 0x800);
        if (!found) continue;
        std::uint32_t k = 0;
        while (slot(k) != (rva - kFirst) / 0x1000) ++k;
        EXPECT_EQ(found->offset, 0x2000 + k * kRaw + into);
        EXPECT_EQ(found->available, into < kRaw ? kRaw - into : 0);
    }
}

}  // namespace
