#include "core/detect/evidence/Nsis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::testing::Bytes;
using core::testing::FromHex;

TEST(NsisHeader, ReadsTheLengthsAndRefusesCutsAndAWrongSignature) {
    auto nsis = FromHex("00000000efbeadde");
    const auto magic = Bytes("NullsoftInst");
    nsis.insert(nsis.end(), magic.begin(), magic.end());
    for (const auto b : FromHex("f40c0000d3010000")) nsis.push_back(b);
    const auto header = core::ReadNsisHeader(ByteView(nsis));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->headerLength, 0x0CF4u);
    EXPECT_EQ(header->dataLength, 0x01D3u);
    for (std::size_t n = 0; n < nsis.size(); ++n) {
        const std::vector<std::uint8_t> cut(nsis.begin(), nsis.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(core::ReadNsisHeader(ByteView(cut))) << n;
    }
    auto wrongSignature = nsis;
    wrongSignature[4] = 0;
    EXPECT_FALSE(core::ReadNsisHeader(ByteView(wrongSignature)));
}

}  // namespace
