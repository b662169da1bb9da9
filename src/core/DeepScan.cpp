#include "DeepScan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace core {
namespace {

// How often a byte turns up in code and data, roughly: zero, 0xFF and the padding bytes fill
// everything; the rest of the common ones are x86 opcodes, ModRM bytes and small constants.
double Frequency(std::uint8_t byte) {
    if (byte == 0x00) return 0.15;
    if (byte == 0xFF || byte == 0x90 || byte == 0xCC) return 0.05;  // 0x90, 0xCC: padding between functions
    static constexpr std::uint8_t kCommon[] = {0x01, 0x04, 0x08, 0x0F, 0x10, 0x24, 0x44, 0x45, 0x48,
                                               0x4C, 0x50, 0x55, 0x74, 0x75, 0x83, 0x85, 0x89, 0x8B,
                                               0x8D, 0xC0, 0xC3, 0xC7, 0xE5, 0xE8, 0xEB, 0xEC};
    return std::find(std::begin(kCommon), std::end(kCommon), byte) != std::end(kCommon) ? 0.02 : 0.003;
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

}  // namespace

DeepAnchors::DeepAnchors(const SignatureIndex& index) {
    const auto& signatures = index.signatures();
    std::vector<std::optional<std::uint8_t>> bytes;
    std::vector<std::pair<std::uint32_t, Anchor>> found;  // by key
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
            const double frequency = Frequency(*bytes[k]) * (pairHere ? Frequency(*bytes[k + 1]) : 1.0);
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
        for (std::size_t k = 0; k < 4 && *best + k < bytes.size(); ++k) {
            if (!bytes[*best + k]) continue;
            anchor.value |= std::uint32_t{*bytes[*best + k]} << (8 * k);
            anchor.mask |= std::uint32_t{0xFF} << (8 * k);
        }
        for (std::size_t next = 0; next < 256; ++next) {
            if (pair && next != *bytes[*best + 1]) continue;
            const auto key = Key(*bytes[*best], static_cast<std::uint8_t>(next));
            found.emplace_back(static_cast<std::uint32_t>(key), anchor);
            present_[key / 64] |= std::uint64_t{1} << (key % 64);
        }
    }
    // Grouped by key, in the order found (a counting sort).
    begin_.assign((std::size_t{1} << 16) + 1, 0);
    for (const auto& [key, anchor] : found) ++begin_[key + 1];
    for (std::size_t key = 1; key < begin_.size(); ++key) begin_[key] += begin_[key - 1];
    anchors_.resize(found.size());
    auto next = begin_;
    for (const auto& [key, anchor] : found) anchors_[next[key]++] = anchor;
}

bool AnchoredDeepScanner::Feed(std::span<const std::uint8_t> piece) {
    if (found_ || finished_) return true;
    window_.insert(window_.end(), piece.begin(), piece.end());
    candidate_.resize(window_.size(), 0);
    Scan(false);
    return found_.has_value();
}

std::optional<DeepMatch> AnchoredDeepScanner::Finish() {
    if (!finished_ && !found_) {
        if (windowAt_ == 0 && window_.empty()) {
            // Empty data: only a line that matches everything can match, at its start.
            if (const auto match = index_.MatchAt(ByteView(window_), 0)) found_ = DeepMatch{*match, 0};
        } else {
            Scan(true);
        }
    }
    finished_ = true;
    window_ = {};
    candidate_ = {};
    return found_;
}

void AnchoredDeepScanner::Scan(bool atEnd) {
    const std::size_t size = window_.size();
    // Marks every offset an anchor points back to, for the pairs that are wholly here.
    const std::uint8_t* bytes = window_.data();
    std::uint8_t* candidates = candidate_.data();
    const std::uint64_t* present = anchors_.PresentBits();
    const auto mark = [&](std::size_t at) {
        // The four bytes from `at`, as far as they are here: a missing one is not compared.
        std::uint32_t word = 0;
        const std::size_t here = std::min<std::size_t>(4, size - at);
        std::memcpy(&word, bytes + at, here);
        const std::uint32_t known = here < 4 ? (std::uint32_t{1} << (8 * here)) - 1 : 0xFFFFFFFF;
        for (const auto& anchor : anchors_.At(bytes[at], bytes[at + 1])) {
            if (anchor.distance > at || (word & anchor.mask & known) != (anchor.value & known)) continue;
            candidates[at - anchor.distance] = 1;
        }
    };
    std::size_t at = marked_;
    // Most places are no anchor: eight pairs are looked up from one load, without a branch
    // for each, and only a group with some anchor in it is gone through pair by pair.
    static_assert(std::endian::native == std::endian::little, "pairs are read from little-endian words");
    for (; at + 9 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        const std::uint64_t last = word >> 56 | std::uint64_t{bytes[at + 8]} << 8;
        std::uint64_t any = present[last / 64] >> (last % 64);
        for (unsigned k = 0; k < 7; ++k) {
            const auto key = static_cast<std::size_t>(word >> (8 * k) & 0xFFFF);
            any |= present[key / 64] >> (key % 64);
        }
        if (!(any & 1)) continue;
        for (std::size_t k = 0; k < 8; ++k) {
            if (anchors_.AnyAt(bytes[at + k], bytes[at + k + 1])) mark(at + k);
        }
    }
    for (; at + 1 < size; ++at) {
        if (anchors_.AnyAt(bytes[at], bytes[at + 1])) mark(at);
    }
    marked_ = at;
    // The last byte starts no pair: a one-byte anchor there is not marked, so the last
    // offsets are all tried.
    if (atEnd)
        for (std::size_t offset = size > DeepAnchors::kAnchorReach ? size - DeepAnchors::kAnchorReach : 0;
             offset < size; ++offset)
            candidate_[offset] = 1;
    // An offset is decided once every anchor that could point to it, and the longest
    // pattern behind it, has arrived.
    const std::size_t needed = std::max(index_.LongestPattern(), DeepAnchors::kAnchorReach + 1);
    const std::size_t decided = atEnd ? size : (size >= needed ? size - needed + 1 : 0);
    const ByteView data(window_);
    const bool filters = anchors_.Filters();
    for (std::size_t offset = 0; offset < decided; ++offset) {
        if (filters) {
            const void* next = std::memchr(candidate_.data() + offset, 1, decided - offset);
            if (!next) break;
            offset = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - candidate_.data());
        }
        if (const auto match = index_.MatchAt(data, offset)) {
            found_ = DeepMatch{*match, windowAt_ + offset};
            return;
        }
    }
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(decided));
    candidate_.erase(candidate_.begin(), candidate_.begin() + static_cast<std::ptrdiff_t>(decided));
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
    AnchoredDeepScanner scanner(index, anchors);
    std::vector<std::uint8_t> chunk(kScanChunk);
    for (std::uint64_t at = std::min(range.offset, end); at < end;) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, end - at));
        const std::size_t got = file.ReadAt(at, std::span(chunk).first(wanted));
        if (got == 0) break;
        if (scanner.Feed(std::span(chunk).first(got))) break;
        at += got;
    }
    auto found = scanner.Finish();
    if (found) found->offset += range.offset;
    return found;
}

}  // namespace core
