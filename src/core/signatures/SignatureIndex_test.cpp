#include "core/signatures/SignatureIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "core/signatures/DeepScan.h"
#include "core/testing/PlainDeepScan.h"
#include "core/testing/SignatureCases.h"

namespace {

using core::testing::DeepByDigits;
using core::testing::DeepByLines;
using core::testing::FirstMatchingLine;

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

core::SignatureIndex Index(std::string_view signsFile) {
    return core::SignatureIndex(core::ParseSignatures(Bytes(signsFile)));
}

core::testing::PlainFound Found(const std::optional<core::DeepMatch>& found) {
    if (!found) return std::nullopt;
    return std::pair(static_cast<std::size_t>(found->offset), found->match.line);
}

// The program's deep scan over `data` cut into pieces of `piece` bytes; 0: all at once.
std::optional<core::DeepMatch> Deep(const core::SignatureIndex& index, const std::vector<std::uint8_t>& data,
                                    std::size_t piece = 0) {
    const core::DeepAnchors anchors(index);
    core::AnchoredDeepScanner scanner(index, anchors);
    const std::size_t step = piece ? piece : std::max<std::size_t>(data.size(), 1);
    for (std::size_t at = 0; at < data.size(); at += step) {
        if (scanner.Feed(std::span(data).subspan(at, std::min(step, data.size() - at)))) break;
    }
    return scanner.Finish();
}

const auto& kEntry = core::testing::kSignatureEntry;

TEST(SignatureIndex, AnswersAsTheLineScan) {
    std::vector<core::testing::SignatureCase> cases(std::begin(core::testing::kSignatureCases),
                                                    std::end(core::testing::kSignatureCases));
    cases.insert(cases.end(),
                 {
                     {"[Half=6:F:]\n[Low=:0:8]", "Low"},
                     {"[Odd=60E]", "Odd"},  // an odd digit is the high half
                     {"[Odd=60F]", "Unknown"},
                     {"[Second=60E8]\n[First=60]", "Second"},
                     {"[Any=::::::::]\n[Exact=60E8]", "Any"},
                     {"[Exact=60E8]\n[Any=::]", "Exact"},
                     {"[Miss=61]\n[Empty=]\n[Hit=60]", "Empty"},   // an empty pattern matches
                     {"[Miss=61]\n[Bracket=]]\n[Hit=60]", "Hit"},  // the data "]]": pattern "]" never matches
                     {"[Trailing=60E8] \n[Next=60]", "Next"},      // ']' joins the pattern
                     {"[Miss=61]\n[Bare\n[Later=60]", "Unknown"},  // empty name ends the scan
                     {"[Lead=::E8]", "Lead"},                      // wildcards first
                     {"[W=::E9]\n[X=:0E8]\n[Y=::::12]", "X"},
                     {"[Y=::::12]\n[X=:0E8]", "Y"},
                     {"[Mixed=60E8:2:4]", "Mixed"},
                     {"[Mixed=60E8:2:5]", "Unknown"},
                     {"[Dup=61]\n[Dup=61]\n[Dup=61]\n[Dup=61]\n[Dup=61]\n[Dup=61]\n[Hit=60E8]", "Hit"},
                 });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto signatures = core::ParseSignatures(Bytes(c.file));
        const auto index = Index(c.file);
        EXPECT_EQ(core::MatchSignatures(signatures, core::ByteView(kEntry), nullptr), c.result);
        EXPECT_EQ(index.EntryInformation(core::ByteView(kEntry)), c.result);
        const auto match = index.MatchEntry(core::ByteView(kEntry));
        const auto expected = FirstMatchingLine(signatures, core::ByteView(kEntry));
        ASSERT_EQ(match.has_value(), expected.has_value());
        if (match) {
            EXPECT_EQ(match->line, *expected);
            EXPECT_EQ(match->name, signatures.Name(signatures.lines[*expected]));
        }
    }
}

