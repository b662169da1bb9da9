/*
 * Tests the host's detection at two levels: the byte readers on small buffers, then the whole
 * detection on tiny PE files. Placeholder makes the signature with the offset before it, and
 * Apphost sets that into a file with a version text and a bundle header. Bundlers runs
 * DetectOrigin over such a file and keeps only the bundler findings, so the last test also covers
 * when the host is looked for at all.
 */
#include "core/detect/evidence/DotnetHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detect/Detections.h"
#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::testing::Bytes;
using core::testing::FromHex;
using core::testing::Put32;
using core::testing::RichBytes;
using core::testing::TinyPe;
using core::testing::TinySection;

// A second copy of the bytes: a change to the detector's own array alone makes these tests fail.
const auto kSignature = FromHex("8b1202b96a612038727b930214d7a03213f5b9e6efae3318ee3b2dce24b36aae");

// `offset` as the 8 bytes before the signature, `lead` bytes before them.
std::vector<std::uint8_t> Placeholder(std::size_t lead, std::uint64_t offset) {
    // The signature lands at lead + 8, so a lead of 16 puts it at 24. 0xCC occurs nowhere in it,
    // so the filler cannot begin a match.
    std::vector<std::uint8_t> bytes(lead + 8 + kSignature.size(), 0xCC);
    Put32(bytes, lead, static_cast<std::uint32_t>(offset));
    Put32(bytes, lead + 4, static_cast<std::uint32_t>(offset >> 32));
    std::copy(kSignature.begin(), kSignature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(lead + 8));
    return bytes;
}

TEST(DotnetHost, TheSignatureAndTheBundlesOffsetBeforeIt) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<std::size_t> at;
        std::uint64_t offset;
    };
    auto cut = Placeholder(16, 0);
    cut.pop_back();
    auto late = Placeholder(0, 0);
    late.erase(late.begin(), late.begin() + 1);  // 7 bytes before the signature
    // 0x1234567890 needs more than 32 bits, so its case fails if a half is dropped or the two are
    // swapped. The 64 bytes of 0x8b repeat the signature's first byte: a match starts at each of
    // them and none is completed.
    const Case cases[] = {
        {"a plain host", Placeholder(16, 0), 24, 0},
        {"a bundle's offset", Placeholder(16, 0x1234567890), 24, 0x1234567890},
        {"at the view's start, no room for the offset", std::vector<std::uint8_t>(kSignature), std::nullopt, 0},
        {"7 bytes before it", late, std::nullopt, 0},
        {"cut in its last byte", cut, std::nullopt, 0},
        {"none", std::vector<std::uint8_t>(64, 0x8b), std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = core::FindDotnetHostSignature(ByteView(c.bytes));
        ASSERT_EQ(found.has_value(), c.at.has_value());
        if (!found) continue;
        EXPECT_EQ(found->at, *c.at);
        EXPECT_EQ(found->bundleHeaderOffset, c.offset);
    }
}

TEST(DotnetHost, TheHostsVersionBeforeItsCommit) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        std::optional<std::string> version;
    };
    // An octal escape takes up to three digits. "\08" ends by itself, as 8 is no octal digit, but
    // a NUL before a 1 has to be written "\000", or the two would become one character.
    const Case cases[] = {
        {"\0\08.0.26 @Commit: ace9703c57db8596ccc3e3efdc7e65b6975c0b2d\0"sv, "8.0.26"},
        {"x9.0.0-rc.1.24431.7 @Commit: 1234"sv, std::nullopt},  // a letter before: not a version
        {"\09.0.0-rc.1.24431.7 @Commit: 1234"sv, "9.0.0-rc.1.24431.7"},
        {"\0v1 @Commit: a\0 8.0.1 @Commit: b"sv, "8.0.1"},  // the first is no version; the next is
        {" @Commit: abc"sv, std::nullopt},
        {"\0abc @Commit: abc"sv, std::nullopt},
        {"\0001234567890123456789012345678901234567890123456789.1 @Commit: a"sv, std::nullopt},  // too long
        {"8.0.26 @Commit:"sv, std::nullopt},
    };
    // In bytes and, as Windows builds keep it, in UTF-16.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const auto bytes = Bytes(c.text);
        EXPECT_EQ(core::FindDotnetHostVersion(ByteView(bytes)), c.version);
        // A zero after each byte makes the ASCII text little-endian UTF-16, and the same version
        // is expected from it.
        std::vector<std::uint8_t> wide;
        for (const auto b : bytes) wide.insert(wide.end(), {b, 0});
        EXPECT_EQ(core::FindDotnetHostVersion(ByteView(wide)), c.version);
    }
    // A wide text whose characters are not all ASCII is no version.
    const auto odd = Bytes(
        "\0\0"
        "8\x01.\0"
        "0\0 \0@\0C\0o\0m\0m\0i\0t\0:\0 \0"sv);
    // The walk back takes "0" and ".", then stops at the 8, whose high byte is 1. The ".0" that is
    // left does not start with a digit and is refused.
    EXPECT_EQ(core::FindDotnetHostVersion(ByteView(odd)), std::nullopt);
}

