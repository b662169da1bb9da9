/*
 * Checks the finder against a plain second implementation that has the whole input in memory and
 * so needs no state between pieces. Seeded generators make the inputs, the reference lists the
 * expected texts, and the same bytes go through the finder cut into pieces of several sizes. Both
 * sides give offset, encoding and characters in one order, so whole lists are compared. A small
 * table of hand-written inputs covers the ends of a file, where the expected texts can be read off
 * directly.
 */
#include "python/engine/TextFinder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using python::TextEncoding;
using python::TextFinder;
using Text = std::tuple<std::uint64_t, TextEncoding, std::string>;

bool Printable(std::uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; }

// The rule spelled out: every maximal run, ASCII and UTF-16LE at each parity, by offset.
std::vector<Text> Reference(const std::vector<std::uint8_t>& bytes, std::size_t minLength) {
    std::vector<Text> texts;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t end = i;
        while (end < bytes.size() && Printable(bytes[end])) ++end;
        if (end - i >= minLength)
            texts.emplace_back(i, TextEncoding::Ascii,
                               std::string(reinterpret_cast<const char*>(bytes.data()) + i, end - i));
        // The byte at `end` is unprintable or past the input, so no run can start there; stepping
        // over it also moves on when the run was empty.
        i = end + 1;
    }
    // The zero byte must lie inside the input too, so a character in the very last byte is no
    // unit.
    const auto unit = [&](std::size_t at) {
        return at + 1 < bytes.size() && bytes[at + 1] == 0 && Printable(bytes[at]);
    };
    for (std::size_t parity = 0; parity < 2; ++parity) {
        for (std::size_t i = parity; i + 1 < bytes.size();) {
            std::string text;
            std::size_t end = i;
            for (; unit(end); end += 2) text.push_back(static_cast<char>(bytes[end]));
            if (text.size() >= minLength) texts.emplace_back(i, TextEncoding::Utf16Le, text);
            // Steps over the unit that failed and stays on the same parity: from 1, a run of four
            // units ends at 9 and the search goes on at 11.
            i = end + 2;
        }
    }
    // One offset can start both kinds: with a minimum of 1, 'a' followed by 0 is a text of each.
    // The encoding then decides, Ascii being the lower enumerator, as InOrder picks it.
    std::stable_sort(texts.begin(), texts.end(), [](const Text& a, const Text& b) {
        return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b) : std::get<1>(a) < std::get<1>(b);
    });
    return texts;
}

// `piece` must not be zero, or the loop would never advance. Empty input feeds nothing and goes
// straight to Finish.
std::vector<Text> Found(const std::vector<std::uint8_t>& bytes, std::size_t minLength, std::size_t piece) {
    TextFinder finder(minLength, true, true);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t size = std::min(piece, bytes.size() - at);
        finder.Feed(core::ByteView(std::span<const std::uint8_t>(bytes.data() + at, size)), at);
    }
    std::vector<Text> texts;
    // Has to come before InOrder: a run that reaches the last byte is still open until then.
    const std::size_t count = finder.Finish();
    finder.InOrder([&](const python::FoundText& found) {
        texts.emplace_back(found.offset, found.encoding, std::string(finder.Text(found)));
    });
    EXPECT_EQ(texts.size(), count);
    return texts;
}

// Bytes that are mostly printable or zero, so that runs of both kinds begin and end often; or
// stretches of zeros, ASCII text, UTF-16LE text and random bytes of random lengths, so that
// runs long enough to be read eight bytes at a time begin and end at every place.
std::vector<std::uint8_t> Mixed(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(5000);
    for (auto& byte : bytes) {
        const auto roll = random() % 10;
        byte = static_cast<std::uint8_t>(roll < 4 ? 'a' + random() % 26 : roll < 8 ? 0 : random() % 256);
    }
    return bytes;
}

std::vector<std::uint8_t> Stretches(unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < 8000) {
        const auto kind = random() % 4;
        const auto length = random() % 40;
        for (std::size_t k = 0; k < length; ++k) {
            if (kind == 0) bytes.push_back(0);
            if (kind == 1) bytes.push_back(static_cast<std::uint8_t>(0x20 + random() % 0x5F));
            // Two bytes a character, while other stretches may have odd lengths, so units fall on
            // both parities.
            if (kind == 2) bytes.insert(bytes.end(), {static_cast<std::uint8_t>('A' + random() % 26), 0});
            if (kind == 3) bytes.push_back(static_cast<std::uint8_t>(random() % 256));
        }
    }
    return bytes;
}

TEST(TextFinder, EveryPieceSizeFindsTheRunsOfTheRule) {
    for (const auto& bytes : {Mixed(7), Stretches(7), Stretches(8)}) {
        for (const std::size_t minLength : {std::size_t{1}, std::size_t{2}, std::size_t{4}, std::size_t{9}}) {
            const auto expected = Reference(bytes, minLength);
            // Without a text to find, a finder that reports nothing would pass.
            ASSERT_FALSE(expected.empty());
            // Pieces of one byte part every unit from its zero; the last size feeds everything at
            // once.
            for (const std::size_t piece : std::vector<std::size_t>{1, 2, 3, 5, 8, 9, 17, 64, bytes.size()}) {
                SCOPED_TRACE(testing::Message() << "min " << minLength << ", pieces of " << piece);
                EXPECT_EQ(Found(bytes, minLength, piece), expected);
            }
        }
    }
}

TEST(TextFinder, RunsAtTheEdges) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<Text> texts;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"a run to the end", {1, 'a', 'b', 'c', 'd'}, {{1, TextEncoding::Ascii, "abcd"}}},
        {"one short", {'a', 'b', 'c', 1}, {}},
        {"a tab counts", {'a', '\t', 'b', 'c'}, {{0, TextEncoding::Ascii, "a\tbc"}}},
        {"units at an odd offset, the last one whole",
         {0xFF, 'w', 0, 'i', 0, 'd', 0, 'e', 0},
         {{1, TextEncoding::Utf16Le, "wide"}}},
        {"a cut last unit is none", {'w', 0, 'i', 0, 'd', 0, 'e'}, {}},
        {"a unit's high byte must be zero", {'w', 0, 'i', 1, 'd', 0, 'e', 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The minimum is 4, so three whole units and a cut fourth give nothing. Pieces of 3 split
        // the "wide" case between 'd' and its zero.
        for (const std::size_t piece : std::vector<std::size_t>{1, 3, 100})
            EXPECT_EQ(Found(c.bytes, 4, piece), c.texts);
    }
}

}  // namespace