TEST(SignatureIndex, NamesTheMatchingLineByItsPlaceAndItsNumberInTheFile) {
    const auto index = Index("[Miss=61]\n; comment\n\n; more\n[Hit=60]\n[Later=60]");
    const auto match = index.MatchEntry(core::ByteView(kEntry));
    ASSERT_TRUE(match);
    EXPECT_EQ(match->name, "Hit");
    EXPECT_EQ(index.signatures().Name(index.signatures().lines.at(match->line)), "Hit");
    EXPECT_EQ(match->lineNumber, 5u);
}

// Many lines sharing their first bytes, so the index has to tell them apart further in; the
// one that matches sits at each place in turn, between lines that differ from the entry at
// each position.
TEST(SignatureIndex, FindsTheLineAmongManyWithTheSamePrefix) {
    const std::string entryHex = "60E8123456785DC3";
    for (std::size_t hit = 0; hit < 40; ++hit) {
        std::string file;
        for (std::size_t k = 0; k < 40; ++k) {
            std::string pattern = entryHex;
            if (k % 3 == 0) pattern.replace(2, 4, "::::");  // some lines wildcard the call
            if (k % 5 == 1) pattern[k % entryHex.size()] = ':';
            if (k != hit) pattern[4 + k % 12] = pattern[4 + k % 12] == 'F' ? '0' : 'F';  // differs there
            file += "[L" + std::to_string(k) + "=" + pattern + "]\n";
        }
        SCOPED_TRACE(file);
        const auto index = Index(file);
        const auto match = index.MatchEntry(core::ByteView(kEntry));
        ASSERT_TRUE(match);
        EXPECT_EQ(match->line, hit);
        EXPECT_EQ(match->Information(), "L" + std::to_string(hit));
        EXPECT_EQ(core::MatchSignatures(index.signatures(), core::ByteView(kEntry), nullptr),
                  "L" + std::to_string(hit));
    }
}

TEST(SignatureIndex, ShortEntryComparesAsZerosButADeepMatchMustLieInside) {
    const auto index = Index("[Tail=AABB00]\n[Inside=AA]");
    const std::vector<std::uint8_t> data = {0x11, 0xAA, 0xBB};
    EXPECT_EQ(index.EntryInformation(core::ByteView(std::span(data).subspan(1))), "Tail");
    const auto deep = Deep(index, data);
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->match.name, "Inside");
    EXPECT_EQ(deep->offset, 1u);
    EXPECT_FALSE(index.MatchAt(core::ByteView(data), 4));
}

TEST(SignatureIndex, DeepScanFindsTheLowestOffsetThenTheEarliestLine) {
    std::vector<std::uint8_t> data(200, 0x90);
    const auto put = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(37, {0xE8, 0x12, 0x34});
    put(120, {0xCC, 0xDD, 0xEE});
    struct Case {
        const char* file;
        const char* name;  // nullptr: no match
        std::size_t offset;
    } cases[] = {
        {"[Call=E81234]", "Call", 37},                   // a pattern at a known offset
        {"[Late=CCDDEE]\n[Early=E8::34]", "Early", 37},  // the lowest offset wins
        {"[Long=E81234]\n[Short=E812]", "Long", 37},     // same offset: the earlier line
        {"[Short=E812]\n[Long=E81234]", "Short", 37},
        {"[Nops=9090909090]", "Nops", 0},
        {"[Edge=EE90]", "Edge", 122},
        {"[End=9090909090909091]", nullptr, 0},
        {"[Past end=90909000]\n[Lower=ccdd]", nullptr, 0},  // nothing past the end compares as zero
        {"[Miss=ABCD]\n[Everything=]", "Everything", 0},    // nothing to compare: at the start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto index = Index(c.file);
        const auto found = Deep(index, data);
        ASSERT_EQ(found.has_value(), c.name != nullptr);
        if (!found) continue;
        EXPECT_EQ(found->match.name, c.name);
        EXPECT_EQ(found->offset, c.offset);
    }
}

