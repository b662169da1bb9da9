#include "core/signatures/DeepScan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <tuple>

#include "core/bytes/ThreadKept.h"
#include "core/signatures/CodePairs.h"

namespace core {
namespace {

// How often each byte turns up in code, per 100,000 bytes: measured over the sections that
// hold the entry point in 1,566 PE files (Wine's and MinGW-w64's programs and libraries for
// x86 and x64, NSIS's stubs and plug-ins). Zero, 0xFF, REX prefixes, ModRM bytes and the
// common opcodes lead; an anchor of rare bytes points back to few offsets.
constexpr std::array<std::uint16_t, 256> kPer100000 = {
    15026, 1588, 627, 615, 1779, 762, 282, 204, 1268, 184, 123, 112,  673,  363,  100, 2449, 836,  203,  80,  91,
    372,   502,  76,  58,  374,  69,  50,  49,  279,  75,  57,  491,  508,  53,   66,  41,   3960, 148,  379, 38,
    357,   136,  47,  55,  146,  65,  124, 45,  365,  456, 47,  59,   158,  69,   43,  45,   297,  294,  49,  92,
    168,   95,   46,  45,  541,  713, 133, 329, 2024, 805, 177, 138,  3205, 331,  69,  97,   1172, 291,  79,  58,
    440,   169,  84,  311, 384,  454, 252, 205, 214,  159, 60,  311,  312,  390,  299, 229,  194,  117,  116, 185,
    202,   206,  779, 97,  232,  96,  111, 93,  239,  119, 129, 132,  216,  129,  83,  75,   747,  485,  169, 65,
    149,   71,   83,  78,  215,  121, 84,  79,  418,  202, 69,  1614, 883,  1218, 74,  76,   231,  4214, 47,  2741,
    167,   2030, 64,  52,  1870, 48,  39,  53,  185,  103, 45,  42,   99,   38,   36,  39,   102,  74,   44,  44,
    142,   88,   32,  49,  89,   42,  41,  27,  122,  37,  39,  37,   94,   35,   31,  67,   127,  39,   41,  39,
    339,   65,   366, 231, 355,  206, 164, 61,  143,  81,  74,  60,   894,  407,  376, 573,  370,  154,  253, 1391,
    193,   312,  108, 121, 152,  59,  78,  61,  271,  121, 254, 110,  122,  65,   105, 81,   329,  356,  106, 167,
    108,   118,  93,  85,  298,  110, 119, 72,  258,  188, 62,  58,   1124, 633,  117, 306,  616,  78,   70,  88,
    339,   152,  156, 265, 136,  60,  414, 125, 303,  170, 199, 151,  318,  239,  530, 5283,
};

double Frequency(std::uint8_t byte) { return kPer100000[byte] / 100000.0; }

// The pair's own frequency where code holds it often; the bytes' product, which misses that
// code is made of instructions, below the table's floor.
double PairFrequency(std::uint8_t first, std::uint8_t second) {
    const std::uint16_t key = static_cast<std::uint16_t>(second << 8 | first);
    const auto row = std::lower_bound(kCodePairs.begin(), kCodePairs.end(), key,
                                      [](const CodePair& pair, std::uint16_t k) { return pair.key < k; });
    if (row != kCodePairs.end() && row->key == key) return row->perMillion / 1e6;
    return std::min(Frequency(first) * Frequency(second), kCodePairsFloor / 1e6);
}

std::optional<std::uint8_t> Digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// The first bytes of a pattern as far as they are fixed: each byte, or nothing where a digit
// is ':'. False when the pattern can never match (a character that is neither a digit nor ':').
bool FixedBytes(std::string_view pattern, std::vector<std::optional<std::uint8_t>>& bytes) {
    bytes.assign((pattern.size() + 1) / 2, std::nullopt);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != ':' && !Digit(pattern[i])) return false;
    for (std::size_t b = 0; 2 * b + 1 < pattern.size(); ++b) {
        const auto high = Digit(pattern[2 * b]), low = Digit(pattern[2 * b + 1]);
        if (high && low) bytes[b] = static_cast<std::uint8_t>(*high << 4 | *low);
    }
    return true;
}

// The eight bytes of a pattern from `at` as a little-endian number, and the mask of those
// that are fixed.
void Fixed(const std::vector<std::optional<std::uint8_t>>& bytes, std::size_t at, std::uint64_t& value,
           std::uint64_t& mask) {
    for (std::size_t k = 0; k < 8 && at + k < bytes.size(); ++k) {
        if (!bytes[at + k]) continue;
        value |= std::uint64_t{*bytes[at + k]} << (8 * k);
        mask |= std::uint64_t{0xFF} << (8 * k);
    }
}

// From `at` on, the first group of eight places where some anchor's pair stands, with a bit
// for each of those places; or where too few bytes are left for a group. Most places are no
// anchor: sixteen pairs are looked up at a time, each with a load of its own and a load of the
// table, and tested with one branch; a function of its own, so that nothing the marking
// touches keeps this loop's values out of registers.
[[gnu::noinline]] std::pair<std::size_t, unsigned> SkipToAnchors(const std::uint8_t* bytes, std::size_t at,
                                                                 std::size_t size, const std::uint8_t* present) {
    static_assert(std::endian::native == std::endian::little, "pairs are read from little-endian words");
    const auto key = [&](std::size_t from) {
        std::uint16_t pair;
        std::memcpy(&pair, bytes + from, 2);
        return pair;
    };
    for (; at + 17 <= size; at += 16) {
        unsigned any = 0;
        for (unsigned k = 0; k < 16; ++k) any |= present[key(at + k)];
        if (!any) continue;
        unsigned found = 0;
        for (unsigned k = 0; k < 8; ++k) found |= unsigned{present[key(at + k)] != 0} << k;
        if (found) return {at, found};
        for (unsigned k = 0; k < 8; ++k) found |= unsigned{present[key(at + 8 + k)] != 0} << k;
        return {at + 8, found};
    }
    for (; at + 9 <= size; at += 8) {
        unsigned found = 0;
        for (unsigned k = 0; k < 8; ++k) found |= unsigned{present[key(at + k)] != 0} << k;
        if (found) return {at, found};
    }
    return {at, 0};
}

}  // namespace