TEST(DotnetHost, ABundlesHeader) {
    const auto header = [](std::uint32_t major, std::uint32_t minor, std::uint32_t files) {
        std::vector<std::uint8_t> b(12);
        Put32(b, 0, major);
        Put32(b, 4, minor);
        Put32(b, 8, files);
        return b;
    };
    // 101 is one above the highest major version taken, and both 0 and 0xFFFFFFFF files lie
    // outside 1 to 1,048,576.
    EXPECT_TRUE(core::ReadDotnetBundleHeader(ByteView(header(6, 0, 120))));
    EXPECT_FALSE(core::ReadDotnetBundleHeader(ByteView(header(0, 0, 120))));
    EXPECT_FALSE(core::ReadDotnetBundleHeader(ByteView(header(101, 0, 120))));
    EXPECT_FALSE(core::ReadDotnetBundleHeader(ByteView(header(6, 0, 0))));
    EXPECT_FALSE(core::ReadDotnetBundleHeader(ByteView(header(6, 0, 0xFFFFFFFF))));
    // With 11 bytes the first two numbers can still be read but the file count cannot, and one
    // missing number is enough to refuse.
    auto cut = header(6, 0, 120);
    cut.pop_back();
    EXPECT_FALSE(core::ReadDotnetBundleHeader(ByteView(cut)));
}

// An apphost as the SDK writes it: Microsoft's linker (a Rich header), the placeholder in .data,
// the host's version text in .rdata; a bundle's header after the image where `bundle` says.
std::vector<std::uint8_t> Apphost(std::uint64_t bundle, bool rich = true, std::uint32_t files = 3) {
    // In the file .data takes 0x600 to 0x800 and .rdata 0x800 to 0xA00, so the header put at 0xA00
    // lies behind both.
    const TinySection data{".data", 0x2000, 0x200, 0x600, 0x200, 0xC0000040};
    const TinySection rdata{".rdata", 0x3000, 0x200, 0x800, 0x200, 0x40000040};
    // `lfanew` at 0xE0 leaves room for the Rich header at 0x80. The minimum size leaves 16 bytes
    // from 0xA00 on, enough for the 12 of a bundle header.
    TinyPe pe{.lfanew = 0xE0,
              .linkerMajor = 14,
              .linkerMinor = 44,
              .sections = {core::testing::kText, data, rdata},
              .minimumSize = 0xA10};
    if (rich) pe.patches.push_back({0x80, RichBytes({{0x01048568, 12}, {0x01028568, 1}})});
    // The 8 bytes of the offset go to 0x118 in .data, which puts the signature at 0x120.
    pe.patches.push_back({0x600 + 0x118, Placeholder(0, bundle)});
    std::vector<std::uint8_t> version;
    for (const char c : std::string_view("8.0.26 @Commit: ace9703c"))
        version.insert(version.end(), {static_cast<std::uint8_t>(c), 0});
    pe.patches.push_back({0x840, version});
    std::vector<std::uint8_t> header(12);
    Put32(header, 0, 6);
    Put32(header, 8, files);
    pe.patches.push_back({0xA00, header});
    return pe.Build();
}

std::vector<std::string> Bundlers(const std::vector<std::uint8_t>& file) {
    const core::MemorySource source{ByteView(file)};
    const auto image = core::ReadPeImage(source);
    // An image that is not read gives a text of its own, so it cannot pass for a file without
    // bundler findings, which one case expects.
    if (!image) return {"not read"};
    std::vector<std::string> names;
    for (const auto& d : core::DetectOrigin(source, *image, std::nullopt))
        if (d.kind == core::DetectionKind::Bundler) names.push_back(d.name + " " + d.version);
    return names;
}

TEST(DotnetHost, TheApphostAndItsSingleFileBundle) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::vector<std::string> bundlers;
    };
    // Three offsets lead to no bundle, each for its own reason: the header at 0xA00 counts 0
    // files, 0xFFFFFFFFFFF0 is past the file's size, and 0xA0C is only 4 bytes short of 0xA10, too
    // few for a header. All three still give the plain host.
    const Case cases[] = {
        {"a plain apphost", Apphost(0), {".NET apphost 8.0.26"}},
        {"a bundle's header at the offset", Apphost(0xA00), {".NET single-file bundle 8.0.26"}},
        {"no bundle header there", Apphost(0xA00, true, 0), {".NET apphost 8.0.26"}},
        {"an offset past the end", Apphost(0xFFFFFFFFFFF0), {".NET apphost 8.0.26"}},
        {"an offset in the last bytes", Apphost(0xA0C), {".NET apphost 8.0.26"}},
        {"no Rich header: not looked for", Apphost(0, false), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Bundlers(c.file), c.bundlers);
    }
    // Multiples of 7 leave every remainder modulo 8, so the cuts fall inside fields as well as
    // between them. Each cut is a vector of its own, so a read past its end leaves the allocation
    // instead of reaching the rest of `full`.
    const auto full = Apphost(0xA00);
    for (std::size_t n = 0; n < full.size(); n += 7) {
        const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        (void)Bundlers(cut);  // ASan and UBSan watch the reads
    }
}

}  // namespace