TEST(SignatureIndex, StreamedDeepScanFindsMatchesAcrossPieces) {
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 % 255);  // never 0xFF
    const std::vector<std::uint8_t> needle = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03};
    const auto index = Index("[Needle=DEAD::EF010203]\n[Short=DEADBE]\n[Wide=" + std::string(60, ':') + "FF]");
    for (const std::size_t at : {0u, 1u, 63u, 64u, 65u, 127u, 150u, 293u}) {
        auto copy = data;
        std::copy(needle.begin(), needle.end(), copy.begin() + static_cast<std::ptrdiff_t>(at));
        const auto whole = Deep(index, copy);
        ASSERT_TRUE(whole) << at;
        EXPECT_EQ(whole->offset, at);
        EXPECT_EQ(whole->match.name, "Needle");
        EXPECT_EQ(Found(whole), DeepByDigits(index.signatures(), copy));
        for (const std::size_t piece : {1u, 2u, 3u, 5u, 16u, 64u, 1000u}) {
            EXPECT_EQ(Found(Deep(index, copy, piece)), Found(whole)) << at << " in pieces of " << piece;
        }
    }
}

// Long data, so the scan goes on block by block: lines anchored by two bytes, by one byte
// between wildcards, far behind their start, or inside runs of zeros, placed across the
// blocks' edges; the first of them must be found wherever it lies.
TEST(SignatureIndex, DeepScanOverLongDataFindsLinesAcrossItsBlocks) {
    const std::string file =
        "[Pair=E8123456]\n"
        "[Single bytes=A1::B2::C3]\n"
        "[Far anchor=" +
        std::string(100, ':') +
        "5A5B5C]\n"
        "[Zeros=00000000000000000000000000000000::7E7F]\n"
        "[Wild start=::::9D9E]\n";
    const auto signatures = core::ParseSignatures(Bytes(file));
    const core::SignatureIndex index(signatures);
    const std::vector<std::vector<std::uint8_t>> needles = {
        {0xE8, 0x12, 0x34, 0x56},
        {0xA1, 0x00, 0xB2, 0x00, 0xC3},
        {0x5A, 0x5B, 0x5C},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x7E, 0x7F},
        {0x9D, 0x9E}};
    std::mt19937 random(4096);
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{4090}, std::size_t{4096}, std::size_t{8180}, std::size_t{9990}}) {
        for (std::size_t which = 0; which < needles.size(); ++which) {
            std::vector<std::uint8_t> data(10000);
            for (auto& b : data) b = static_cast<std::uint8_t>(random() % 7 == 0 ? 0 : 0x20 + random() % 0x40);
            const auto& needle = needles[which];
            std::copy_n(needle.begin(), std::min(needle.size(), data.size() - at),
                        data.begin() + static_cast<std::ptrdiff_t>(at));
            SCOPED_TRACE(std::to_string(at) + " " + std::to_string(which));
            const auto expected = DeepByDigits(signatures, data);
            EXPECT_EQ(Found(Deep(index, data)), expected);
            EXPECT_EQ(Found(Deep(index, data, 1000)), expected);
            if (at + needle.size() <= data.size() && at >= 100) {
                EXPECT_TRUE(expected.has_value());
            }
        }
    }
}

// Random signature files of the shapes the cut rules tell apart, against random bytes that
// share many of their patterns' bytes: the index must give the line scan's answer each time.
class RandomSignatures {
public:
    explicit RandomSignatures(std::uint32_t seed) : random_(seed) {}

    std::vector<std::uint8_t> Data(std::size_t size) {
        static const std::uint8_t kCommon[] = {0x00, 0x60, 0xE8, 0x12, 0xFF, 0x5D};
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes) b = Chance(4) ? static_cast<std::uint8_t>(Below(256)) : kCommon[Below(6)];
        return bytes;
    }

    std::string File(const std::vector<std::uint8_t>& near) {
        std::string file;
        const std::size_t lines = Below(40);
        for (std::size_t k = 0; k < lines; ++k) file += Line(near, k) + (Chance(3) ? "\r\n" : "\n");
        return file;
    }