DeepAnchors::DeepAnchors(const SignatureIndex& index) {
    const auto& signatures = index.signatures();
    std::vector<std::optional<std::uint8_t>> bytes;
    // An anchor of two fixed bytes belongs to their pair; one of a single fixed byte to every
    // pair that begins with it, and is kept once per byte until the table is laid out.
    std::vector<std::pair<std::uint32_t, Anchor>> pairs;  // by key
    std::array<std::vector<Anchor>, 256> singles;         // by their byte
    for (const auto& line : signatures.lines) {
        if (!line.takesPart) continue;
        const auto pattern = signatures.Pattern(line);
        if (line.dataEmpty || pattern.empty()) {
            filters_ = false;  // matches everywhere; no line after it is reached
            break;
        }
        if (!FixedBytes(pattern, bytes)) continue;
        // The anchor least likely to turn up by chance: two fixed bytes in a row, or one.
        std::optional<std::size_t> best;
        bool pair = false;
        double bestFrequency = 1;
        for (std::size_t k = 0; k < bytes.size() && k < kAnchorReach; ++k) {
            if (!bytes[k]) continue;
            const bool pairHere = k + 1 < bytes.size() && bytes[k + 1];
            const double frequency = pairHere ? PairFrequency(*bytes[k], *bytes[k + 1]) : Frequency(*bytes[k]);
            if (!best || frequency < bestFrequency) {
                best = k;
                pair = pairHere;
                bestFrequency = frequency;
            }
        }
        if (!best) {
            filters_ = false;
            continue;
        }
        Anchor anchor;
        anchor.distance = static_cast<std::uint32_t>(*best);
        Fixed(bytes, *best, anchor.value, anchor.mask);
        // The other eight: where the fixed bytes the first eight leave out are rarest.
        double otherFrequency = 1;
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            double frequency = 1;
            for (std::size_t k = at; k < at + 8 && k < bytes.size(); ++k)
                if (bytes[k] && (k < *best || k >= *best + 8)) frequency *= Frequency(*bytes[k]);
            if (frequency < otherFrequency) {
                otherFrequency = frequency;
                anchor.other = static_cast<std::uint32_t>(at);
            }
        }
        if (otherFrequency < 1) Fixed(bytes, anchor.other, anchor.otherValue, anchor.otherMask);
        if (pair) {
            const auto key = Key(*bytes[*best], *bytes[*best + 1]);
            pairs.emplace_back(static_cast<std::uint32_t>(key), anchor);
            present_[key / 64] |= std::uint64_t{1} << (key % 64);
        } else {
            singles[*bytes[*best]].push_back(anchor);
            for (std::size_t next = 0; next < 256; ++next) {
                const auto key = Key(*bytes[*best], static_cast<std::uint8_t>(next));
                present_[key / 64] |= std::uint64_t{1} << (key % 64);
            }
        }
    }
    // Anchors that test the same bytes mark the same offsets: one of them is enough. Many
    // signatures of one family share their anchor (the same rare pair at the same distance);
    // past kAnchorsPerDistance of them, the group's bytes in common are tested once and the
    // index tells the signatures apart, so the work at a pair stays bounded whatever the
    // number of signatures.
    const auto same = [](const Anchor& a, const Anchor& b) {
        return std::tie(a.distance, a.value, a.mask, a.other, a.otherValue, a.otherMask) ==
               std::tie(b.distance, b.value, b.mask, b.other, b.otherValue, b.otherMask);
    };
    // A pair's anchors in order, one of each, past kAnchorsPerDistance at one distance merged.
    const auto layOut = [&](std::vector<Anchor>& group, std::vector<Anchor>& out) {
        std::sort(group.begin(), group.end(), [](const Anchor& a, const Anchor& b) {
            return std::tie(a.distance, a.value, a.mask, a.other, a.otherValue, a.otherMask) <
                   std::tie(b.distance, b.value, b.mask, b.other, b.otherValue, b.otherMask);
        });
        out.clear();
        for (std::size_t from = 0; from < group.size();) {
            std::size_t to = from;
            while (to < group.size() && group[to].distance == group[from].distance) ++to;
            const std::size_t first = out.size();
            for (std::size_t k = from; k < to; ++k)
                if (out.size() == first || !same(out.back(), group[k])) out.push_back(group[k]);
            if (out.size() - first > kAnchorsPerDistance) {
                Anchor merged = out[first];
                for (std::size_t k = first; k < out.size(); ++k)
                    merged.mask &= out[k].mask & ~(out[k].value ^ merged.value);
                merged.value &= merged.mask;
                merged.other = 0;
                merged.otherValue = merged.otherMask = 0;
                out.resize(first);
                out.push_back(merged);
            }
            from = to;
        }
    };
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Pairs that only single-byte anchors reach share one layout per byte, made once.
    std::array<std::vector<Anchor>, 256> singlesLaidOut;
    for (std::size_t b = 0; b < 256; ++b)
        if (!singles[b].empty()) layOut(singles[b], singlesLaidOut[b]);
    presentBytes_.assign(std::size_t{1} << 16, 0);
    for (std::size_t word = 1; word < rank_.size(); ++word)
        rank_[word] = rank_[word - 1] + static_cast<std::uint32_t>(std::popcount(present_[word - 1]));
    const std::size_t keys = rank_.back() + static_cast<std::size_t>(std::popcount(present_.back()));
    begin_.assign(keys + 1, 0);
    // A row for each present key, in key order.
    std::vector<Anchor> group, laidOut;
    std::size_t nextPair = 0, slot = 0;
    std::array<std::size_t, 256> singleRow{};  // the number of each byte's shared row, once made
    for (std::size_t word = 0; word < present_.size(); ++word) {
        for (std::uint64_t bits = present_[word]; bits != 0; bits &= bits - 1) {
            const std::size_t key = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
            const auto& single = singles[key & 0xFF];
            std::span<const Anchor> row = singlesLaidOut[key & 0xFF];
            const bool pairsHere = nextPair < pairs.size() && pairs[nextPair].first == key;
            if (pairsHere) {
                group.assign(single.begin(), single.end());
                for (; nextPair < pairs.size() && pairs[nextPair].first == key; ++nextPair)
                    group.push_back(pairs[nextPair].second);
                layOut(group, laidOut);
                row = laidOut;
            }
            const auto first = static_cast<std::uint32_t>(anchors_.size());
            begin_[slot++] = first;
            anchors_.insert(anchors_.end(), row.begin(), row.end());
            // The keys that only one-byte anchors reach share that byte's row.
            auto& shared = singleRow[key & 0xFF];
            std::size_t number = kRankedRow;
            if (!pairsHere && shared != 0) {
                number = shared;
            } else if (rows_.size() + 1 < kRankedRow) {
                rows_.push_back({first, static_cast<std::uint32_t>(anchors_.size())});
                number = rows_.size();
                if (!pairsHere) shared = number;
            }
            presentBytes_[key] = static_cast<std::uint8_t>(number);
        }
    }
    begin_[keys] = static_cast<std::uint32_t>(anchors_.size());
}

