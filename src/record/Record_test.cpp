#include "record/Record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The text writer keeps the flag arrays it wrote last and copies one asked for again: every
// array is the set's names all the same, through more sets of flags than it keeps, and again.
TEST(Record, FlagNamesAsTheSetNamesThemThroughRepeatsAndEvictions) {
    std::vector<std::uint32_t> values{0x60000020, 0xC0000040, 0x60000020};
    for (std::uint32_t k = 0; k < 12; ++k) values.push_back(0x40000040 | k << 20);
    values.insert(values.end(), {0x60000020, 0x40000040, 0x00000001, 0x00000001});
    for (const auto* set : {&core::kSectionFlagNames, &core::kFileCharacteristicNames}) {
        for (const auto value : values) {
            SCOPED_TRACE(value);
            std::string expected = "{\"names\":[";
            for (const auto& name : core::FlagNames(*set, value))
                expected += (expected.back() == '[' ? "\"" : ",\"") + name + "\"";
            expected += "]}";
            record::JsonWriter o;
            o.Open();
            record::record_parts::Names(o, "names", *set, value);
            o.Close();
            EXPECT_EQ(o.Finish(), expected);
        }
    }
}

}  // namespace
