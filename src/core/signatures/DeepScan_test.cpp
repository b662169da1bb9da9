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

namespace {

// Bytes that look like x86 code: the instructions and runs that real sections are made of
// (prologues, calls, import thunks, zeros and FFs), with random bytes between them, so that
// the anchors' chance pairs and the signatures' common heads turn up as often as they do in
// files.
std::vector<std::uint8_t> CodeLike(std::mt19937& random, std::size_t size) {
    static const std::vector<std::vector<std::uint8_t>> kFragments = {
        {0x55, 0x8B, 0xEC},
        {0x57, 0x56},
        {0x5E, 0xC3},
        {0xFF, 0x25},
        {0xFF, 0x15},
        {0x64, 0xA1, 0, 0, 0, 0},
        {0xE8},
        {0x83, 0xEC},
        {0x8B, 0x45},
        {0x89, 0x45},
        {0x48, 0x83, 0xEC, 0x28},
        {0, 0, 0, 0},
        {0xFF, 0xFF, 0xFF},
        {0x90, 0x90, 0x90},
        {0xCC, 0xCC},
        {0xE2},
        {0x60, 0xE8, 0, 0},
        {0x6A, 0x00},
        {0xC3},
        {0x33, 0xC0},
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size + 8);
    while (bytes.size() < size) {
        if (random() % 3 == 0) {
            bytes.push_back(static_cast<std::uint8_t>(random() % 0xF1));  // F1 (icebp) only where planted
        } else {
            const auto& fragment = kFragments[random() % kFragments.size()];
            bytes.insert(bytes.end(), fragment.begin(), fragment.end());
        }
    }
    bytes.resize(size);
    return bytes;
}

// The bytes a pattern stands for, its wildcards filled at random (a half-fixed byte keeps its
// fixed half); an odd last digit is the high half of one more byte.
std::vector<std::uint8_t> Instance(std::mt19937& random, std::string_view pattern) {
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < pattern.size(); i += 2) {
        const int high = pattern[i] == ':' ? static_cast<int>(random() % 16) : digit(pattern[i]);
        const int low =
            i + 1 >= pattern.size() || pattern[i + 1] == ':' ? static_cast<int>(random() % 16) : digit(pattern[i + 1]);
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

// Every signature set here against the plain search (every line at every offset) over
// code-like sections, each with some of its patterns planted where a streamed scan can go
// wrong: at the section's first and last bytes, across the pieces it is read in (64 KB),
// cut off by the section's end, and overlapping one another (a later line at a lower
// offset; two lines at the same offset, where the first in the file must win).
TEST(DeepScanRange, AnswersAsThePlainSearchOverCodeLikeSections) {
    const std::vector<std::vector<std::string>> kSets = {
        // Heads of common code with rare bytes behind them, and lines that differ late.
        {"558BEC83EC::535657", "558BEC6AFF68::::::::64A100000000", "FF25::::::::", "E8::::::::5E5B",
         "64A1000000005589E583EC", "5756E8::::FFFF"},
        // No two fixed bytes in a row: one-byte anchors, at every distance.
        {"81::::::::::83::::::::::::::83::::E2::EB", "E2::EB", "83::::E2::::E2::FF"},
        // Half-fixed bytes, an odd last digit, a pattern of one byte.
        {"6:F:E8", "60E", "E:8:::::::::C3", "FF:5"},
        // A family sharing a long run of common bytes, told apart behind it.
        {"00000000::00000000FFFFFFFF9090A1", "00000000::00000000FFFFFFFF9090A2", "00000000::00000000FFFFFFFF::90A3",
         "00000000::00000000FFFFFFFF", "CCCC::CCCC"},
        // One byte, planted only, so that the last place of a section is looked at too.
        {"F1", "E8::::::::F1", "F1F1"},
        // Long patterns, rare bytes far from their start.
        {std::string(60, ':') + "D6F19B", "60E80000000058" + std::string(40, ':') + "C3CC",
         "9C60" + std::string(496, ':') + "61"},
    };
    std::mt19937 random(20270104);
    const std::size_t kPiece = 64 * 1024;
    for (std::size_t set = 0; set < kSets.size(); ++set) {
        std::string file;
        for (std::size_t line = 0; line < kSets[set].size(); ++line)
            file += "[L" + std::to_string(line) + "=" + kSets[set][line] + "]\n";
        const auto index = Index(file);
        const core::DeepAnchors anchors(index);
        ASSERT_TRUE(anchors.Filters()) << file;
        for (const std::size_t size :
             {std::size_t{1}, std::size_t{37}, std::size_t{5000}, kPiece - 3, kPiece + 700, 2 * kPiece + 333}) {
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE(file + " size " + std::to_string(size) + " round " + std::to_string(round));
                // The section lies 512 bytes into the file, which goes on 300 bytes beyond it.
                auto bytes = CodeLike(random, size + 812);
                const auto plant = [&](std::size_t at, const std::string& pattern) {
                    const auto instance = Instance(random, pattern);
                    for (std::size_t k = 0; k < instance.size() && 512 + at + k < bytes.size(); ++k)
                        bytes[512 + at + k] = instance[k];
                };
                const auto& patterns = kSets[set];
                const auto pattern = [&]() -> const std::string& { return patterns[random() % patterns.size()]; };
                const auto length = [](const std::string& p) { return (p.size() + 1) / 2; };
                if (round == 0) plant(0, pattern());
                if (round == 1) {
                    const auto& last = pattern();
                    if (length(last) <= size) plant(size - length(last), last);  // ends at the last byte
                    const auto& cut = pattern();
                    if (length(cut) > 1 && length(cut) <= size) plant(size - length(cut) + 1, cut);  // one byte short
                }
                if (size > kPiece) {
                    const auto& across = pattern();
                    plant(kPiece - length(across) / 2, across);
                }
                if (round == 2 && size > 600) {
                    const std::size_t at = random() % (size - 600);
                    plant(at + 3, patterns.back());
                    plant(at, patterns.front());  // overlaps the one behind it
                    plant(at + 100, patterns[1]);
                    plant(at + 100, patterns[0]);  // the same offset
                }
                const std::span<const std::uint8_t> section = std::span(bytes).subspan(512, size);
                const auto expected = core::testing::DeepByDigits(index.signatures(), section);
                const core::MemorySource source{core::ByteView(bytes)};
                const auto found = core::DeepScanRange(index, anchors, source, {512, size});
                auto answer = Found(found);
                if (answer) answer->first -= 512;
                EXPECT_EQ(answer, expected);
                for (const std::size_t piece : {std::size_t{1000}, std::size_t{4099}}) {
                    const std::vector<std::uint8_t> copy(section.begin(), section.end());
                    EXPECT_EQ(Found(Anchored(index, copy, piece)), expected) << "in pieces of " << piece;
                }
            }
        }
    }
}

// More anchors' rows than the scan's byte table can name (it names 254; the rest are found by
// their rank): every one of 600 signatures of rare bytes, some planted in code-like bytes, is
// found as the plain search finds it, one-byte anchors among them.
TEST(DeepScanRange, RowsBeyondThoseTheByteTableNamesAnswerAsThePlainSearch) {
    std::mt19937 random(600);
    const char* kDigits = "0123456789ABCDEF";
    std::vector<std::string> patterns;
    std::string file;
    for (int line = 0; line < 600; ++line) {
        std::string pattern;
        for (int b = 0; b < 6; ++b) {
            const auto byte = static_cast<std::uint8_t>(random());
            pattern +=
                line % 50 == 0 && b % 2 == 1 ? std::string("::") : std::string{kDigits[byte >> 4], kDigits[byte & 0xF]};
        }
        patterns.push_back(pattern);
        file += "[L" + std::to_string(line) + "=" + pattern + "]\n";
    }
    const auto index = Index(file);
    const core::DeepAnchors anchors(index);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto bytes = CodeLike(random, 12000);
        for (int planted = 0; planted < 3; ++planted) {
            const auto instance = Instance(random, patterns[random() % patterns.size()]);
            std::copy(instance.begin(), instance.end(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(random() % (bytes.size() - instance.size())));
        }
        const auto expected = core::testing::DeepByDigits(index.signatures(), bytes);
        ASSERT_TRUE(expected);
        EXPECT_EQ(
            Found(core::DeepScanRange(index, anchors, core::MemorySource(core::ByteView(bytes)), {0, bytes.size()})),
            expected);
        // Each line alone where the plain search stopped, and at the start of its own section.
        for (std::size_t line = 0; line < patterns.size(); line += 7) {
            const auto instance = Instance(random, patterns[line]);
            auto alone = CodeLike(random, 500);
            std::copy(instance.begin(), instance.end(), alone.begin() + 200);
            EXPECT_EQ(Found(core::DeepScanRange(index, anchors, core::MemorySource(core::ByteView(alone)),
                                                {0, alone.size()})),
                      core::testing::DeepByDigits(index.signatures(), alone))
                << patterns[line];
        }
    }
}

// A thread's scans share one window. A section that ends inside a pattern is not completed by
// the bytes a longer scan before it left there, nor does a scan stopped by a failed read leave
// anything that changes the next one's answer.
TEST(DeepScanRange, TheWindowAScanLeavesBehindIsNotReadByTheNext) {
    const auto index = Index("[Tail=E2::EB5D5EC3]\n");
    const core::DeepAnchors anchors(index);
    std::vector<std::uint8_t> longer(200000, 0x90);
    const std::vector<std::uint8_t> tail = {0xE2, 0x00, 0xEB, 0x5D, 0x5E, 0xC3};
    for (std::size_t at = 0; at + tail.size() < longer.size(); at += 997)
        std::copy(tail.begin(), tail.end(), longer.begin() + static_cast<std::ptrdiff_t>(at));
    class FailingSource final : public core::FileSource {
    public:
        explicit FailingSource(core::ByteView bytes) : bytes_(bytes) {}
        std::uint64_t Size() const override { return bytes_.size(); }
        std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
            if (offset > 0) throw std::runtime_error("read failed");
            return core::MemorySource(bytes_).ReadAt(offset, out);
        }

    private:
        core::ByteView bytes_;
    };
    for (int repeat = 0; repeat < 2; ++repeat) {
        SCOPED_TRACE(repeat);
        // A scan that fails on its second read.
        std::vector<std::uint8_t> late(longer.size(), 0x90);
        std::copy(tail.begin(), tail.end(), late.end() - 6);
        EXPECT_THROW(core::DeepScanRange(index, anchors, FailingSource(core::ByteView(late)), {0, late.size()}),
                     std::runtime_error);
        // The longer scan, which stops at its first match, at 0, with its first piece in the window.
        const auto first =
            core::DeepScanRange(index, anchors, core::MemorySource(core::ByteView(longer)), {0, longer.size()});
        ASSERT_TRUE(first);
        EXPECT_EQ(first->offset, 0u);
        // The same bytes as the window held, cut one byte short of the pattern's end.
        for (std::size_t cut = 1; cut <= tail.size(); ++cut) {
            const std::vector<std::uint8_t> shorter(longer.begin(),
                                                    longer.begin() + 997 + static_cast<std::ptrdiff_t>(cut));
            const auto found = core::DeepScanRange(index, anchors, core::MemorySource(core::ByteView(shorter)),
                                                   {997, shorter.size() - 997});
            EXPECT_EQ(found.has_value(), cut == tail.size()) << cut;
        }
    }
}

}  // namespace
