#pragma once

// JSON written straight into one text: the fast default of the batch's records and the
// writer of every other JSON the command line gives.

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "record/Text.h"

namespace record {

// Printable ASCII without quotes or backslashes: valid UTF-8 that JSON takes as it is. Asked
// of every text of a record, paths included: eight bytes at a time.
inline bool PlainAscii(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    // Whether some byte of `word` (each below 0x80) is below `limit` (at most 0x80).
    const auto anyBelow = [](std::uint64_t word, std::uint64_t limit) {
        return ((word - kOnes * limit) & ~word & kHighs) != 0;
    };
    const auto plain = [&](std::uint64_t word) {
        return !((word & kHighs) || anyBelow(word, 0x20) || anyBelow(word ^ kOnes * 0x7F, 1) ||
                 anyBelow(word ^ kOnes * '"', 1) || anyBelow(word ^ kOnes * '\\', 1));
    };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (!plain(word)) return false;
    }
    // The last few bytes (all of a section's name) as one word, the rest of it spaces.
    std::uint64_t word = kOnes * ' ';
    if (i < text.size()) std::memcpy(&word, text.data() + i, text.size() - i);
    return plain(word);
}

// Writes JSON into one text: members in the order they are added, nested objects and arrays
// in place. A batch writes a record of some 200 values a file, so values go straight into the
// text, which grows by doubling, and not through texts of their own first; the finished text
// is handed over as it is, not copied (a record with 65,535 sections is some 10 MB). Its calls for
// members and nested values (Open, Close, OpenArray, CloseArray, Key, Number, Text,
// EightBitText, EightBitElement, Hex, HexBytes, Null, Bool, Decimal) are those a record sink answers
// (record/Sink.h); the others are its own.
class JsonWriter {
public:
    // `room`: the bytes the text is expected to take, so that it grows once or never.
    explicit JsonWriter(std::size_t room = 256) { text_.resize(std::max<std::size_t>(room, 1)); }
    // Writes into `reused`, a text handed back by FinishInPlace, whose whole size is room: a
    // run that writes record after record into the same text neither allocates nor clears.
    // A text that has held a record is kept at the size it has (it grows when a record needs
    // it): `room` is for an empty one.
    JsonWriter(std::string&& reused, std::size_t room) : text_(std::move(reused)) {
        if (text_.empty()) text_.resize(std::max<std::size_t>(room, 1));
    }

    // An object or an array: at the top, as an array's element, or after Key.
    JsonWriter& Open() { return Begin('{'); }
    JsonWriter& Close() { return End('}'); }
    JsonWriter& OpenArray() { return Begin('['); }
    JsonWriter& CloseArray() { return End(']'); }
    // Starts a member: the separator, the quoted key and the colon; its value comes next.
    // Members are written a few hundred times a record: this and the writers of values are
    // inlined, so that a literal key's length is known where it is copied.
    [[gnu::always_inline]] JsonWriter& Key(std::string_view key) {
        char* at = Room(key.size() + 4);
        if (!fresh_) *at++ = ',';
        *at++ = '"';
        at = Copy(at, key);
        *at++ = '"';
        *at++ = ':';
        size_ = static_cast<std::size_t>(at - text_.data());
        fresh_ = true;
        return *this;
    }
    // Before an array's element that is not written by Open.
    JsonWriter& Element() {
        if (!fresh_) Put(',');
        fresh_ = true;
        return *this;
    }

