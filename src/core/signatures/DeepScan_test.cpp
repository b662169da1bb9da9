#include "core/signatures/DeepScan.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "core/testing/PlainDeepScan.h"

namespace {

core::SignatureIndex Index(const std::string& file) {
    return core::SignatureIndex(
        core::ParseSignatures({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}));
}

// What a scan found, comparable with the plain search's answer: the offset, then the line.
core::testing::PlainFound Found(const std::optional<core::DeepMatch>& match) {
    if (!match) return std::nullopt;
    return std::pair(static_cast<std::size_t>(match->offset), std::size_t{match->match.line});
}

std::optional<core::DeepMatch> Anchored(const core::SignatureIndex& index, const std::vector<std::uint8_t>& data,
                                        std::size_t piece) {
    const core::DeepAnchors anchors(index);
    core::AnchoredDeepScanner scanner(index, anchors);
    for (std::size_t at = 0; at < data.size(); at += piece)
        if (scanner.Feed(std::span(data).subspan(at, std::min(piece, data.size() - at)))) break;
    return scanner.Finish();
}

TEST(DeepScanRange, FindsTheLowestOffsetInTheRangeCountedFromTheFileStart) {
    std::vector<std::uint8_t> file(0x30000, 0x90);
    const auto put = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(0x100, {0xE8, 0x12, 0x34, 0x56});    // before the range
    put(0x10FFE, {0xE8, 0x12, 0x34, 0x56});  // straddles the first two pieces read
    put(0x20000, {0xCA, 0xFE, 0xBA, 0xBE});
    const auto index = Index("[Cafe=CAFEBABE]\n[Call=E8::3456]\n");
    const core::DeepAnchors anchors(index);
    ASSERT_TRUE(anchors.Filters());
    const core::MemorySource source{core::ByteView(file)};
    struct Case {
        core::FileRange range;
        const char* name;  // nullptr: none
        std::uint64_t offset;
    } cases[] = {
        {{0, file.size()}, "Call", 0x100},
        {{0x1000, 0x2F000}, "Call", 0x10FFE},
        {{0x10FFF, 0x20000}, "Cafe", 0x20000},
        {{0x1000, 0x10001}, nullptr, 0},                 // ends inside the call's bytes
        {{0x1000, 0x10000 + 0x40000}, "Call", 0x10FFE},  // past the end of the file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.range.offset) + "+" + std::to_string(c.range.size));
        const auto found = core::DeepScanRange(index, anchors, source, c.range);
        ASSERT_EQ(found.has_value(), c.name != nullptr);
        if (!found) continue;
        EXPECT_EQ(found->match.Information(), c.name);
        EXPECT_EQ(found->offset, c.offset);
        EXPECT_EQ(found->match.lineNumber, std::string(c.name) == "Cafe" ? 1u : 2u);
    }
}

// The anchors only skip offsets: whatever the signatures and the data, the answer is that of
// every line tried at every offset, in pieces of any size.
TEST(AnchoredDeepScanner, AnswersAsEveryLineAtEveryOffset) {
    std::mt19937 random(20261214);
    const auto byte = [&] { return static_cast<std::uint8_t>(random() % 6 == 0 ? random() % 4 : random() % 256); };
    const char* kDigits = "0123456789ABCDEF";
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::uint8_t> data(300 + random() % 3000);
        for (auto& b : data) b = byte();
        // Patterns cut from the data, some digits made ':', plus a few that match nowhere.
        std::string file;
        for (int line = 0; line < 12; ++line) {
            const std::size_t length = 1 + random() % 80;
            const std::size_t at = random() % (data.size() - length);
            std::string pattern;
            for (std::size_t i = 0; i < length; ++i) {
                pattern += kDigits[data[at + i] >> 4];
                pattern += kDigits[data[at + i] & 0xF];
            }
            for (auto& digit : pattern)
                if (random() % 5 == 0) digit = ':';
            if (random() % 4 == 0) pattern[0] = pattern[0] == 'F' ? '0' : 'F';
            if (random() % 9 == 0) pattern.pop_back();  // half a byte at the end
            file += "[L" + std::to_string(line) + "=" + pattern + "]\n";
        }
        if (round % 10 == 9) file += "[Everything=]\n";
        const auto index = Index(file);
        const auto expected = core::testing::DeepByDigits(index.signatures(), data);
        for (const std::size_t piece : {1u, 7u, 16u, 17u, 100u, 5000u})
            EXPECT_EQ(Found(Anchored(index, data, piece)), expected) << file << " in pieces of " << piece;
    }
}

