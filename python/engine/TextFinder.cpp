#include "python/engine/TextFinder.h"

#include <algorithm>

namespace python {

namespace {

constexpr std::array<bool, 256> kPrintable = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x7F; ++c) table[static_cast<std::size_t>(c)] = true;
    table['\t'] = true;
    return table;
}();

}  // namespace

TextFinder::TextFinder(std::size_t minLength, bool ascii, bool utf16)
    : minLength_(std::max<std::size_t>(minLength, 1)), ascii_(ascii), utf16_(utf16) {}

void TextFinder::Close(Run& run, TextEncoding encoding) {
    if (run.text.size() >= minLength_) found_.push_back({run.start, encoding, std::move(run.text)});
    run.text.clear();
}

void TextFinder::FeedAscii(core::ByteView piece, std::uint64_t offset) {
    const auto bytes = piece.bytes();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (!kPrintable[bytes[i]]) {
            if (!asciiRun_.text.empty()) Close(asciiRun_, TextEncoding::Ascii);
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < n && kPrintable[bytes[end]]) ++end;
        if (asciiRun_.text.empty()) asciiRun_.start = offset + i;
        asciiRun_.text.append(reinterpret_cast<const char*>(bytes.data() + i), end - i);
        i = end;
    }
}

void TextFinder::Unit(std::uint8_t low, std::uint8_t high, std::uint64_t offset) {
    Run& run = unitRuns_[offset & 1];
    if (high == 0 && kPrintable[low]) {
        if (run.text.empty()) run.start = offset;
        run.text.push_back(static_cast<char>(low));
    } else if (!run.text.empty()) {
        Close(run, TextEncoding::Utf16Le);
    }
}

void TextFinder::FeedUtf16(core::ByteView piece, std::uint64_t offset) {
    const auto bytes = piece.bytes();
    const std::size_t n = bytes.size();
    if (n == 0) return;
    // The unit that began with the last piece's last byte; every unit of this piece after it,
    // at both parities: a unit at every offset but the last.
    if (lowPending_) Unit(low_, bytes[0], lowOffset_);
    for (std::size_t i = 0; i + 1 < n; ++i) Unit(bytes[i], bytes[i + 1], offset + i);
    lowPending_ = true;
    low_ = bytes[n - 1];
    lowOffset_ = offset + n - 1;
}

void TextFinder::Feed(core::ByteView piece, std::uint64_t offset) {
    if (ascii_) FeedAscii(piece, offset);
    if (utf16_) FeedUtf16(piece, offset);
}

std::vector<FoundText> TextFinder::Finish() {
    Close(asciiRun_, TextEncoding::Ascii);
    for (auto& run : unitRuns_) Close(run, TextEncoding::Utf16Le);
    lowPending_ = false;
    // Each kind was found in order; the two parities of UTF-16LE interleave.
    std::stable_sort(found_.begin(), found_.end(), [](const FoundText& a, const FoundText& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.encoding < b.encoding;
    });
    return std::move(found_);
}

}  // namespace python