std::span<std::uint8_t> AnchoredDeepScanner::Room(std::size_t size) {
    auto& window = buffers_.window;
    if (buffers_.capacity - size_ < size) {
        const std::size_t capacity = std::max(size_ + size, 2 * buffers_.capacity);
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        if (size_ > 0) std::memcpy(grown.get(), window.get(), size_);
        window = std::move(grown);
        buffers_.capacity = capacity;
    }
    return {window.get() + size_, size};
}

bool AnchoredDeepScanner::Commit(std::size_t arrived) {
    if (found_ || finished_) return true;
    size_ += arrived;
    Scan(false);
    return found_.has_value();
}

bool AnchoredDeepScanner::Feed(std::span<const std::uint8_t> piece) {
    if (found_ || finished_) return true;
    if (!piece.empty()) std::memcpy(Room(piece.size()).data(), piece.data(), piece.size());
    return Commit(piece.size());
}

std::optional<DeepMatch> AnchoredDeepScanner::Finish() {
    if (!finished_ && !found_) {
        if (windowAt_ == 0 && size_ == 0) {
            // Empty data: only a line that matches everything can match, at its start.
            if (const auto match = index_.MatchAt(ByteView(), 0)) found_ = DeepMatch{*match, 0};
        } else {
            Scan(true);
        }
    }
    finished_ = true;
    size_ = 0;
    buffers_.candidates.clear();
    return found_;
}

