#pragma once

// Runs of printable text in a file's bytes, as `strings` finds them: ASCII (the printable
// characters and tab) and UTF-16LE (the same characters, each followed by a zero byte, at
// either parity). Fed piece by piece, so a file of any size is scanned holding one piece and
// the runs still open; a run across pieces is found whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes/ByteView.h"

namespace python {

enum class TextEncoding : std::uint8_t { Ascii, Utf16Le };

struct FoundText {
    std::uint64_t offset = 0;  // of its first byte in the file
    TextEncoding encoding = TextEncoding::Ascii;
    std::string text;  // its characters, one byte each (all printable ASCII or tab)
};

class TextFinder {
public:
    // Runs of fewer than `minLength` characters (at least 1) are not texts.
    TextFinder(std::size_t minLength, bool ascii, bool utf16);

    // The next bytes of the file, which start at `offset`: right behind the last piece.
    void Feed(core::ByteView piece, std::uint64_t offset);
    // Ends the runs still open and gives every text found, by offset (ASCII before UTF-16LE
    // at one offset).
    std::vector<FoundText> Finish();

private:
    struct Run {
        std::uint64_t start = 0;
        std::string text;
    };
    void Close(Run& run, TextEncoding encoding);
    void FeedAscii(core::ByteView piece, std::uint64_t offset);
    void FeedUtf16(core::ByteView piece, std::uint64_t offset);
    // One UTF-16LE code unit at `offset`, its low byte first.
    void Unit(std::uint8_t low, std::uint8_t high, std::uint64_t offset);

    std::size_t minLength_;
    bool ascii_, utf16_;
    Run asciiRun_;
    std::array<Run, 2> unitRuns_;  // by the parity of the units' offsets
    // A unit's low byte that ended the last piece, and its offset.
    bool lowPending_ = false;
    std::uint8_t low_ = 0;
    std::uint64_t lowOffset_ = 0;
    std::vector<FoundText> found_;
};

}  // namespace python