private:
    std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    bool Chance(std::size_t oneIn) { return Below(oneIn) == 0; }

    std::string Line(const std::vector<std::uint8_t>& near, std::size_t k) {
        static const char kDigits[] = "0123456789ABCDEF";
        const std::size_t from = Chance(3) ? Below(near.size() / 2 + 1) : 0;
        std::string pattern;
        const std::size_t digits = Chance(8) ? Below(3) : 1 + Below(24);
        for (std::size_t i = 0; i < digits; ++i) {
            const std::size_t at = from + i / 2;
            char digit = at < near.size() ? kDigits[i % 2 == 0 ? near[at] >> 4 : near[at] & 0xF] : '0';
            if (Chance(5))
                digit = ':';
            else if (Chance(12))
                digit = kDigits[Below(16)];
            pattern += digit;
        }
        if (Chance(12)) pattern = std::string(Below(6), ':');
        if (Chance(40) && !pattern.empty()) pattern[Below(pattern.size())] = "ae]x "[Below(5)];
        const std::string name = Chance(15) ? "" : "L" + std::to_string(k);
        switch (Below(30)) {
        case 0: return name;                                // no '[': never takes part
        case 1: return "[" + name;                          // neither '=' nor ']'
        case 2: return "[" + name + "=" + pattern;          // no ']'
        case 3: return "[" + name + "=" + pattern + "] ";   // text after ']'
        case 4: return "; [" + name + "=" + pattern + "]";  // '[' not first
        case 5: return "[" + name + "]=" + pattern + "]";   // ']' before '='
        default: return "[" + name + "=" + pattern + "]";
        }
    }

    std::mt19937 random_;
};

TEST(SignatureIndex, RandomFilesAnswerAsTheLineScan) {
    RandomSignatures random(20261213);
    int matched = 0;
    for (int round = 0; round < 2000; ++round) {
        const auto near = random.Data(12);
        const auto file = random.File(near);
        const auto signatures = core::ParseSignatures(Bytes(file));
        const core::SignatureIndex index(signatures);
        for (const auto& entry : {near, random.Data(12), random.Data(3)}) {
            const core::ByteView atEntry(entry);
            ASSERT_EQ(index.EntryInformation(atEntry), core::MatchSignatures(signatures, atEntry, nullptr)) << file;
            const auto match = index.MatchEntry(atEntry);
            const auto expected = FirstMatchingLine(signatures, atEntry);
            ASSERT_EQ(match ? std::optional(match->line) : std::nullopt, expected) << file;
            matched += expected.has_value();
        }
    }
    EXPECT_GT(matched, 2000);  // the cases are not mostly misses
}

TEST(SignatureIndex, RandomDeepScansAnswerAsEveryLineAtEveryOffset) {
    RandomSignatures random(1213);
    int found = 0;
    for (std::size_t round = 0; round < 1500; ++round) {
        const auto near = random.Data(10);
        const auto file = random.File(near);
        const auto signatures = core::ParseSignatures(Bytes(file));
        const core::SignatureIndex index(signatures);
        auto data = random.Data(round % 40);
        const std::size_t at = data.size() / 3;
        std::copy_n(near.begin(), std::min(near.size(), data.size() - at),
                    data.begin() + static_cast<std::ptrdiff_t>(at));
        const auto expected = DeepByLines(signatures, data);
        const auto whole = Deep(index, data);
        ASSERT_EQ(Found(whole), expected) << file;
        ASSERT_EQ(Found(Deep(index, data, 1 + round % 7)), expected) << file;
        found += expected.has_value();
    }
    EXPECT_GT(found, 500);
}

}  // namespace
