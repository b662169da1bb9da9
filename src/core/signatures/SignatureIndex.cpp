#include "core/signatures/SignatureIndex.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>

namespace core {
namespace {

// Lines a node compares itself instead of telling them apart further.
constexpr std::size_t kLeafLines = 2;
// Lines a node orders by insertion rather than by counting.
constexpr std::size_t kInsertionSortLines = 48;

// Patterns come from lines of at most kSignatureLineLimit characters, so at the entry point
// every byte a pattern covers lies in the scan's buffer.
static_assert(kSignatureLineLimit / 2 < kEntryBufferSize - 1);

// What each character of a pattern stands for: an uppercase hex digit its value, ':' (any
// digit) kWildDigit, and any other character, which never equals a digit of the hex text so
// that its line never matches, kNoDigit.
constexpr std::uint8_t kWildDigit = 0x10, kNoDigit = 0xFF;
constexpr std::array<std::uint8_t, 256> kDigits = [] {
    std::array<std::uint8_t, 256> digits{};
    digits.fill(kNoDigit);
    for (int c = '0'; c <= '9'; ++c) digits[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) digits[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
    digits[':'] = kWildDigit;
    return digits;
}();

// Writes the pattern as bytes to compare under masks, two digits a byte, an odd last digit
// being the high half of its byte; false when the line can never match.
bool CompilePattern(std::string_view pattern, std::uint8_t* values, std::uint8_t* masks) {
    const auto* text = reinterpret_cast<const unsigned char*>(pattern.data());
    const std::size_t size = pattern.size();
    for (std::size_t i = 0; i < size; i += 2) {
        const std::uint8_t high = kDigits[text[i]];
        const std::uint8_t low = i + 1 < size ? kDigits[text[i + 1]] : kWildDigit;
        if (high == kNoDigit || low == kNoDigit) return false;
        // A wild digit's value bits are zero: kWildDigit & 0xF.
        values[i / 2] = static_cast<std::uint8_t>((high & 0xF) << 4 | (low & 0xF));
        masks[i / 2] = static_cast<std::uint8_t>((high == kWildDigit ? 0 : 0xF0) | (low == kWildDigit ? 0 : 0x0F));
    }
    return true;
}

// A hash of a compiled pattern, eight bytes at a time.
std::uint64_t Hash(std::span<const std::uint8_t> values, std::span<const std::uint8_t> masks) {
    std::uint64_t hash = 0xCBF29CE484222325 ^ values.size();
    const auto mix = [&](std::uint64_t word) {
        hash = (hash ^ word) * 0x9E3779B97F4A7C15;
        hash ^= hash >> 29;
    };
    std::size_t i = 0;
    for (; i + 8 <= values.size(); i += 8) {
        std::uint64_t value, mask;
        std::memcpy(&value, values.data() + i, 8);
        std::memcpy(&mask, masks.data() + i, 8);
        mix(value);
        mix(mask);
    }
    std::uint64_t value = 0, mask = 0;
    std::memcpy(&value, values.data() + i, values.size() - i);
    std::memcpy(&mask, masks.data() + i, masks.size() - i);
    mix(value);
    mix(mask);
    return hash;
}

std::uint64_t Load64(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

}  // namespace

SignatureIndex::SignatureIndex(Signatures signatures) : signatures_(std::move(signatures)) {
    const auto& lines = signatures_.lines;
    if (lines.size() >= kNoNode) throw std::length_error("too many signature lines");
    std::size_t bytes = 0;
    for (const auto& line : lines) bytes += line.takesPart ? (line.patternSize + 1) / 2 : 0;
    if (bytes >= kNoNode) throw std::length_error("signature patterns too long");
    values_.reserve(bytes);
    masks_.reserve(bytes);
    compiled_.reserve(lines.size());
    lineNumbers_.reserve(lines.size());
    // A line whose bytes and masks equal an earlier line's can never be the first to match:
    // an open-addressed table of the lines kept, by the hash of their bytes.
    std::vector<std::uint32_t> kept(std::bit_ceil(2 * lines.size() + 2), kNoNode);
    const auto sameAsEarlier = [&](std::size_t at, std::size_t size) {
        const auto values = std::span(values_).subspan(at, size);
        const auto masks = std::span(masks_).subspan(at, size);
        for (auto slot = Hash(values, masks);; ++slot) {
            auto& entry = kept[static_cast<std::size_t>(slot & (kept.size() - 1))];
            if (entry == kNoNode) {
                entry = static_cast<std::uint32_t>(compiled_.size());
                return false;
            }
            const auto& earlier = compiled_[entry];
            if (earlier.size == size && std::equal(values.begin(), values.end(), values_.begin() + earlier.at) &&
                std::equal(masks.begin(), masks.end(), masks_.begin() + earlier.at))
                return true;
        }
    };
    std::uint32_t lineNumber = 1;
    for (std::uint32_t line = 0; line < lines.size(); ++line) {
        const auto& parsed = lines[line];
        lineNumbers_.push_back(lineNumber);
        lineNumber += parsed.lineCount;
        if (!parsed.takesPart) continue;
        const auto pattern = signatures_.Pattern(parsed);
        if (parsed.dataEmpty || pattern.empty()) {
            matchesAll_ = line;
            if (entryMatchesAll_ == kNoNode) entryMatchesAll_ = line;
            break;
        }
        const auto at = values_.size();
        const auto size = (pattern.size() + 1) / 2;
        values_.resize(at + size);
        masks_.resize(at + size);
        if (!CompilePattern(pattern, values_.data() + at, masks_.data() + at) || sameAsEarlier(at, size)) {
            values_.resize(at);
            masks_.resize(at);
            continue;
        }
        if (entryMatchesAll_ == kNoNode && size <= kEntryBufferSize &&
            std::all_of(masks_.begin() + static_cast<std::ptrdiff_t>(at), masks_.end(), [](auto m) { return m == 0; }))
            entryMatchesAll_ = line;
        compiled_.push_back(
            {line, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(size), FirstCompared(at, size)});
        longest_ = std::max(longest_, size);
    }
    if (compiled_.empty()) return;
    lines_.resize(compiled_.size());
    for (std::uint32_t i = 0; i < lines_.size(); ++i) lines_[i] = i;
    // Growing would copy every node. At most two nodes a line: a node with two or more
    // children has fewer of them than there are leaves, a node with one child compares a line
    // of its own, and every leaf holds a line. What is not used is never touched.
    nodes_.reserve(2 * compiled_.size());
    BuildScratch scratch;
    scratch.keys.resize(compiled_.size());
    scratch.lines.resize(compiled_.size());
    Build(0, static_cast<std::uint32_t>(lines_.size()), 0, scratch);
    children_.shrink_to_fit();
}

std::uint32_t SignatureIndex::Build(std::uint32_t begin, std::uint32_t end, std::uint32_t from, BuildScratch& scratch) {
    const auto self = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
    nodes_[self].firstLine = compiled_[lines_[begin]].line;
    nodes_[self].linesAt = begin;
    if (end - begin <= kLeafLines) {
        nodes_[self].linesCount = end - begin;
        return self;
    }
    // Positions where every line has the same byte and mask tell nothing apart: skip them
    // (the lines compared at the end check them). No two lines are equal, so some line
    // differs from the first, or ends, at some position.
    const auto members = std::span(lines_).subspan(begin, end - begin);
    const auto& first = compiled_[members.front()];
    std::uint32_t position = from;
    for (;; ++position) {
        const bool splits = std::any_of(members.begin(), members.end(), [&](std::uint32_t m) {
            const auto& line = compiled_[m];
            return line.size <= position || first.size <= position ||
                   values_[line.at + position] != values_[first.at + position] ||
                   masks_[line.at + position] != masks_[first.at + position];
        });
        if (splits) break;
    }
    nodes_[self].position = position;
    nodes_[self].sharedFrom = from;
    nodes_[self].sharedAt = first.at + from;
    // The node's range is reordered in place: first the lines that end before the position,
    // compared here, then the children's lines by byte, then those whose byte there holds a
    // ':' digit; each group stays in file order. Most nodes hold a few lines, which an
    // insertion sort orders at once; a counting sort (stable, and linear) takes the large ones.
    constexpr std::uint16_t kEnded = 0, kWild = 257;
    const auto keyOf = [&](std::uint32_t m) -> std::uint16_t {
        const auto& line = compiled_[m];
        if (line.size <= position) return kEnded;
        if (masks_[line.at + position] != 0xFF) return kWild;
        return static_cast<std::uint16_t>(1 + values_[line.at + position]);
    };
    auto& keys = scratch.keys;
    for (std::uint32_t k = begin; k < end; ++k) keys[k] = keyOf(lines_[k]);
    if (end - begin <= kInsertionSortLines) {
        for (std::uint32_t k = begin + 1; k < end; ++k) {
            const auto key = keys[k];
            const auto line = lines_[k];
            std::uint32_t j = k;
            for (; j > begin && keys[j - 1] > key; --j) {
                keys[j] = keys[j - 1];
                lines_[j] = lines_[j - 1];
            }
            keys[j] = key;
            lines_[j] = line;
        }
    } else {
        std::array<std::uint32_t, 259> starts{};
        for (std::uint32_t k = begin; k < end; ++k) ++starts[keys[k] + 1u];
        for (std::size_t key = 1; key < starts.size(); ++key) starts[key] += starts[key - 1];
        for (std::uint32_t k = begin; k < end; ++k) scratch.lines[begin + starts[keys[k]]++] = lines_[k];
        std::copy(scratch.lines.begin() + begin, scratch.lines.begin() + end, lines_.begin() + begin);
        for (std::uint32_t k = begin; k < end; ++k) keys[k] = keyOf(lines_[k]);
    }
    std::uint32_t groups = begin;
    while (groups < end && keys[groups] == kEnded) ++groups;
    nodes_[self].linesCount = groups - begin;
    std::uint32_t childCount = 0;
    for (std::uint32_t k = groups; k < end && keys[k] != kWild; ++k) {
        if (k > groups && keys[k] == keys[k - 1]) continue;
        const std::size_t byte = keys[k] - 1u;
        nodes_[self].exact[byte / 64] |= std::uint64_t{1} << (byte % 64);
        ++childCount;
    }
    const auto childrenAt = static_cast<std::uint32_t>(children_.size());
    nodes_[self].childrenAt = childrenAt;
    children_.resize(children_.size() + childCount);
    // Each group's end is found before the child is built: building reorders its own range.
    std::uint32_t child = 0, group = groups;
    for (; group < end && keys[group] != kWild;) {
        std::uint32_t groupEnd = group + 1;
        while (groupEnd < end && keys[groupEnd] == keys[group]) ++groupEnd;
        const auto built = Build(group, groupEnd, position + 1, scratch);
        children_[childrenAt + child++] = built;
        group = groupEnd;
    }
    if (group < end) {
        const auto built = Build(group, end, position + 1, scratch);
        nodes_[self].wild = built;
    }
    return self;
}

bool SignatureIndex::Matches(const Compiled& compiled, const std::uint8_t* data, std::size_t available) const {
    if (compiled.size > available) return false;
    const auto first = compiled.at + compiled.firstCompared;
    return (data[compiled.firstCompared] & masks_[first]) == values_[first] &&
           SameUnderMasks(data, compiled.at, compiled.size);
}

std::uint32_t SignatureIndex::FirstCompared(std::size_t at, std::size_t size) const {
    // The last such byte: from the end, where it usually is.
    for (std::size_t i = size; i-- > 0;) {
        if (masks_[at + i] == 0xFF && values_[at + i] != 0x00 && values_[at + i] != 0xFF)
            return static_cast<std::uint32_t>(i);
    }
    for (std::size_t i = size; i-- > 0;) {
        if (masks_[at + i] != 0) return static_cast<std::uint32_t>(i);
    }
    return 0;
}

bool SignatureIndex::SameUnderMasks(const std::uint8_t* data, std::uint32_t at, std::size_t size) const {
    const std::uint8_t* values = values_.data() + at;
    const std::uint8_t* masks = masks_.data() + at;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        if ((Load64(data + i) & Load64(masks + i)) != Load64(values + i)) return false;
    }
    for (; i < size; ++i) {
        if ((data[i] & masks[i]) != values[i]) return false;
    }
    return true;
}

std::uint32_t SignatureIndex::Earliest(std::uint32_t index, const std::uint8_t* data, std::size_t available,
                                       std::uint32_t bound) const {
    const Node& node = nodes_[index];
    if (node.firstLine >= bound) return bound;
    // The bytes every line here shares; each line is at least `position` bytes long.
    if (node.position > node.sharedFrom &&
        (node.position > available ||
         !SameUnderMasks(data + node.sharedFrom, node.sharedAt, node.position - node.sharedFrom)))
        return bound;
    for (std::uint32_t k = 0; k < node.linesCount; ++k) {
        const auto& line = compiled_[lines_[node.linesAt + k]];
        if (line.line >= bound) break;
        if (Matches(line, data, available)) {
            bound = line.line;
            break;
        }
    }
    // Every line below has a byte at the position: with the data ending before it, none fits.
    if (node.position >= available) return bound;
    std::uint32_t exact = kNoNode;
    const std::uint8_t byte = data[node.position];
    const std::uint64_t word = node.exact[byte / 64];
    const std::uint64_t bit = std::uint64_t{1} << (byte % 64);
    if (word & bit) {
        std::uint32_t rank = static_cast<std::uint32_t>(std::popcount(word & (bit - 1)));
        for (std::size_t w = 0; w < byte / 64; ++w) rank += static_cast<std::uint32_t>(std::popcount(node.exact[w]));
        exact = children_[node.childrenAt + rank];
    }
    std::uint32_t first = exact, second = node.wild;
    if (first == kNoNode || (second != kNoNode && nodes_[second].firstLine < nodes_[first].firstLine))
        std::swap(first, second);
    if (first != kNoNode) bound = Earliest(first, data, available, bound);
    if (second != kNoNode) bound = Earliest(second, data, available, bound);
    return bound;
}

std::optional<SignatureMatch> SignatureIndex::Answer(std::uint32_t line) const {
    if (line == kNoNode) return std::nullopt;
    return SignatureMatch{line, lineNumbers_[line], signatures_.Name(signatures_.lines[line])};
}

std::optional<SignatureMatch> SignatureIndex::MatchEntry(ByteView atEntry) const {
    std::uint32_t line = entryMatchesAll_;
    if (!nodes_.empty()) {
        std::array<std::uint8_t, kEntryBufferSize> buffer;
        const std::size_t wanted = std::min(longest_, buffer.size());
        const auto present = atEntry.Clamped(0, std::min(wanted, kEntryBufferSize - 1)).bytes();
        std::copy(present.begin(), present.end(), buffer.begin());
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(present.size()),
                  buffer.begin() + static_cast<std::ptrdiff_t>(wanted), std::uint8_t{0});
        line = Earliest(0, buffer.data(), wanted, line);
    }
    return Answer(line);
}

std::string SignatureIndex::EntryInformation(ByteView atEntry) const {
    const auto match = MatchEntry(atEntry);
    return match ? match->Information() : "Unknown";
}

std::optional<SignatureMatch> SignatureIndex::MatchAt(ByteView data, std::size_t offset) const {
    const auto rest = data.From(offset);
    if (!rest) return std::nullopt;
    std::uint32_t line = matchesAll_;
    if (!nodes_.empty() && !rest->bytes().empty()) line = Earliest(0, rest->bytes().data(), rest->size(), line);
    return Answer(line);
}

std::size_t SignatureIndex::IndexBytes() const {
    return compiled_.capacity() * sizeof(Compiled) + values_.capacity() + masks_.capacity() +
           lineNumbers_.capacity() * sizeof(std::uint32_t) + nodes_.size() * sizeof(Node) +
           lines_.capacity() * sizeof(std::uint32_t) + children_.capacity() * sizeof(std::uint32_t);
}

}  // namespace core
