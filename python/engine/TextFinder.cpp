#include "python/engine/TextFinder.h"

#include <algorithm>

namespace python {

namespace {

constexpr std::array<std::uint8_t, 256> kPrintable = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0x20; c < 0x7F; ++c) table[static_cast<std::size_t>(c)] = 1;
    table['\t'] = 1;
    return table;
}();

// Bit 0: a character of a text (printable ASCII or tab); bit 1: zero, the high byte of such
// a character in UTF-16LE.
constexpr std::uint8_t kPrintableFlag = 1;
constexpr std::array<std::uint8_t, 256> kFlags = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t c = 0; c < 256; ++c) table[c] = kPrintable[c];
    table[0] = 2;
    return table;
}();

}  // namespace

TextFinder::TextFinder(std::size_t minLength, bool ascii, bool utf16)
    : minLength_(std::max<std::size_t>(minLength, 1)), ascii_(ascii), utf16_(utf16) {
    units_[0].encoding = units_[1].encoding = TextEncoding::Utf16Le;
}

void TextFinder::Found(Stream& stream, std::uint64_t start, std::string_view before, const std::uint8_t* bytes,
                       std::size_t begin, std::size_t end, std::size_t step) {
    const std::size_t at = texts_.size();
    texts_.append(before);
    if (step == 1) {
        texts_.append(reinterpret_cast<const char*>(bytes) + begin, end - begin);
    } else if (end > begin) {
        const std::size_t from = texts_.size();
        texts_.resize(from + (end - begin + step - 1) / step);
        for (std::size_t k = begin, to = from; k < end; k += step) texts_[to++] = static_cast<char>(bytes[k]);
    }
    stream.found.push_back({start, at, texts_.size() - at, stream.encoding});
}

void TextFinder::End(Stream& stream, std::uint64_t offset, const std::uint8_t* bytes, std::size_t end,
                     std::uint64_t length, std::size_t first, std::size_t step) {
    if (length < minLength_) return;
    const std::size_t inPiece = (end - first) / step;
    // offset + end lies behind the run, which lies in the file: no wrap.
    const std::uint64_t start = offset + end - step * length;
    if (length > inPiece)
        Found(stream, start, stream.carried, bytes, first, end, step);
    else
        Found(stream, start, {}, bytes, end - static_cast<std::size_t>(step * length), end, step);
}

void TextFinder::Carry(Stream& stream, std::uint64_t offset, const std::uint8_t* bytes, std::size_t end,
                       std::uint64_t length, std::size_t first, std::size_t step) {
    const std::size_t inPiece = end > first ? (end - first) / step : 0;
    if (length <= inPiece) stream.carried.clear();  // it began in this piece (or there is none)
    const std::size_t from = end - step * static_cast<std::size_t>(std::min<std::uint64_t>(length, inPiece));
    for (std::size_t k = from; k < end; k += step) stream.carried.push_back(static_cast<char>(bytes[k]));
    stream.length = length;
    if (length > 0) stream.start = offset + end - step * length;
}

// Each run's length grows by one with each character and drops to zero at anything else,
// without a branch; only the end of a run long enough to be a text takes one. The ASCII
// characters, the units at even places of the piece and those at odd places are three
// streams side by side (the unit at a place is its byte and the next); the odd places'
// stream first takes the unit across the border, the last piece's last byte and this one's
// first.
template <bool kAscii, bool kUnits>
void TextFinder::Scan(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    Stream& even = units_[offset & 1];
    Stream& odd = units_[(offset + 1) & 1];
    std::uint64_t asciiLength = asciiStream_.length, evenLength = even.length, oddLength = odd.length;
    if (kUnits && havePrevious_) {
        if (p[0] == 0 && kPrintable[previous_]) {
            if (oddLength == 0) odd.start = offset - 1;
            odd.carried.push_back(static_cast<char>(previous_));
            ++oddLength;
        } else {
            if (oddLength >= minLength_) Found(odd, odd.start, odd.carried, p, 0, 0, 2);
            oddLength = 0;
            odd.carried.clear();
        }
    }
    const std::uint64_t minLength = minLength_;
    const auto step = [&](Stream& stream, std::uint64_t& length, std::size_t place, std::size_t first,
                          std::size_t width, std::uint64_t character) {
        // One branch, seldom taken: characters and other bytes alternate unpredictably.
        if (__builtin_expect((character == 0) & (length >= minLength), 0))
            End(stream, offset, p, place, length, first, width);
        length = (length + 1) & (0 - character);
    };
    std::size_t i = 0;
    for (; i + 2 < n; i += 2) {
        const std::uint64_t f0 = kFlags[p[i]], f1 = kFlags[p[i + 1]], f2 = kFlags[p[i + 2]];
        if (kAscii) {
            step(asciiStream_, asciiLength, i, 0, 1, f0 & kPrintableFlag);
            step(asciiStream_, asciiLength, i + 1, 0, 1, f1 & kPrintableFlag);
        }
        if (kUnits) {
            step(even, evenLength, i, 0, 2, f0 & (f1 >> 1));
            step(odd, oddLength, i + 1, 1, 2, f1 & (f2 >> 1));
        }
    }
    // The places behind the last whole unit of each stream: a unit cut by the piece's end is
    // the next piece's first.
    std::size_t evenEnd = i;
    if (kUnits && i + 1 < n) {
        step(even, evenLength, i, 0, 2, kFlags[p[i]] & (kFlags[p[i + 1]] >> 1));
        evenEnd = i + 2;
    }
    if (kAscii) {
        for (std::size_t k = i; k < n; ++k) step(asciiStream_, asciiLength, k, 0, 1, kFlags[p[k]] & kPrintableFlag);
        Carry(asciiStream_, offset, p, n, asciiLength, 0, 1);
    }
    if (kUnits) {
        Carry(even, offset, p, evenEnd, evenLength, 0, 2);
        Carry(odd, offset, p, i + 1, oddLength, 1, 2);
    }
}

void TextFinder::Feed(core::ByteView piece, std::uint64_t offset) {
    const auto bytes = piece.bytes();
    if (bytes.empty()) return;
    if (ascii_ && utf16_)
        Scan<true, true>(bytes, offset);
    else if (ascii_)
        Scan<true, false>(bytes, offset);
    else if (utf16_)
        Scan<false, true>(bytes, offset);
    havePrevious_ = true;
    previous_ = bytes.back();
}

std::size_t TextFinder::Finish() {
    for (Stream* stream : {&asciiStream_, &units_[0], &units_[1]}) {
        if (stream->length >= minLength_) Found(*stream, stream->start, stream->carried, nullptr, 0, 0, 1);
        stream->length = 0;
        stream->carried.clear();
    }
    havePrevious_ = false;
    return asciiStream_.found.size() + units_[0].found.size() + units_[1].found.size();
}

}  // namespace python
