/*
 * Tests both layouts of the build information block. The inline one is read from blocks that are
 * cut, shifted or overwritten byte by byte. The old one needs a whole PE file, since its version
 * is reached through addresses in the image.
 */
#include "core/detect/evidence/GoBuildInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/headers/PeImage.h"
#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::testing::Bytes;
using core::testing::GoBlock;
using core::testing::Put32;
using core::testing::TinyPe;
using core::testing::TinySection;

TEST(GoBuildInfo, ReadsTheVersionAndRefusesWhatDoesNotFit) {
    const auto block = GoBlock("go1.19.8");
    const auto info = core::ReadGoBuildInfo(ByteView(block));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->offset, 16u);
    EXPECT_EQ(info->version, "go1.19.8");

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool found;
        std::string version;
    };
    // The magic is at 16 in this block, so the length byte is at 16 + 32. 0x7F is 127, above the
    // limit of 64, and is refused before any text is taken.
    auto lying = block;
    lying[16 + 32] = 0x7F;  // a length past the end
    // One byte in front moves the magic to 17, off the grid.
    auto unaligned = block;
    unaligned.insert(unaligned.begin(), 0);
    auto huge = block;
    huge[16 + 32] = 0xFF;  // a varint that never ends inside the view
    std::fill(huge.begin() + 16 + 33, huge.end(), 0xFF);
    auto notGo = GoBlock("1.19");
    // A cut after 32 bytes of the block removes the length, and one after 36 leaves 3 of the
    // version's 8 characters. Both still report the block, while 4 bytes of the magic report
    // nothing.
    const Case cases[] = {
        {"cut before the version", {block.begin(), block.begin() + 16 + 32}, true, ""},
        {"cut inside the version", {block.begin(), block.begin() + 16 + 36}, true, ""},
        {"length past the end", lying, true, ""},
        {"varint without end", huge, true, ""},
        {"magic off the 16-byte grid", unaligned, false, ""},
        {"a version that is no Go version", notGo, true, ""},
        {"magic cut", {block.begin(), block.begin() + 20}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = core::ReadGoBuildInfo(ByteView(c.bytes));
        EXPECT_EQ(got.has_value(), c.found);
        if (got) {
            EXPECT_EQ(got->version, c.version);
        }
    }
}

TEST(GoBuildInfo, TheOldLayoutsVersionThroughItsPointers) {
    // Go 1.16, 64-bit: the block at .data's start (RVA 0x2000), its pointer to the string
    // header at RVA 0x2100, which points at "go1.16.3" at RVA 0x2200.
    const TinySection data{".data", 0x2000, 0x400, 0x600, 0x400, 0xC0000040};
    // Makes a file from the three values a case changes: the address of the string header, and the
    // text's address and length inside it. File offset 0x600 is RVA 0x2000, so 0x700 and 0x800 are
    // 0x2100 and 0x2200.
    const auto image = [&](std::uint64_t header, std::uint64_t text, std::uint64_t length) {
        TinyPe pe{.linkerMajor = 3, .sections = {core::testing::kText, data}, .minimumSize = 0xA00};
        auto block = Bytes("\xff Go buildinf:");
        block.push_back(8);  // pointer size
        block.push_back(0);  // pointers, little-endian
        block.resize(32, 0);
        Put32(block, 16, static_cast<std::uint32_t>(header));
        Put32(block, 20, static_cast<std::uint32_t>(header >> 32));
        std::vector<std::uint8_t> string(16);
        Put32(string, 0, static_cast<std::uint32_t>(text));
        Put32(string, 4, static_cast<std::uint32_t>(text >> 32));
        Put32(string, 8, static_cast<std::uint32_t>(length));
        pe.patches.push_back({0x600, block});
        pe.patches.push_back({0x700, string});
        pe.patches.push_back({0x800, Bytes("go1.16.3")});
        auto bytes = pe.Build();
        // 24 skips the PE signature's 4 bytes and the file header's 20. With this base the address
        // 0x402100 means RVA 0x2100.
        Put32(bytes, 0x80 + 24 + 28, 0x400000);  // ImageBase
        Put32(bytes, 0x80 + 24 + 56, 0x3000);    // SizeOfImage
        Put32(bytes, 0x80 + 24 + 60, 0x400);     // SizeOfHeaders
        return bytes;
    };
    struct Case {
        const char* what;
        std::uint64_t header, text, length;
        std::string version;
    };
    // 0x100402100 less the base is 0x100002100, which cut to 32 bits would be 0x2100, the right
    // header, so only the range check refuses it. 0x40F000 gives RVA 0xF000, past the image's
    // 0x3000. 0x402202 starts two characters late and reads "1.16.3".
    const Case cases[] = {
        {"as the linker wrote it", 0x402100, 0x402200, 8, "go1.16.3"},
        {"a length past the text", 0x402100, 0x402200, 0x10000, ""},
        {"a header below the image base", 0x2100, 0x402200, 8, ""},
        {"a header beyond 4 GB of the base", 0x100402100, 0x402200, 8, ""},
        {"a text that maps nowhere", 0x402100, 0x40F000, 8, ""},
        {"a text that is no Go version", 0x402100, 0x402202, 6, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = image(c.header, c.text, c.length);
        const core::MemorySource source{ByteView(file)};
        const auto pe = core::ReadPeImage(source);
        ASSERT_TRUE(pe);
        // The view is .data's part of the file, which puts the magic at offset 0.
        const auto info = core::ReadGoBuildInfo(ByteView(file).Clamped(0x600, 0x400));
        ASSERT_TRUE(info);
        // The first reader leaves the version empty and hands the address on unchecked, even in
        // the cases where it leads nowhere; ReadOldGoVersion has to refuse those.
        EXPECT_EQ(info->version, "");
        EXPECT_EQ(info->pointerSize, 8);
        EXPECT_EQ(info->versionAddress, c.header);
        core::ImageReader reader(source, *pe);
        EXPECT_EQ(core::ReadOldGoVersion(reader, *info), c.version);
    }
}

}  // namespace
