#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace core {

// Where texts that begin with one of a few two-byte openings may stand in `text`, found in one
// pass over it for all of them: the marks of several compilers are looked for in the same end
// of read-only data, and a search of its own for each (a call for every byte that only begins
// one: every 'G' for GCC's mark, every backquote for Rust's panic texts) cost some three times
// as much as the pass (0.34 µs against 0.12 µs over an end of 4.4 KB, a batch's mean). Find then
// answers as std::string_view::find does, for a text whose first two bytes are one of the
// openings. Texts of up to 4 GB.
class MarkOpenings {
public:
    // At most kMostOpenings of them; each two bytes.
    static constexpr std::size_t kMostOpenings = 4;
    MarkOpenings(std::string_view text, std::initializer_list<std::string_view> openings);
    MarkOpenings(const MarkOpenings&) = delete;
    MarkOpenings& operator=(const MarkOpenings&) = delete;

    std::string_view Text() const { return text_; }
    // The first place at or after `from` where `needle` stands, or npos. Its first two bytes
    // must be one of the openings the map was made for (else it is never found).
    std::size_t Find(std::string_view needle, std::size_t from = 0) const;

    // How the pass reads the bytes: the widest way the processor has, or (for tests) a narrower
    // one; every way marks the same places.
    enum class Pass { Widest, Sse2, Bytes };
    MarkOpenings(std::string_view text, std::initializer_list<std::string_view> openings, Pass pass);

private:
    void Add(std::size_t place);

    std::string_view text_;
    // Where an opening stands, in order: few in most texts (some 10 in a mean end of a section,
    // hundreds where GCC's marks stand in a row), kept in place up to 128; more go to the heap.
    std::array<std::uint32_t, 128> near_;
    std::vector<std::uint32_t> far_;
    std::size_t count_ = 0;
    const std::uint32_t* places_ = nullptr;
    mutable std::size_t hint_ = 0;  // where the last search found its text
};

}  // namespace core
