#include "core/detect/evidence/MarkOpenings.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

// Not on Windows: MinGW's GCC keeps no more than 16-byte alignment of the stack, and the wider
// registers it spills there are moved as if aligned. The Windows program reads one file at a
// time; memchr serves it.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(_WIN32)
#define QUARNEL_WIDE_PASS 1
#include <immintrin.h>
#endif

namespace core {

namespace {

struct Opening {
    char first;
    char second;
};

// Without a wide pass: each opening's first byte found by memchr, the second looked at.
void MarkBytes(const char* text, std::size_t size, const Opening* openings, std::size_t count, std::uint64_t* bits) {
    if (size < 2) return;
    for (std::size_t k = 0; k < count; ++k) {
        const char* const last = text + size - 1;  // an opening starts before the last byte
        for (const char* at = text; at < last;) {
            const auto* found =
                static_cast<const char*>(std::memchr(at, openings[k].first, static_cast<std::size_t>(last - at)));
            if (!found) break;
            if (found[1] == openings[k].second) {
                const auto place = static_cast<std::size_t>(found - text);
                bits[place / 64] |= std::uint64_t{1} << (place % 64);
            }
            at = found + 1;
        }
    }
}

#ifdef QUARNEL_WIDE_PASS

// The wide passes mark `blocks` blocks of 64 bytes, each with the byte after it there too.
template <std::size_t kCount>
__attribute__((target("sse2"))) void MarkSse2(const char* text, std::size_t blocks, const Opening* openings,
                                              std::uint64_t* bits) {
    __m128i firsts[kCount], seconds[kCount];
    for (std::size_t k = 0; k < kCount; ++k) {
        firsts[k] = _mm_set1_epi8(openings[k].first);
        seconds[k] = _mm_set1_epi8(openings[k].second);
    }
    for (std::size_t block = 0; block < blocks; ++block) {
        std::uint64_t word = 0;
        for (std::size_t part = 0; part < 4; ++part) {
            const char* at = text + block * 64 + part * 16;
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
            __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(here, firsts[0]), _mm_cmpeq_epi8(next, seconds[0]));
            for (std::size_t k = 1; k < kCount; ++k)
                hit =
                    _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(here, firsts[k]), _mm_cmpeq_epi8(next, seconds[k])));
            word |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hit))} << (part * 16);
        }
        bits[block] = word;
    }
}

template <std::size_t kCount>
__attribute__((target("avx2"))) void MarkAvx2(const char* text, std::size_t blocks, const Opening* openings,
                                              std::uint64_t* bits) {
    __m256i firsts[kCount], seconds[kCount];
    for (std::size_t k = 0; k < kCount; ++k) {
        firsts[k] = _mm256_set1_epi8(openings[k].first);
        seconds[k] = _mm256_set1_epi8(openings[k].second);
    }
    for (std::size_t block = 0; block < blocks; ++block) {
        std::uint64_t word = 0;
        for (std::size_t part = 0; part < 2; ++part) {
            const char* at = text + block * 64 + part * 32;
            const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
            __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(here, firsts[0]), _mm256_cmpeq_epi8(next, seconds[0]));
            for (std::size_t k = 1; k < kCount; ++k)
                hit = _mm256_or_si256(
                    hit, _mm256_and_si256(_mm256_cmpeq_epi8(here, firsts[k]), _mm256_cmpeq_epi8(next, seconds[k])));
            word |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hit))} << (part * 32);
        }
        bits[block] = word;
    }
}

template <std::size_t kCount>
__attribute__((target("avx512bw"))) void MarkAvx512(const char* text, std::size_t blocks, const Opening* openings,
                                                    std::uint64_t* bits) {
    __m512i firsts[kCount], seconds[kCount];
    for (std::size_t k = 0; k < kCount; ++k) {
        firsts[k] = _mm512_set1_epi8(openings[k].first);
        seconds[k] = _mm512_set1_epi8(openings[k].second);
    }
    for (std::size_t block = 0; block < blocks; ++block) {
        const char* at = text + block * 64;
        const __m512i here = _mm512_loadu_si512(at);
        const __m512i next = _mm512_loadu_si512(at + 1);
        __mmask64 hit = 0;
        for (std::size_t k = 0; k < kCount; ++k)
            hit |= _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(here, firsts[k]), next, seconds[k]);
        bits[block] = hit;
    }
}

using WidePass = void (*)(const char*, std::size_t, const Opening*, std::uint64_t*);

// The pass for `count` openings, 1 to 4, of the width asked for.
WidePass WidePassFor(std::size_t count, int width) {
    static constexpr WidePass kSse2[] = {MarkSse2<1>, MarkSse2<2>, MarkSse2<3>, MarkSse2<4>};
    static constexpr WidePass kAvx2[] = {MarkAvx2<1>, MarkAvx2<2>, MarkAvx2<3>, MarkAvx2<4>};
    static constexpr WidePass kAvx512[] = {MarkAvx512<1>, MarkAvx512<2>, MarkAvx512<3>, MarkAvx512<4>};
    return (width == 512 ? kAvx512 : width == 256 ? kAvx2 : kSse2)[count - 1];
}

