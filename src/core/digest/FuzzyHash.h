#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace core {

// ssdeep's context-triggered piecewise hash ("96:abc...:def..."), byte for byte as libfuzzy 2.14
// and Debian's ssdeep tool print it (no flags: sequences kept, the second part cut to 32 signs).
//
// Our own rather than libfuzzy's: the library would take over half of `--all`'s time, a table
// look-up and a loop over its block sizes for every byte, and mingw-w64 has no libfuzzy for the
// Windows builds. Here the rolling hash is worked on sixteen positions at once, only block
// sizes that the file's length lets the digest use are followed, and a block size drops out as
// soon as a larger one has hashed enough pieces to be chosen instead.
//
// A rolling hash over the last 7 bytes marks where pieces end: at block size b = 3 * 2^k, where
// it is b - 1 modulo b. Each piece gets a 6-bit hash (FNV's multiply and xor, low bits only),
// written as one base64 sign; a block size's digest takes 63 pieces and a last one that runs to
// the end. The output starts from the smallest block size b with 64 * b at least the length and
// halves it while its digest has fewer than 32 signs; then comes the digest of twice that size.
class FuzzyHash {
public:
    // sizeBound: the most bytes Update will be given in all (a file's size); fewer is fine.
    explicit FuzzyHash(std::uint64_t sizeBound);

    void Update(std::span<const std::uint8_t> bytes);

    // The digest of everything given; nothing past 192 GiB, beyond what the format can say.
    std::optional<std::string> Final() const;

    static constexpr std::size_t kBlockSizes = 32;  // 3 * 2^0 .. 3 * 2^31; the last never ends a piece
    static constexpr std::size_t kSigns = 64;

private:
    friend struct FuzzyHashEngine;
    struct BlockSize {
        std::array<char, kSigns> signs{};
        std::uint8_t length = 0;  // signs ended by a piece's end (at most 63)
        char lastSign = 0;        // once 63 are written, the sign of the run up to the last end
        char halfSign = 0;        // the sign ending the second part, once 32 are written
    };

    void Advance(const std::uint8_t* bytes, std::size_t count);
    bool EndPiece(std::uint32_t roll);  // whether the chains' layout changed
    bool DropSmallBlockSizes();
    void Relayout();
    std::uint32_t FullState(std::size_t level) const;
    std::uint32_t HalfState(std::size_t level) const;

    std::uint64_t sizeBound_;
    std::uint64_t seen_ = 0;
    std::size_t cap_;                        // the largest block size the output can use, with the one above it
    std::size_t lowest_ = 0;                 // smaller block sizes can no longer be chosen
    std::size_t triggered_ = 0;              // the block sizes below it have ended a piece, the rest none
    std::uint32_t roll_ = 0;                 // the rolling hash after the last byte
    std::array<std::uint8_t, 6> history_{};  // the last six bytes (zeros before the first)
    std::array<BlockSize, kBlockSizes> levels_{};
    // The piece hashes: of each block size that has ended a piece, of the second part where it
    // runs on past the 32nd sign, and the one all block sizes share that have ended none.
    std::array<std::uint32_t, kBlockSizes> full_{}, half_{};
    std::uint32_t shared_;
    std::vector<std::uint32_t*> active_;  // the ones bytes still go to
};

}  // namespace core