    [[gnu::always_inline]] JsonWriter& Number(std::string_view key, std::uint64_t value) {
        return Key(key).Number(value);
    }
    // A number as a value: after Key or KeyText, or as an array's element after Element.
    [[gnu::always_inline]] JsonWriter& Number(std::uint64_t value) {
        size_ = static_cast<std::size_t>(WriteNumber(Room(20), value) - text_.data());
        return Done();
    }
    [[gnu::always_inline]] JsonWriter& Text(std::string_view key, std::string_view utf8) {
        return Key(key).String(utf8);
    }
    // A text as a value: after Key, or as an array's element after Element.
    [[gnu::always_inline]] JsonWriter& String(std::string_view utf8) {
        if (PlainAscii(utf8)) return Quoted(utf8);
        return AllAscii(utf8) ? EscapedAscii(utf8) : Raw(JsonString(utf8));
    }
    // A text as a value, in quotes: one that PlainAscii accepts.
    [[gnu::always_inline]] JsonWriter& Quoted(std::string_view plain) {
        char* at = Room(plain.size() + 2);
        *at++ = '"';
        at = Copy(at, plain);
        *at++ = '"';
        size_ = static_cast<std::size_t>(at - text_.data());
        return Done();
    }
    // A text of the image, in the 8-bit code page: ASCII goes as it is.
    JsonWriter& EightBitText(std::string_view key, std::string_view text) {
        if (PlainAscii(text)) return Key(key).Quoted(text);
        return AllAscii(text) ? Text(key, text) : Text(key, EightBitToUtf8(text));
    }
    // A text of the image or of a signature file as an array's element.
    // An ASCII text is looked at once: a detection's evidence, with its quotes, goes straight to
    // the escaping.
    JsonWriter& EightBitElement(std::string_view text) {
        Element();
        if (PlainAscii(text)) return Quoted(text);
        return AllAscii(text) ? EscapedAscii(text) : String(EightBitToUtf8(text));
    }
    // A text that PlainAscii accepts as an array's element.
    [[gnu::always_inline]] JsonWriter& PlainElement(std::string_view plain) { return Element().Quoted(plain); }
    // "0x" and 8 hex digits, 16 when the value needs them, quoted.
    [[gnu::always_inline]] JsonWriter& Hex(std::string_view key, std::uint64_t value) {
        Key(key);
        size_ = static_cast<std::size_t>(WriteHex(Room(20), value) - text_.data());
        return Done();
    }
    // The bytes as hex digits, two a byte, quoted.
    JsonWriter& HexBytes(std::string_view key, std::span<const std::uint8_t> bytes) {
        Key(key);
        char* at = Room(2 * bytes.size() + 2);
        *at++ = '"';
        for (const auto byte : bytes) {
            *at++ = kHexDigits[byte >> 4];
            *at++ = kHexDigits[byte & 0xF];
        }
        *at++ = '"';
        size_ = static_cast<std::size_t>(at - text_.data());
        return Done();
    }
    [[gnu::always_inline]] JsonWriter& Null(std::string_view key) { return Key(key).Raw("null"); }
    JsonWriter& Bool(std::string_view key, bool value) { return Key(key).Raw(value ? "true" : "false"); }
    // A number with a fraction, to four decimals.
    JsonWriter& Decimal(std::string_view key, double value);
    // Starts a member whose key is any UTF-8 text, escaped as a string is.
    JsonWriter& KeyText(std::string_view utf8);
    JsonWriter& Raw(std::string_view key, std::string_view json) { return Key(key).Raw(json); }
    // A value that is JSON already.
    JsonWriter& Raw(std::string_view json) {
        size_ = static_cast<std::size_t>(Copy(Room(json.size()), json) - text_.data());
        return Done();
    }

    // Members written through a cursor of its own into room made once, for a run of them whose
    // text is known to take at most `most` bytes (a section's row): the writer's own fields are
    // read once and written back once, not again after every byte, as a store through a char
    // pointer could have changed any of them. Nothing else is written to the writer while a
    // run is open; Done ends it. Its calls do as the writer's of the same names.
    class Run {
    public:
        [[gnu::always_inline]] Run& Open() { return Begin('{'); }
        [[gnu::always_inline]] Run& Close() { return End('}'); }
        [[gnu::always_inline]] Run& OpenArray() { return Begin('['); }
        [[gnu::always_inline]] Run& CloseArray() { return End(']'); }
        [[gnu::always_inline]] Run& Key(std::string_view key) {
            if (!fresh_) *at_++ = ',';
            *at_++ = '"';
            at_ = Copy(at_, key);
            *at_++ = '"';
            *at_++ = ':';
            fresh_ = true;
            return *this;
        }
        [[gnu::always_inline]] Run& Number(std::string_view key, std::uint64_t value) {
            Key(key);
            at_ = WriteNumber(at_, value);
            fresh_ = false;
            return *this;
        }
        // A text that PlainAscii accepts, in quotes.
        [[gnu::always_inline]] Run& Quoted(std::string_view key, std::string_view plain) {
            Key(key);
            *at_++ = '"';
            at_ = Copy(at_, plain);
            *at_++ = '"';
            fresh_ = false;
            return *this;
        }
        // "0x" and 8 hex digits, 16 when the value needs them, quoted.
        [[gnu::always_inline]] Run& Hex(std::string_view key, std::uint64_t value) {
            Key(key);
            at_ = WriteHex(at_, value);
            fresh_ = false;
            return *this;
        }
        [[gnu::always_inline]] Run& Raw(std::string_view key, std::string_view json) {
            Key(key);
            at_ = Copy(at_, json);
            fresh_ = false;
            return *this;
        }
        [[gnu::always_inline]] JsonWriter& Done() {
            assert(at_ <= end_ && "a run wrote past the room made for it");
            writer_.size_ = static_cast<std::size_t>(at_ - writer_.text_.data());
            writer_.fresh_ = fresh_;
            return writer_;
        }

    private:
        friend class JsonWriter;
        Run(JsonWriter& writer, char* at, std::size_t most)
            : writer_(writer), at_(at), end_(at + most), fresh_(writer.fresh_) {}
        [[gnu::always_inline]] Run& Begin(char c) {
            if (!fresh_) *at_++ = ',';
            *at_++ = c;
            fresh_ = true;
            return *this;
        }
        [[gnu::always_inline]] Run& End(char c) {
            *at_++ = c;
            fresh_ = false;
            return *this;
        }
        JsonWriter& writer_;
        char* at_;
        [[maybe_unused]] char* end_;  // of the room made for the run
        bool fresh_;
    };
    // Room for a run of `most` bytes, and the cursor that writes it.
    [[gnu::always_inline]] Run StartRun(std::size_t most) { return Run(*this, Room(most), most); }

