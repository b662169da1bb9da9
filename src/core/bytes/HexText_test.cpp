/*
 * Checks the hex conversions against literal texts, including zero padding and the largest 32-bit
 * value, and counts pump calls through a lambda that increments a local.
 */
#include "core/bytes/HexText.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(HexText, DwordIsEightUppercaseDigits) {
    struct Case {
        std::uint32_t value;
        const char* text;
    } cases[] = {
        {0, "00000000"}, {4096, "00001000"}, {0xFFFFFFFF, "FFFFFFFF"}, {267, "0000010B"}, {0xDEADBEEF, "DEADBEEF"}};
    for (const auto& c : cases) EXPECT_EQ(core::HexDwordText(c.value), c.text);
}

TEST(HexText, BytesAreTwoDigitsEachInOrder) {
    EXPECT_EQ(core::BytesHexText(std::vector<std::uint8_t>{0x60, 0xBE, 0x00, 0x70}), "60BE0070");
    EXPECT_EQ(core::BytesHexText(std::vector<std::uint8_t>{10}), "0A");
    // 1001 bytes at two digits each give 2002 characters.
    EXPECT_EQ(core::BytesHexText(std::vector<std::uint8_t>(1001, 0xAB)).size(), 2002u);
}

TEST(HexText, PumpsOncePerByte) {
    int pumps = 0;
    const core::Pump count = [&] { ++pumps; };
    EXPECT_EQ(core::BytesToHex(std::vector<std::uint8_t>{0x60, 0xBE}, count), "60BE");
    EXPECT_EQ(pumps, 2);
    // The lambda holds `pumps` by reference, so without this reset the last count would be 1003.
    pumps = 0;
    EXPECT_EQ(core::BytesToHex(std::vector<std::uint8_t>(1001), count).size(), 2002u);
    EXPECT_EQ(pumps, 1001);
}

}  // namespace
