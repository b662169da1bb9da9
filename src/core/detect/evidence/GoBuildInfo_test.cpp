#include "core/detect/evidence/GoBuildInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::testing::GoBlock;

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
    auto lying = block;
    lying[16 + 32] = 0x7F;  // a length past the end
    auto unaligned = block;
    unaligned.insert(unaligned.begin(), 0);
    auto huge = block;
    huge[16 + 32] = 0xFF;  // a varint that never ends inside the view
    std::fill(huge.begin() + 16 + 33, huge.end(), 0xFF);
    auto notGo = GoBlock("1.19");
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

}  // namespace