    // Hands the text over, with `last` appended when it is not NUL.
    std::string Finish(char last = '\0') {
        if (last) Put(last);
        text_.resize(size_);  // shorter: no new allocation
        std::string finished = std::move(text_);
        text_.clear();
        size_ = 0;
        fresh_ = true;
        return finished;
    }

    // Hands the whole room over to `into`, the text at its start, with `last` appended when it
    // is not NUL; returns the text's length. Made for the constructor above.
    std::size_t FinishInPlace(std::string& into, char last = '\0') {
        if (last) Put(last);
        const std::size_t length = size_;
        into = std::move(text_);
        text_.clear();
        size_ = 0;
        fresh_ = true;
        return length;
    }

private:
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    static constexpr auto kPowersOfTen = [] {
        std::array<std::uint64_t, 20> powers{};
        std::uint64_t power = 1;
        for (auto& p : powers) {
            p = power;
            power *= 10;
        }
        return powers;
    }();
    static constexpr char kDigitPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";

    // The digits of `value` at `at` (room for 20), from the back: four at a time while more are
    // left, the two pairs of each four from one division, so that a long number (a section's
    // flags, an address) waits on half as many divisions as pair by pair; then two at a time.
    // Returns the end.
    [[gnu::always_inline]] static char* WriteNumber(char* at, std::uint64_t value) {
        // Their count from the bits: 1233 / 4096 is just above log10(2).
        const auto guess = static_cast<std::size_t>((std::bit_width(value | 1) * 1233) >> 12);
        const std::size_t count = guess + 1 - (guess > 0 && value < kPowersOfTen[guess]);
        char* const end = at + count;
        char* first = end;
        while (value >= 10000) {
            const auto four = static_cast<std::uint32_t>(value % 10000);
            value /= 10000;
            first -= 4;
            std::memcpy(first, kDigitPairs + 2 * (four / 100), 2);
            std::memcpy(first + 2, kDigitPairs + 2 * (four % 100), 2);
        }
        if (value >= 100) {
            first -= 2;
            std::memcpy(first, kDigitPairs + 2 * (value % 100), 2);
            value /= 100;
        }
        if (value >= 10) {
            first -= 2;
            std::memcpy(first, kDigitPairs + 2 * value, 2);
        } else {
            *--first = static_cast<char>('0' + value);
        }
        return end;
    }
    // `value` in quotes as "0x" and 8 hex digits, 16 when it needs them, at `at` (room for 20).
    [[gnu::always_inline]] static char* WriteHex(char* at, std::uint64_t value) {
        const int digits = value >> 32 ? 16 : 8;
        *at++ = '"';
        *at++ = '0';
        *at++ = 'x';
        for (int i = digits - 1; i >= 0; --i) *at++ = kHexDigits[value >> 4 * i & 0xF];
        *at++ = '"';
        return at;
    }
    [[gnu::always_inline]] static char* Copy(char* at, std::string_view text) {
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }
    // Where `bytes` more can be written.
    [[gnu::always_inline]] char* Room(std::size_t bytes) {
        if (text_.size() - size_ < bytes) [[unlikely]]
            Grow(bytes);
        return text_.data() + size_;
    }
    [[gnu::noinline]] void Grow(std::size_t bytes);
    static bool AllAscii(std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<std::uint8_t>(c) < 0x80; });
    }
    // An ASCII text that needs escapes (quotes, backslashes, control characters), written in
    // place as JsonString writes it: the evidence of every detection has quotes.
    JsonWriter& EscapedAscii(std::string_view ascii);
    void Put(char c) {
        *Room(1) = c;
        ++size_;
    }
    JsonWriter& Begin(char c) {
        if (!fresh_) Put(',');
        Put(c);
        fresh_ = true;
        return *this;
    }
    JsonWriter& End(char c) {
        Put(c);
        return Done();
    }
    [[gnu::always_inline]] JsonWriter& Done() {
        fresh_ = false;
        return *this;
    }

    // The whole of it is room to write in, of which the first size_ bytes are written: a
    // string's own buffer, so that Finish hands it over.
    std::string text_;
    std::size_t size_ = 0;
    // The last Decimal written and its text: a table of thousands of sections mostly repeats
    // one entropy, and the formatting is the dearest part of a value.
    std::uint64_t lastDecimalBits_ = 0;
    char lastDecimal_[32]{};
    std::size_t lastDecimalSize_ = 0;
    bool fresh_ = true;  // nothing yet in the innermost object or array, or a key was just written
};

}  // namespace record
