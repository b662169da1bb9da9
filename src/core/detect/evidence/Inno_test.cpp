/*
 * Checks the three readers behind the Inno Setup detection one by one, without a whole installer:
 * the loader table, the old pointer to it and the version text of the setup data. Each starts from
 * input that is read well and then changes or cuts it, to pin which damage makes a reader give
 * nothing and which only changes the checksum's verdict.
 */
#include "core/detect/evidence/Inno.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::testing::Bytes;
using core::testing::Crc32;
using core::testing::FromHex;
using core::testing::InnoTable;
using core::testing::Put32;

TEST(InnoSetup, LoaderTableAndItsHostileVariants) {
    ASSERT_EQ(Crc32(Bytes("123456789"), 9), 0xCBF43926u);  // the fixtures' CRC is the standard one
    const auto modern = InnoTable(true, 0x12345);
    const auto table = core::ReadInnoLoaderTable(ByteView(modern));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->layout, "5.1.5");
    EXPECT_EQ(table->setupDataOffset, 0x12345u);
    EXPECT_EQ(table->checksumValid, true);
    // The table's bytes are a temporary that ends with this statement; the layout can still be
    // compared below because it views the reader's constant data, not these bytes.
    const auto old = core::ReadInnoLoaderTable(ByteView(InnoTable(false, 0x4321)));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->layout, "4.1.6");
    EXPECT_EQ(old->setupDataOffset, 0x4321u);
    EXPECT_EQ(old->checksumValid, true);

    // The table of an installer that Inno Setup 6.3.1's compiler made: setup data at 0xBD80E.
    const auto real =
        FromHex("72446c507453cde6d77b0b2a01000000bce1180076310c0000922f003311ae4c0ed80b0000d80b007e3dd7b8");
    // The four bytes at 32 are 0e d8 0b 00, little-endian for 0xBD80E.
    const auto made = core::ReadInnoLoaderTable(ByteView(real));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->layout, "5.1.5");
    EXPECT_EQ(made->setupDataOffset, 0xBD80Eu);
    EXPECT_EQ(made->checksumValid, true);

    auto changed = modern;
    // Byte 20 is covered by the CRC-32 but lies outside the magic, the revision at 12 and the
    // offset at 32, so the table is still read and only its checksum fails.
    changed[20] ^= 1;
    auto revision = modern;
    revision[12] = 2;
    auto magic = modern;
    magic[0] = 'R';
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool found;
        std::optional<bool> checksumValid;
    };
    // The offset takes bytes 32 to 35, so 35 bytes are one too few and nothing is returned. The
    // CRC takes bytes 40 to 43: with 43 bytes the offset is known but the checksum has no verdict,
    // which is not the same as false.
    const Case cases[] = {
        {"a field changed", changed, true, false},
        {"another revision", revision, false, std::nullopt},
        {"another magic", magic, false, std::nullopt},
        {"cut before the offset", {modern.begin(), modern.begin() + 35}, false, std::nullopt},
        {"cut inside the CRC", {modern.begin(), modern.begin() + 43}, true, std::nullopt},
        {"empty", {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = core::ReadInnoLoaderTable(ByteView(c.bytes));
        ASSERT_EQ(got.has_value(), c.found);
        if (got) {
            EXPECT_EQ(got->checksumValid, c.checksumValid);
        }
    }

    std::vector<std::uint8_t> headers(0x40, 0);
    Put32(headers, 0x30, 0x6F6E6E49);  // "Inno"
    Put32(headers, 0x34, 0x900);
    Put32(headers, 0x38, ~0x900u);
    EXPECT_EQ(core::ReadInnoTablePointer(ByteView(headers)), 0x900u);
    auto noComplement = headers;
    // The plain offset stands where its complement belongs, so "Inno" alone does not make a
    // pointer.
    Put32(noComplement, 0x38, 0x900);
    EXPECT_FALSE(core::ReadInnoTablePointer(ByteView(noComplement)));
    // The complement ends at 0x3C; the cut to 0x3B takes its last byte.
    EXPECT_FALSE(
        core::ReadInnoTablePointer(ByteView(std::vector<std::uint8_t>(headers.begin(), headers.begin() + 0x3B))));

    struct Text {
        std::string text;
        std::optional<std::string> version;
    };
    // The prefix must stand at the very start, so one leading space is enough to refuse the text.
    // In the last row the prefix takes 23 bytes and the sixes 60, which puts the closing bracket
    // at 83, beyond the 64 bytes searched.
    const Text texts[] = {
        {"Inno Setup Setup Data (6.2.2) (u)", "6.2.2"},
        {"My Inno Setup Extensions Setup Data (3.0.6.2)", "3.0.6.2"},
        {"Inno Setup Setup Data (6.2.2", std::nullopt},                          // cut
        {" Inno Setup Setup Data (6.2.2)", std::nullopt},                        // not where the table points
        {"Inno Setup Setup Data (" + std::string(60, '6') + ")", std::nullopt},  // past the field
    };
    for (const auto& c : texts) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::ReadInnoSetupDataVersion(ByteView(Bytes(c.text))), c.version);
    }
}

}  // namespace
