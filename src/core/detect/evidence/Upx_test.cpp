/*
 * Checks ReadUpxInfo on built pack headers, whole, cut at each shorter length and without a
 * version text, and passes the method it reads on to UpxMethodName.
 */
#include "core/detect/evidence/Upx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::testing::UpxHeader;

TEST(UpxInfo, VersionAndMethodAndCuts) {
    const auto full = UpxHeader("3.96", 14);
    const auto info = core::ReadUpxInfo(ByteView(full));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "3.96");
    EXPECT_STREQ(core::UpxMethodName(info->method), "LZMA");
    // Cut inside the header: no method to read, so nothing.
    for (std::size_t n = 0; n < full.size(); ++n) {
        // The level, seven bytes past the start of "UPX!", has to be the fixture's last byte, or
        // the longest cut would still be read.
        const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(core::ReadUpxInfo(ByteView(cut))) << n;
    }
    // A missing version text leaves only that field empty; the header still counts as read.
    const auto noVersion = UpxHeader("", 8);
    const auto bare = core::ReadUpxInfo(ByteView(noVersion));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->version, "");
    EXPECT_STREQ(core::UpxMethodName(bare->method), "NRV2E");
}

}  // namespace
