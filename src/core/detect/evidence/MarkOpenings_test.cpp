#include "core/detect/evidence/MarkOpenings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using core::MarkOpenings;
using Pass = MarkOpenings::Pass;

// Every place std::string_view::find gives, in order, for texts of every length up to a few
// blocks of 64 and a few longer ones, the marks at every offset (across a block's end, in the last byte, overlapping
// one another), read each way.
TEST(MarkOpenings, FindsWhatStringFindFinds) {
    const std::string_view needles[] = {"GCC: (", "GC", " `", "Mingw-w64", "MiMi"};
    std::mt19937 random(7);
    // Few letters, so that openings and their near misses ("G" then no "C") are common.
    constexpr std::string_view kLetters("GCM i`:(\0x", 10);
    for (const Pass pass : {Pass::Widest, Pass::Sse2, Pass::Bytes}) {
        // Up to a few blocks, and past the end of a section's end kept in place (8 KB).
        std::vector<std::size_t> sizes;
        for (std::size_t size = 0; size <= 300; ++size) sizes.push_back(size);
        sizes.insert(sizes.end(), {8191, 8192, 8193, 8257, 20000});
        for (const std::size_t size : sizes) {
            std::string text(size, 'x');
            for (auto& c : text) c = kLetters[random() % kLetters.size()];
            // A whole needle now and then, anywhere (cut by the end too).
            for (std::size_t k = 0; k < size / 40; ++k) {
                const auto needle = needles[random() % std::size(needles)];
                text.replace(random() % size, needle.size(), needle);
                text.resize(size);
            }
            const MarkOpenings openings(text, {"GC", " `", "Mi"}, pass);
            for (const auto needle : needles) {
                std::size_t expected = text.find(needle), found = openings.Find(needle);
                for (; expected != std::string::npos; expected = text.find(needle, expected + 1)) {
                    ASSERT_EQ(found, expected) << "size " << size << ", \"" << needle << "\"";
                    found = openings.Find(needle, found + 1);
                }
                ASSERT_EQ(found, std::string_view::npos) << "size " << size << ", \"" << needle << "\"";
            }
        }
    }
}

TEST(MarkOpenings, TakesOneToFourOpeningsOfTwoBytes) {
    EXPECT_THROW(MarkOpenings("text", {}), std::invalid_argument);
    EXPECT_THROW(MarkOpenings("text", {"GCC"}), std::invalid_argument);
    EXPECT_THROW(MarkOpenings("text", {"aa", "bb", "cc", "dd", "ee"}), std::invalid_argument);
    // An opening that was not asked for is never found, even where it stands.
    EXPECT_EQ(MarkOpenings("xxGCC", {"Mi"}).Find("GC"), std::string_view::npos);
    EXPECT_EQ(MarkOpenings("xxGCC", {"Mi", "GC"}).Find("GC"), 2u);
}

}  // namespace
