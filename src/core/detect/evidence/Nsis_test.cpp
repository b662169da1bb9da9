/*
 * Tests the NSIS header reader on bare bytes, then the search for that header through DetectOrigin
 * on small PE files with an overlay. Both tests build the same 28-byte header: flags, signature,
 * magic and two lengths.
 */
#include "core/detect/evidence/Nsis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/detect/Detections.h"
#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::testing::Bytes;
using core::testing::FromHex;
using core::testing::TinyPe;

TEST(NsisHeader, ReadsTheLengthsAndRefusesCutsAndAWrongSignature) {
    auto nsis = FromHex("00000000efbeadde");
    const auto magic = Bytes("NullsoftInst");
    nsis.insert(nsis.end(), magic.begin(), magic.end());
    // The lengths are little-endian: f40c0000 is 0x0CF4 and d3010000 is 0x01D3.
    for (const auto b : FromHex("f40c0000d3010000")) nsis.push_back(b);
    const auto header = core::ReadNsisHeader(ByteView(nsis));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->headerLength, 0x0CF4u);
    EXPECT_EQ(header->dataLength, 0x01D3u);
    // Tries every shorter length from 0 to 27 bytes.
    for (std::size_t n = 0; n < nsis.size(); ++n) {
        const std::vector<std::uint8_t> cut(nsis.begin(), nsis.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(core::ReadNsisHeader(ByteView(cut))) << n;
    }
    auto wrongSignature = nsis;
    // Clears the signature's lowest byte, which makes it 0xDEADBE00.
    wrongSignature[4] = 0;
    EXPECT_FALSE(core::ReadNsisHeader(ByteView(wrongSignature)));
}

TEST(NsisHeader, FoundAtTheLoadersStepsInTheOverlay) {
    auto header = FromHex("00000000efbeadde");
    const auto magic = Bytes("NullsoftInst");
    header.insert(header.end(), magic.begin(), magic.end());
    for (const auto b : FromHex("f40c0000d3010000")) header.push_back(b);
    // The overlay begins at 0x800, where the sections' data ends, and is 0x1400 (5120) bytes long;
    // `at` counts from its start.
    const auto installer = [&](std::size_t at) {
        TinyPe pe{.sections = {core::testing::kText, core::testing::kData}, .minimumSize = 0x800 + 0x1400};
        pe.patches.push_back({static_cast<std::uint32_t>(0x800 + at), header});
        return pe.Build();
    };
    struct Case {
        std::size_t at;
        bool found;
    };
    // 2560 and 3584 are 5 and 7 steps of 512, and 100 is not on a step. 4096 is on one and inside
    // the overlay, but is not found because only the overlay's first bytes are searched.
    const Case cases[] = {{0, true}, {2560, true}, {3584, true}, {100, false}, {4096, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        const auto file = installer(c.at);
        const core::MemorySource source{ByteView(file)};
        const auto image = core::ReadPeImage(source);
        ASSERT_TRUE(image);
        const auto found = core::DetectOrigin(source, *image, std::nullopt);
        const bool nsis = !found.empty() && found.front().name == "NSIS";
        EXPECT_EQ(nsis, c.found);
        // At offset 0 the evidence says "at the overlay's start" and gives no number of bytes.
        if (nsis && c.at != 0) {
            EXPECT_NE(found.front().evidence.front().find(std::to_string(c.at) + " bytes into the overlay"),
                      std::string::npos);
        }
    }
}

}  // namespace
