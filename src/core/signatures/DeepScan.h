#pragma once

// A deep scan of a file's bytes: the signatures looked for at every offset of a range, read
// in pieces. Most offsets cannot start any signature; a table of two-byte anchors finds the
// few that can, and only those go to the signature index.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/bytes/FileSource.h"
#include "core/headers/FileLayout.h"
#include "core/signatures/SignatureIndex.h"

namespace core {

// For each signature, two fixed bytes at a fixed distance from its start (within the first
// kAnchorReach bytes, so anywhere), or one fixed byte where that is rarer, chosen to be unlikely in code
// and data. A signature matches at offset o only where its anchor's bytes stand at
// o + distance, so an offset none of the anchors points back to is never a match. Where the
// two bytes are found, the fixed bytes among the eight from there, and among eight more
// elsewhere, are compared as well before the offset goes to the signature index: most chance
// pairs end there.
class DeepAnchors {
public:
    // Anywhere in a pattern: a family of signatures that share a long run of common bytes is
    // told apart by the rare bytes behind it. A pattern holds at most 500 bytes.
    static constexpr std::size_t kAnchorReach = 512;
    // Distinct anchors at one pair and distance tested one by one; more are tested as one.
    static constexpr std::size_t kAnchorsPerDistance = 8;

    // An anchor of one signature: its distance from the signature's start, and the eight
    // bytes from there (as a little-endian number) under the mask of those that are fixed;
    // then eight more bytes elsewhere in the signature, the rarest other fixed ones, so that
    // a signature whose first fixed bytes are common code (a function's prologue, say) does
    // not send every place they stand to the index.
    struct Anchor {
        std::uint64_t value = 0, mask = 0;
        std::uint64_t otherValue = 0, otherMask = 0;
        std::uint32_t distance = 0;
        std::uint32_t other = 0;  // where the other eight bytes begin, from the signature's start
    };

    explicit DeepAnchors(const SignatureIndex& index);

    // False when some signature has no anchor (no fixed byte near its start, or a line that
    // matches everything): then every offset is a candidate.
    bool Filters() const { return filters_; }
    // Whether the pair (first, second) is any anchor.
    bool AnyAt(std::uint8_t first, std::uint8_t second) const { return AnyAtKey(Key(first, second)); }
    // The same by the pair's key: the two bytes as a little-endian 16-bit number, as they
    // stand in the data.
    bool AnyAtKey(std::size_t key) const { return present_[key / 64] >> (key % 64) & 1; }
    // A byte per pair, not zero where the pair begins some anchor: the table the scan asks
    // for every byte. It names the pair's row of anchors too, one more than the row's number,
    // for the first rows; kRankedRow where the row is found by the pair's rank.
    const std::uint8_t* PresentBytes() const { return presentBytes_.data(); }
    // The anchors that begin with the pair (first, second), which must be present: from the
    // byte the scan has just read for the pair where it can, so that a pair found costs no
    // more loads than it must.
    std::span<const Anchor> At(std::uint8_t first, std::uint8_t second) const {
        const std::size_t key = Key(first, second);
        if (const std::uint8_t row = presentBytes_[key]; row != kRankedRow) {
            const auto& [begin, end] = rows_[row - 1u];
            return std::span(anchors_).subspan(begin, end - begin);
        }
        const auto slot = Slot(key);
        return std::span(anchors_).subspan(begin_[slot], begin_[slot + 1] - begin_[slot]);
    }

private:
    static std::size_t Key(std::uint8_t first, std::uint8_t second) { return std::size_t{second} << 8 | first; }
    // The place of a present key among the present keys: the anchors' table has a row for
    // each of those only, a few KB where one for every pair would not stay in the cache.
    std::size_t Slot(std::size_t key) const {
        const std::uint64_t below = present_[key / 64] & ((std::uint64_t{1} << (key % 64)) - 1);
        return rank_[key / 64] + static_cast<std::size_t>(std::popcount(below));
    }

    std::vector<Anchor> anchors_;                // by the key of their first two bytes
    std::vector<std::uint32_t> begin_;           // per present key, in key order: where its anchors begin
    std::array<std::uint64_t, 1024> present_{};  // a bit per pair that begins some anchor
    std::array<std::uint32_t, 1024> rank_{};     // present keys in the words before each
    std::vector<std::uint8_t> presentBytes_;
    static constexpr std::uint8_t kRankedRow = 0xFF;
    // Where the rows the table of bytes names begin and end in anchors_: a row for each key
    // with a pair's anchors, one for all the keys of a byte that only one-byte anchors reach.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows_;
    bool filters_ = true;
};

// The memory a scan works in: the window of bytes and a bit per byte of it. Whoever runs many
// scans keeps one and lends it to each, so that a file's scan does not ask the allocator (and
// through it the kernel, for fresh pages) for its window again. What a scan leaves in it is
// never read by the next.
struct DeepScanBuffers {
    std::unique_ptr<std::uint8_t[]> window;
    std::size_t capacity = 0;
    std::vector<std::uint64_t> candidates;
};

// The signature index's deep scan with the anchors in front: the same answer, the first
// line in file order that matches at the lowest offset, over data that arrives in pieces.
class AnchoredDeepScanner {
public:
    AnchoredDeepScanner(const SignatureIndex& index, const DeepAnchors& anchors)
        : index_(index), anchors_(anchors), buffers_(own_) {}
    // Works in `buffers`, which must outlive the scanner, and keeps them for the next scan.
    // A scan that ended by a throw (a failed read) left its candidates there: they are cleared.
    AnchoredDeepScanner(const SignatureIndex& index, const DeepAnchors& anchors, DeepScanBuffers& buffers)
        : index_(index), anchors_(anchors), buffers_(buffers) {
        buffers_.candidates.clear();
    }
    AnchoredDeepScanner(const AnchoredDeepScanner&) = delete;
    AnchoredDeepScanner& operator=(const AnchoredDeepScanner&) = delete;

    // Takes the next bytes; true once the answer is known.
    bool Feed(std::span<const std::uint8_t> piece);
    // The same without a copy: room for up to `size` bytes, to be read into, then how many
    // of them arrived.
    std::span<std::uint8_t> Room(std::size_t size);
    bool Commit(std::size_t arrived);
    std::optional<DeepMatch> Finish();

private:
    void Scan(bool atEnd);

    const SignatureIndex& index_;
    const DeepAnchors& anchors_;
    DeepScanBuffers own_;
    // The window: bytes from offset windowAt_ of the data, size_ of them; not cleared when it
    // grows or is lent again, as every byte in it is written before it is read. The
    // candidates: a bit per byte of the window, set where some anchor points.
    DeepScanBuffers& buffers_;
    std::size_t size_ = 0;
    std::size_t marked_ = 0;  // anchors read for the pairs starting before this
    std::uint64_t windowAt_ = 0;
    std::optional<DeepMatch> found_;
    bool finished_ = false;
};

// Looks for the signatures anywhere in `range` of the file, read in pieces: the first line
// that matches at the lowest offset, with that offset counted from the start of the file.
// Stops reading once the answer is known. Each thread keeps its scan's buffers for its next.
std::optional<DeepMatch> DeepScanRange(const SignatureIndex& index, const DeepAnchors& anchors, const FileSource& file,
                                       FileRange range);

}  // namespace core
