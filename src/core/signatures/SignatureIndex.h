#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes/ByteView.h"
#include "core/signatures/Signatures.h"

namespace core {

// A line of the signature file whose pattern matched.
struct SignatureMatch {
    std::size_t line = 0;        // its place in Signatures::lines
    std::size_t lineNumber = 0;  // in the signature file, from 1
    std::string_view name;       // as cut from the line, possibly empty; points into the index

    // The text an analysis shows for it: the name, or "Unknown" when it has none.
    std::string Information() const { return name.empty() ? "Unknown" : std::string(name); }
};

// The signatures of one file, compiled once for many lookups. Answers what the line-by-line
// scan answers (MatchSignatures, without the pump), without comparing every line: the
// patterns sit in a tree that splits them on the bytes where they differ, each line on one
// path, and only the few lines at the ends of the paths the bytes lead to are compared.
//
// The rules it keeps, as the line scan has them: a line without '[' never matches; a line
// with nothing to compare (no ']', or "[Name=]") matches everything; a pattern is compared
// digit by digit against the bytes' uppercase hex text, so ':' matches any digit, and any
// other character that is not an uppercase hex digit (lowercase, a ']' pulled in by text
// after the closing bracket) never matches; the first matching line wins, even when its name
// is empty.
class SignatureIndex {
public:
    explicit SignatureIndex(Signatures signatures);

    const Signatures& signatures() const { return signatures_; }

    // The first line, in file order, whose pattern matches the bytes at the entry point.
    // Bytes past the end of `atEntry` compare as zero, as they do in the line scan, whose
    // buffer is cleared before the image's bytes are read into it.
    std::optional<SignatureMatch> MatchEntry(ByteView atEntry) const;
    // MatchSignatures' answer: the name of that line, or "Unknown".
    std::string EntryInformation(ByteView atEntry) const;

    // The first line, in file order, whose pattern matches `data` from `offset` on, with
    // every byte the pattern covers inside `data`: nothing past the end compares as zero.
    // A line with nothing to compare matches at every offset up to the end.
    std::optional<SignatureMatch> MatchAt(ByteView data, std::size_t offset) const;

    // The most bytes one pattern covers: how much a streamed scan must carry over.
    std::size_t LongestPattern() const { return longest_; }
    // What the index holds besides the signatures, in bytes (the nodes as far as they are used:
    // the rest of their reserve is never touched).
    std::size_t IndexBytes() const;

private:
    // A line that can match and has something to compare: its bytes to compare with
    // `masks_` applied, each digit ':' leaving a nibble out of the mask.
    struct Compiled {
        std::uint32_t line = 0;
        std::uint32_t at = 0;  // into values_ and masks_
        std::uint32_t size = 0;
        // The byte compared first: a fixed one, late in the pattern and neither 00 nor FF if
        // there is one, which rejects most places at once, long runs of zeros included.
        std::uint32_t firstCompared = 0;
    };
    // A node tells the paths apart by the byte at `position`. Lines that end before it, and
    // all lines of a small node, are compared here. All its lines have the same bytes and
    // masks from `sharedFrom` up to the position, which are checked once for all of them.
    struct Node {
        std::array<std::uint64_t, 4> exact{};  // byte values that have a child
        std::uint32_t position = 0;
        std::uint32_t sharedFrom = 0, sharedAt = 0;  // sharedAt: the bytes, in values_ and masks_
        std::uint32_t firstLine = 0;                 // the earliest line anywhere below
        std::uint32_t linesAt = 0, linesCount = 0;   // into lines_
        std::uint32_t childrenAt = 0;                // into children_, in byte order
        std::uint32_t wild = kNoNode;                // lines whose byte there is not fixed
    };
    static constexpr std::uint32_t kNoNode = 0xFFFFFFFF;

    struct BuildScratch {
        std::vector<std::uint16_t> keys;   // per place in lines_: the group of the line there
        std::vector<std::uint32_t> lines;  // lines_ being reordered
    };
    // Builds the node for lines_[begin, end), which it reorders, telling them apart from
    // position `from` on.
    std::uint32_t Build(std::uint32_t begin, std::uint32_t end, std::uint32_t from, BuildScratch& scratch);
    bool Matches(const Compiled& compiled, const std::uint8_t* data, std::size_t available) const;
    bool SameUnderMasks(const std::uint8_t* data, std::uint32_t at, std::size_t size) const;
    std::uint32_t FirstCompared(std::size_t at, std::size_t size) const;
    // The earliest line below `node` that matches and comes before `bound`, or `bound`.
    std::uint32_t Earliest(std::uint32_t node, const std::uint8_t* data, std::size_t available,
                           std::uint32_t bound) const;
    std::optional<SignatureMatch> Answer(std::uint32_t line) const;

    Signatures signatures_;
    std::vector<Compiled> compiled_;  // in file order
    std::vector<std::uint8_t> values_, masks_;
    std::vector<Node> nodes_;                 // the root first, when there is anything to compare
    std::vector<std::uint32_t> lines_;        // indices into compiled_; each node's lines in file order
    std::vector<std::uint32_t> children_;     // node indices
    std::vector<std::uint32_t> lineNumbers_;  // of each of Signatures::lines, up to the last that can match
    std::size_t longest_ = 0;
    // The first line that matches anything: nothing to compare, or, at the entry point,
    // where every byte is there to compare, nothing but ':'. No line after it can win.
    std::uint32_t matchesAll_ = kNoNode;
    std::uint32_t entryMatchesAll_ = kNoNode;
};

// Where a deep scan found a line: the first line, in file order, that matches at the lowest
// offset of the data.
struct DeepMatch {
    SignatureMatch match;
    std::uint64_t offset = 0;
};

}  // namespace core
