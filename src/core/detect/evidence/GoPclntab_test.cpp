/*
 * Feeds FindGoPclntab small strings made of a header and version texts, one table row per rule.
 * Header builds the eight header bytes, and the loop compares whether a table was found, the first
 * minor of its range and the version kept.
 */
#include "core/detect/evidence/GoPclntab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::testing::Bytes;

// Four bytes of magic, two zeros, quantum and pointer size: eight bytes, the least that MagicAt
// accepts.
std::string Header(std::string_view magic, char quantum = 1, char pointerSize = 8) {
    return std::string(magic) + std::string(2, '\0') + quantum + pointerSize;
}

TEST(GoPclntab, TheMagicsRangeAndTheOneVersionTextOfIt) {
    using namespace std::string_literals;
    const auto go120 = Header("\xf1\xff\xff\xff");
    struct Case {
        const char* what;
        std::string bytes;
        bool found;
        int firstMinor;
        std::string version;
    };
    // The s suffix keeps the zeros inside the literals, and that zero is what ends a version text
    // here. In the packed row the "g" after "go1.12.6" ends it instead. The cut header has 7 of
    // its 8 bytes, so the pointer size cannot be read.
    const Case cases[] = {
        {"Go 1.26", "xx" + go120 + "..go1.26.5\0"s, true, 20, "go1.26.5"},
        {"Go 1.12, the text packed among others", Header("\xfb\xff\xff\xff", 4, 4) + "gameliftgo1.12.6gs", true, 2,
         "go1.12.6"},
        {"a text outside the magic's range", go120 + "go1.19.3\0go1.6\0"s, true, 20, ""},
        {"two texts in the range", go120 + "go1.21.0\0go1.22.1\0"s, true, 20, ""},
        {"the same text twice", go120 + "go1.21.0\0go1.21.0\0"s, true, 20, "go1.21.0"},
        {"a text cut by the end", go120 + "go1.21", true, 20, ""},
        {"a quantum no architecture has", Header("\xf1\xff\xff\xff", 3) + "go1.21.0\0"s, false, 0, ""},
        {"a pointer size of 2", Header("\xf1\xff\xff\xff", 1, 2) + "go1.21.0\0"s, false, 0, ""},
        {"an unknown magic", Header("\xf2\xff\xff\xff") + "go1.21.0\0"s, false, 0, ""},
        {"the header cut", go120.substr(0, 7), false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = Bytes(c.bytes);
        const auto table = core::FindGoPclntab(ByteView(bytes));
        ASSERT_EQ(table.has_value(), c.found);
        if (!table) continue;
        EXPECT_EQ(table->firstMinor, c.firstMinor);
        EXPECT_EQ(table->version, c.version);
    }
}

}  // namespace
