#pragma once

// Runs of printable text in a file's bytes, as `strings` finds them: ASCII (the printable
// characters and tab) and UTF-16LE (the same characters, each followed by a zero byte, at
// either parity). Fed piece by piece, so a file of any size is scanned holding one piece and
// the texts found; a run across pieces is found whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes/ByteView.h"

namespace python {

enum class TextEncoding : std::uint8_t { Ascii, Utf16Le };

struct FoundText {
    std::uint64_t offset = 0;  // of its first byte in the file
    std::size_t at = 0;        // where its characters lie in the finder's Texts()
    std::size_t length = 0;    // characters, one byte each (printable ASCII or tab)
    TextEncoding encoding = TextEncoding::Ascii;
};

class TextFinder {
public:
    // Runs of fewer than `minLength` characters (at least 1) are not texts.
    TextFinder(std::size_t minLength, bool ascii, bool utf16);

    // The next bytes of the file, which start at `offset`: right behind the last piece.
    void Feed(core::ByteView piece, std::uint64_t offset);
    // Ends the runs still open; returns how many texts were found.
    std::size_t Finish();
    // Calls visit(const FoundText&) for every text found, by offset (ASCII before UTF-16LE at
    // one offset): the three streams each found theirs in order, and are merged as they go.
    template <typename Visit>
    void InOrder(Visit&& visit) const {
        const std::array<const std::vector<FoundText>*, 3> streams = {&asciiStream_.found, &units_[0].found,
                                                                      &units_[1].found};
        std::array<std::size_t, 3> next{};
        for (;;) {
            std::size_t pick = streams.size();  // none
            for (std::size_t k = 0; k < streams.size(); ++k) {
                if (next[k] == streams[k]->size()) continue;
                if (pick == streams.size() || (*streams[k])[next[k]].offset < (*streams[pick])[next[pick]].offset)
                    pick = k;
            }
            if (pick == streams.size()) return;
            visit((*streams[pick])[next[pick]++]);
        }
    }
    std::string_view Text(const FoundText& found) const {
        return std::string_view(texts_).substr(found.at, found.length);
    }

private:
    // One kind of run: ASCII, or the UTF-16LE units at one parity of the file's offsets. A
    // character is a byte (ASCII) or a unit, `step` bytes apart; the places of a piece are
    // where they start.
    struct Stream {
        TextEncoding encoding = TextEncoding::Ascii;
        std::uint64_t length = 0;  // characters of the run open at the end of the last piece
        std::uint64_t start = 0;   // its file offset, when `length` is not zero
        std::string carried;       // its characters
        std::vector<FoundText> found;
    };
    // A text that starts at `start`: the characters `before`, then this piece's from place
    // `begin` to `end`, one every `step` bytes.
    void Found(Stream& stream, std::uint64_t start, std::string_view before, const std::uint8_t* bytes,
               std::size_t begin, std::size_t end, std::size_t step);
    // The run of `length` characters that ends before place `end` of the piece at `offset`, the
    // stream's places in it starting at `first`: a text when long enough.
    void End(Stream& stream, std::uint64_t offset, const std::uint8_t* bytes, std::size_t end, std::uint64_t length,
             std::size_t first, std::size_t step);
    // Keeps what the next piece needs of the run open before place `end` (`length` characters).
    void Carry(Stream& stream, std::uint64_t offset, const std::uint8_t* bytes, std::size_t end, std::uint64_t length,
               std::size_t first, std::size_t step);
    template <bool kAscii, bool kUnits>
    void Scan(std::span<const std::uint8_t> bytes, std::uint64_t offset);

    std::size_t minLength_;
    bool ascii_, utf16_;
    Stream asciiStream_;
    std::array<Stream, 2> units_;  // by the parity of the units' offsets in the file
    // The last byte of the last piece: the low byte of a unit that the piece's end cut.
    bool havePrevious_ = false;
    std::uint8_t previous_ = 0;
    std::string texts_;
};

}  // namespace python