void AnchoredDeepScanner::Scan(bool atEnd) {
    const std::size_t size = size_;
    auto& window = buffers_.window;
    auto& kept = buffers_.candidates;
    kept.resize((size + 63) / 64, 0);
    // Marks every offset an anchor points back to, for the pairs that are wholly here.
    const std::uint8_t* bytes = window.get();
    std::uint64_t* candidates = kept.data();
    // The eight bytes from `at`, as far as they are here: a missing one is not compared.
    const auto same = [&](std::size_t at, std::uint64_t value, std::uint64_t mask) {
        if (at >= size) return true;
        std::uint64_t word = 0;
        const std::size_t here = std::min<std::size_t>(8, size - at);
        std::memcpy(&word, bytes + at, here);
        if (here < 8) mask &= (std::uint64_t{1} << (8 * here)) - 1;
        return (word & mask) == (value & mask);
    };
    const auto mark = [&](std::size_t at, std::uint8_t second) {
        for (const auto& anchor : anchors_.At(bytes[at], second)) {
            if (anchor.distance > at || !same(at, anchor.value, anchor.mask)) continue;
            const std::size_t offset = at - anchor.distance;
            if (!same(offset + anchor.other, anchor.otherValue, anchor.otherMask)) continue;
            candidates[offset / 64] |= std::uint64_t{1} << (offset % 64);
        }
    };
    std::size_t at = marked_;
    for (;;) {
        unsigned found;
        std::tie(at, found) = SkipToAnchors(bytes, at, size, anchors_.PresentBytes());
        if (!found) break;
        for (; found; found &= found - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(found));
            mark(at + k, bytes[at + k + 1]);
        }
        at += 8;
    }
    for (; at + 1 < size; ++at) {
        if (anchors_.AnyAt(bytes[at], bytes[at + 1])) mark(at, bytes[at + 1]);
    }
    marked_ = at;
    // The last byte starts no pair, but it can be a one-byte anchor: those are under every
    // second byte, so under zero too (a pair anchor found that way is no match, and the
    // index says so).
    if (atEnd && at < size && anchors_.AnyAt(bytes[at], 0)) mark(at, 0);
    // An offset is decided once every anchor that could point to it, and the longest
    // pattern behind it, has arrived. What is decided goes in whole words of the candidates.
    const std::size_t needed = std::max(index_.LongestPattern(), DeepAnchors::kAnchorReach + 1);
    const std::size_t decided = atEnd ? size : (size >= needed ? (size - needed + 1) / 64 * 64 : 0);
    const ByteView data(std::span(bytes, size));
    const auto tryAt = [&](std::size_t offset) {
        if (const auto match = index_.MatchAt(data, offset)) found_ = DeepMatch{*match, windowAt_ + offset};
        return found_.has_value();
    };
    if (anchors_.Filters()) {
        for (std::size_t word = 0; word * 64 < decided; ++word) {
            std::uint64_t bits = candidates[word];
            if (decided - word * 64 < 64) bits &= (std::uint64_t{1} << (decided - word * 64)) - 1;
            for (; bits; bits &= bits - 1)
                if (tryAt(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)))) return;
        }
    } else {
        for (std::size_t offset = 0; offset < decided; ++offset)
            if (tryAt(offset)) return;
    }
    if (atEnd) return;
    std::memmove(window.get(), window.get() + decided, size - decided);
    size_ -= decided;
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(decided / 64));
    marked_ -= std::min(marked_, decided);
    windowAt_ += decided;
}

namespace {
// Large enough that a read costs little per byte, small enough to stay in the cache.
inline constexpr std::size_t kScanChunk = 64 * 1024;
}  // namespace

std::optional<DeepMatch> DeepScanRange(const SignatureIndex& index, const DeepAnchors& anchors, const FileSource& file,
                                       FileRange range) {
    const std::uint64_t end = std::min(range.End(), file.Size());
    auto& buffers = ThreadKept<DeepScanBuffers>();
    AnchoredDeepScanner scanner(index, anchors, buffers);
    for (std::uint64_t at = std::min(range.offset, end); at < end;) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, end - at));
        const std::size_t got = file.ReadAt(at, scanner.Room(wanted));
        if (got == 0) break;
        if (scanner.Commit(got)) break;
        at += got;
    }
    auto found = scanner.Finish();
    if (found) found->offset += range.offset;
    return found;
}

}  // namespace core
