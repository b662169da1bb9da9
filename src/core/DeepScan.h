#pragma once

// A deep scan of a file's bytes: the signatures looked for at every offset of a range, read
// in pieces. Most offsets cannot start any signature; a table of two-byte anchors finds the
// few that can, and only those go to the signature index.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "FileSource.h"
#include "Layout.h"
#include "SignatureIndex.h"

namespace core {

// For each signature, two fixed bytes at a fixed distance from its start (within the first
// kAnchorReach bytes), or one fixed byte where that is rarer, chosen to be unlikely in code
// and data. A signature matches at offset o only where its anchor's bytes stand at
// o + distance, so an offset none of the anchors points back to is never a match. Where the
// two bytes are found, the fixed bytes among the four from there are compared as well
// before the offset goes to the signature index: most chance pairs end there.
class DeepAnchors {
public:
    static constexpr std::size_t kAnchorReach = 64;

    // An anchor of one signature: its distance from the signature's start, and the four bytes
    // from there under the mask of those that are fixed.
    struct Anchor {
        std::uint32_t value = 0, mask = 0;
        std::uint32_t distance = 0;
    };

    explicit DeepAnchors(const SignatureIndex& index);

    // False when some signature has no anchor (no fixed byte near its start, or a line that
    // matches everything): then every offset is a candidate.
    bool Filters() const { return filters_; }
    // Whether the pair (first, second) is any anchor: a table small enough for the cache,
    // asked for every byte.
    bool AnyAt(std::uint8_t first, std::uint8_t second) const { return AnyAtKey(Key(first, second)); }
    // The same by the pair's key: the two bytes as a little-endian 16-bit number, as they
    // stand in the data.
    bool AnyAtKey(std::size_t key) const { return present_[key / 64] >> (key % 64) & 1; }
    const std::uint64_t* PresentBits() const { return present_.data(); }
    // The anchors that begin with the pair (first, second).
    std::span<const Anchor> At(std::uint8_t first, std::uint8_t second) const {
        const auto key = Key(first, second);
        return std::span(anchors_).subspan(begin_[key], begin_[key + 1] - begin_[key]);
    }

private:
    static std::size_t Key(std::uint8_t first, std::uint8_t second) { return std::size_t{second} << 8 | first; }

    std::vector<Anchor> anchors_;                // by the key of their first two bytes
    std::vector<std::uint32_t> begin_;           // 65537 entries: where each key's anchors begin
    std::array<std::uint64_t, 1024> present_{};  // a bit per pair that begins some anchor
    bool filters_ = true;
};

// The signature index's deep scan with the anchors in front: the same answer, the first
// line in file order that matches at the lowest offset, over data that arrives in pieces.
class AnchoredDeepScanner {
public:
    AnchoredDeepScanner(const SignatureIndex& index, const DeepAnchors& anchors) : index_(index), anchors_(anchors) {}

    // Takes the next bytes; true once the answer is known.
    bool Feed(std::span<const std::uint8_t> piece);
    std::optional<DeepMatch> Finish();

private:
    void Scan(bool atEnd);

    const SignatureIndex& index_;
    const DeepAnchors& anchors_;
    std::vector<std::uint8_t> window_;     // bytes from offset windowAt_ of the data
    std::vector<std::uint8_t> candidate_;  // per byte of window_: some anchor points here
    std::size_t marked_ = 0;               // anchors read for the pairs starting before this
    std::uint64_t windowAt_ = 0;
    std::optional<DeepMatch> found_;
    bool finished_ = false;
};

// Looks for the signatures anywhere in `range` of the file, read in pieces: the first line
// that matches at the lowest offset, with that offset counted from the start of the file.
// Stops reading once the answer is known.
std::optional<DeepMatch> DeepScanRange(const SignatureIndex& index, const DeepAnchors& anchors, const FileSource& file,
                                       FileRange range);

}  // namespace core