TEST(AnchoredDeepScanner, TheDataEndsWithAOneByteAnchor) {
    // The last byte starts no pair of bytes: a one-byte signature there is found all the same,
    // and a longer one that would need bytes past the end is not.
    std::vector<std::uint8_t> data(200, 0x90);
    data.back() = 0xC3;
    const auto index = Index("[Pair=C3CC]\n[One=C3]\n[Wild=C3::]\n");
    for (const std::size_t piece : {1u, 64u, 200u}) {
        SCOPED_TRACE(piece);
        const auto found = Anchored(index, data, piece);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->match.Information(), "One");
        EXPECT_EQ(found->offset, 199u);
    }
}

TEST(DeepAnchors, ASignatureWithoutAFixedByteTurnsTheFilterOff) {
    struct Case {
        std::string file;
        bool filters;
    } cases[] = {
        {"[A=E8123456]\n[B=" + std::string(900, ':') + "CAFE]", true},  // anchored anywhere in the pattern
        {"[A=E8]", true},                                               // one byte
        {"[A=83::::E2::::E2::FF]", true},                               // no two fixed together
        {"[A=E:1:3:]", false},                                          // no whole byte fixed
        {"[A=E812]\n[All=]", false},
        {"[A=e812]\n[B=E812]", true},  // a line that never matches needs no anchor
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(core::DeepAnchors(Index(c.file)).Filters(), c.filters);
    }
}

// Families of signatures that share a long run of common bytes (and so their anchors, beyond
// what is tested one by one), told apart only behind it, over data full of that run: the
// answer is the plain search's, whether a variant is there or not.
TEST(AnchoredDeepScanner, ManySignaturesPerAnchorAnswerAsThePlainSearch) {
    std::mt19937 random(2112);
    const char* kDigits = "0123456789ABCDEF";
    const auto hex = [&](std::uint8_t b) { return std::string{kDigits[b >> 4], kDigits[b & 0xF]}; };
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // The shared run: bytes of a prologue and zeros, some wild.
        std::vector<std::uint8_t> run(8 + random() % 90);
        for (auto& b : run) b = static_cast<std::uint8_t>(std::array{0x00, 0x55, 0x8B, 0xEC, 0x00, 0xFF}[random() % 6]);
        std::string shared;
        for (std::size_t i = 0; i < run.size(); ++i) shared += random() % 7 == 0 ? "::" : hex(run[i]);
        std::vector<std::uint8_t> data(2000 + random() % 4000);
        for (auto& b : data) b = static_cast<std::uint8_t>(random() % 3 == 0 ? random() % 256 : 0);
        for (std::size_t at = random() % 50; at + run.size() + 8 < data.size(); at += run.size() + random() % 200)
            std::copy(run.begin(), run.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
        std::string file;
        const std::size_t variants = 20 + random() % 200;
        for (std::size_t v = 0; v < variants; ++v) {
            std::string tail;
            // Tails of rare bytes anchor each variant apart; of zeros and FFs, the variants share
            // the run's anchor pair and distance but differ within its bytes (tested as one
            // group); of half-fixed bytes, their anchors are the same (tested once).
            for (std::size_t i = 0, n = 1 + random() % 6; i < n; ++i) {
                const auto b = static_cast<std::uint8_t>(random());
                tail += round % 3 == 0 ? hex(b) : round % 3 == 1 ? hex(b % 2 ? 0xFF : 0x00) : hex(b).substr(0, 1) + ":";
            }
            // Now and then a variant whose tail is in the data right behind a run.
            if (random() % 40 == 0) {
                const std::size_t at = random() % (data.size() - run.size() - 4);
                std::copy(run.begin(), run.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
                tail = hex(data[at + run.size()]) + hex(data[at + run.size() + 1]);
            }
            file += "[V" + std::to_string(v) + "=" + shared + tail + "]\n";
        }
        const auto index = Index(file);
        const auto expected = core::testing::DeepByDigits(index.signatures(), data);
        for (const std::size_t piece : {1u, 64u, 4096u, 100000u})
            EXPECT_EQ(Found(Anchored(index, data, piece)), expected) << "pieces of " << piece;
    }
}

}  // namespace