bool HasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512bw");
    return has;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool HasSse2() {
    static const bool has = __builtin_cpu_supports("sse2");
    return has;
}

#endif

}  // namespace

MarkOpenings::MarkOpenings(std::string_view text, std::initializer_list<std::string_view> openings)
    : MarkOpenings(text, openings, Pass::Widest) {}

MarkOpenings::MarkOpenings(std::string_view text, std::initializer_list<std::string_view> openings, Pass pass)
    : text_(text) {
    if (openings.size() == 0 || openings.size() > kMostOpenings)
        throw std::invalid_argument("mark openings: 1 to 4 of them");
    if (text.size() > UINT32_MAX) throw std::invalid_argument("mark openings: a text of at most 4 GB");
    Opening pairs[kMostOpenings];
    std::size_t count = 0;
    for (const auto opening : openings) {
        if (opening.size() != 2) throw std::invalid_argument("mark openings: two bytes each");
        pairs[count++] = {opening[0], opening[1]};
    }
    // A piece of the text at a time: its places as bits, then the bits as places.
    constexpr std::size_t kPieceWords = 128;
    std::uint64_t bits[kPieceWords];
    const auto addPiece = [&](std::size_t from, std::size_t words) {
        for (std::size_t w = 0; w < words; ++w)
            for (std::uint64_t word = bits[w]; word != 0; word &= word - 1)
                Add(from + w * 64 + static_cast<std::size_t>(std::countr_zero(word)));
    };
#ifdef QUARNEL_WIDE_PASS
    const int width = pass != Pass::Widest ? 128 : HasAvx512() ? 512 : HasAvx2() ? 256 : 128;
    if (pass != Pass::Bytes && (width > 128 || HasSse2())) {
        const auto mark = WidePassFor(count, width);
        // Whole blocks of 64 while the byte after one is there too; the rest (1 to 64 bytes) in
        // a block of its own, padded, of which only the places whose next byte is the text's count.
        const std::size_t blocks = text.empty() ? 0 : (text.size() - 1) / 64;
        for (std::size_t block = 0; block < blocks; block += kPieceWords) {
            const std::size_t words = std::min(kPieceWords, blocks - block);
            mark(text.data() + block * 64, words, pairs, bits);
            addPiece(block * 64, words);
        }
        if (const std::size_t rest = text.size() - blocks * 64; rest > 0) {
            char last[128] = {};
            std::memcpy(last, text.data() + blocks * 64, rest);
            mark(last, 1, pairs, bits);
            bits[0] &= (std::uint64_t{1} << (rest - 1)) - 1;
            addPiece(blocks * 64, 1);
        }
        return;
    }
#else
    (void)pass;
#endif
    for (std::size_t from = 0; from < text.size(); from += kPieceWords * 64) {
        const std::size_t size = std::min(kPieceWords * 64 + 1, text.size() - from);
        std::fill(std::begin(bits), std::end(bits), std::uint64_t{0});
        MarkBytes(text.data() + from, size, pairs, count, bits);
        addPiece(from, kPieceWords);
    }
}

void MarkOpenings::Add(std::size_t place) {
    if (count_ < near_.size()) {
        near_[count_++] = static_cast<std::uint32_t>(place);
        places_ = near_.data();
        return;
    }
    if (far_.empty()) far_.assign(near_.begin(), near_.end());
    far_.push_back(static_cast<std::uint32_t>(place));
    ++count_;
    places_ = far_.data();
}

std::size_t MarkOpenings::Find(std::string_view needle, std::size_t from) const {
    if (needle.size() < 2) return std::string_view::npos;
    const std::uint32_t* const end = places_ + count_;
    // Searches mostly go on from where the last one stopped (GCC's marks, hundreds of the same
    // text one after another): from there a few steps, and only then a binary search.
    const std::uint32_t* place = hint_ < count_ && places_[hint_] <= from ? places_ + hint_ : places_;
    for (int steps = 0; place != end && *place < from && steps < 8; ++steps) ++place;
    if (place != end && *place < from) place = std::lower_bound(place, end, from);
    for (; place != end; ++place) {
        const std::size_t at = *place;
        // Another opening's place is told apart by its two bytes before the rest is compared.
        if (text_[at] == needle[0] && text_[at + 1] == needle[1] && text_.size() - at >= needle.size()) {
            // Byte by byte: the rest is short ("C: (" of GCC's mark), and a call to compare it
            // cost more than the comparing.
            std::size_t k = 2;
            while (k < needle.size() && text_[at + k] == needle[k]) ++k;
            if (k == needle.size()) {
                hint_ = static_cast<std::size_t>(place - places_);
                return at;
            }
        }
    }
    return std::string_view::npos;
}

}  // namespace core
