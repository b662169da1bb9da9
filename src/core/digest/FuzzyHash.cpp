#include "core/digest/FuzzyHash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace core {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kWindow = 7;
// A piece's hash starts from FNV's offset basis and multiplies by its prime for every byte; only
// the low six bits are ever written, and those depend on nothing but the low six bits of the
// state, the byte and the prime (0x01000193 modulo 64 is 19, 0x28021967 modulo 64 is 0x27).
constexpr std::uint32_t kPieceStart = 0x27;
constexpr std::uint32_t kPiecePrime = 19;
// The rolling hash is found for this many bytes at a time, then the pieces they end are hashed.
constexpr std::size_t kBlock = 4096;

constexpr std::uint64_t BlockSizeBytes(std::size_t level) { return std::uint64_t{3} << level; }

// The first block size whose 64 signs could cover `size` bytes: the output's starting guess.
std::size_t FirstGuess(std::uint64_t size) {
    std::size_t level = 0;
    while (level < FuzzyHash::kBlockSizes - 2 && BlockSizeBytes(level) * FuzzyHash::kSigns < size) ++level;
    return level;
}

// The rolling hash of a window of seven bytes, the oldest first: their sum, their sum weighted
// 1..7 from the oldest, and the bytes shifted in five bits at a time, as ssdeep keeps them.
std::uint32_t RollOf(const std::uint8_t* window) {
    std::uint32_t sum = 0, weighted = 0, shifted = 0;
    for (std::size_t j = 0; j < kWindow; ++j) {
        sum += window[j];
        weighted += static_cast<std::uint32_t>(j + 1) * window[j];
        shifted = (shifted << 5) ^ window[j];
    }
    return sum + weighted + shifted;
}

// Whether the rolling hash ends a piece at block size 3 * 2^level for some level at least
// `lowest`: it is -1 modulo 3 and modulo 2^lowest (-1 modulo 3 is never 0xffffffff).
bool EndsPiece(std::uint32_t roll, std::uint32_t lowMask) { return ((roll + 1) & lowMask) == 0 && roll % 3 == 2; }

// Sixteen positions at once, in sixteen-bit lanes: the low sixteen bits of the rolling hash
// depend on nothing above them, so the lanes tell which positions might end a piece and the
// few that might are tried in full. The bodies are compiled once per instruction set below.
using Lanes = std::uint16_t __attribute__((vector_size(32)));
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// Out through a reference: a vector returned by value would take a different ABI per target.
[[gnu::always_inline]] inline void Widen(const std::uint8_t* at, Lanes& lanes) {
    Bytes16 bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    lanes = __builtin_convertvector(bytes, Lanes);
}

// Which of the sixteen positions from `at` (each with six bytes before it) might end a piece,
// a bit each.
[[gnu::always_inline]] inline std::uint32_t MightEnd(const std::uint8_t* bytes, std::size_t at,
                                                     std::uint16_t laneMask) {
    const std::uint8_t* window = bytes + at - (kWindow - 1);
    Lanes x0, x1, x2, x3, x4, x5, x6;
    Widen(window, x0);
    Widen(window + 1, x1);
    Widen(window + 2, x2);
    Widen(window + 3, x3);
    Widen(window + 4, x4);
    Widen(window + 5, x5);
    Widen(window + 6, x6);
    // The weighted sum as the sum of the sums of the newest 1, 2, ..., 7 bytes.
    const Lanes s5 = x6 + x5, s4 = s5 + x4, s3 = s4 + x3, s2 = s3 + x2, s1 = s2 + x1, s0 = s1 + x0;
    const Lanes weighted = x6 + s5 + s4 + s3 + s2 + s1 + s0;
    const Lanes shifted = x6 ^ (x5 << 5) ^ (x4 << 10) ^ (x3 << 15);
    const Lanes next = s0 + weighted + shifted + 1;
    const auto hit = (next & laneMask) == 0;
    std::uint64_t any[4];
    std::memcpy(any, &hit, sizeof any);
    if ((any[0] | any[1] | any[2] | any[3]) == 0) return 0;
    std::uint32_t bits = 0;
    for (std::size_t lane = 0; lane < 16; ++lane)
        if (hit[lane]) bits |= std::uint32_t{1} << lane;
    return bits;
}

// Two bytes of a piece hash at once: kPairStep[(a << 6) | s] is the state s after the byte a
// and the multiply of the byte after it (all modulo 64), so only its xor is left. A chain that
// keeps the next pair's first byte in the bits above its state waits on one load and one xor
// every two bytes instead of on two multiplies and two xors.
constexpr std::array<std::uint8_t, 4096> kPairStep = [] {
    std::array<std::uint8_t, 4096> table{};
    for (std::uint32_t a = 0; a < 64; ++a)
        for (std::uint32_t state = 0; state < 64; ++state)
            table[(a << 6) | state] = static_cast<std::uint8_t>((((state * kPiecePrime) ^ a) * kPiecePrime) & 63);
    return table;
}();

// Every chain of piece hashes over the same bytes, in registers: they are independent, so the
// processor works them side by side and the multiply's latency is paid once a byte.
template <std::size_t N>
void StepChains(std::uint32_t* const* chains, const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t state[N];
    for (std::size_t k = 0; k < N; ++k) state[k] = *chains[k];
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t byte = bytes[i];
        for (std::size_t k = 0; k < N; ++k) state[k] = (state[k] * kPiecePrime) ^ byte;
    }
    for (std::size_t k = 0; k < N; ++k) *chains[k] = state[k];
}

}  // namespace

// The loops over the bytes, compiled once per instruction set.
struct FuzzyHashEngine {
    // Positions [from, to) of `bytes` (each with six bytes before it in `bytes`): the rolling
    // hash found for all of them, then the pieces they end hashed.
    [[gnu::always_inline]] static void Scanned(FuzzyHash& hash, const std::uint8_t* bytes, std::size_t from,
                                               std::size_t to, std::uint64_t base) {
        std::array<std::uint32_t, kBlock> found;
        std::array<std::uint32_t, kBlock> rolls;
        const std::uint32_t lowMask = (std::uint32_t{1} << hash.lowest_) - 1;
        std::size_t count = 0;
        std::size_t at = from;
        for (; at + 16 <= to; at += 16)
            for (std::uint32_t bits = MightEnd(bytes, at, static_cast<std::uint16_t>(lowMask)); bits;
                 bits &= bits - 1) {
                const std::size_t position = at + static_cast<std::size_t>(std::countr_zero(bits));
                const std::uint32_t roll = RollOf(bytes + position - (kWindow - 1));
                if (!EndsPiece(roll, lowMask)) continue;
                found[count] = static_cast<std::uint32_t>(position);
                rolls[count++] = roll;
            }
        for (; at < to; ++at) {
            const std::uint32_t roll = RollOf(bytes + at - (kWindow - 1));
            if (!EndsPiece(roll, lowMask)) continue;
            found[count] = static_cast<std::uint32_t>(at);
            rolls[count++] = roll;
        }
        std::size_t done = from;
        for (std::size_t i = 0; i < count; ++i) {
            hash.Advance(bytes + done, found[i] + 1 - done);
            done = found[i] + 1;
            hash.seen_ = base + done;
            // A larger lowest block size after an end makes later ends found here too many,
            // never too few: the check is made again.
            if (EndsPiece(rolls[i], (std::uint32_t{1} << hash.lowest_) - 1)) hash.EndPiece(rolls[i]);
        }
        hash.Advance(bytes + done, to - done);
    }

    // From `at` on, sixteen positions at a time, the rolling hash and the N chains in one loop,
    // so that the processor works the lanes while the chains wait on their multiplies. Returns
    // where it stopped: fewer than sixteen bytes before `to`, or after an end that changed the
    // chains' layout.
    template <std::size_t N>
    [[gnu::always_inline]] static std::size_t Fused(FuzzyHash& hash, const std::uint8_t* bytes, std::size_t at,
                                                    std::size_t to, std::uint64_t base) {
        std::uint32_t* const* chains = hash.active_.data();
        std::uint32_t state[N];
        for (std::size_t k = 0; k < N; ++k) state[k] = *chains[k];
        const std::uint32_t lowMask = (std::uint32_t{1} << hash.lowest_) - 1;
        const auto step = [&](std::size_t from, std::size_t end) {
            for (std::size_t i = from; i < end; ++i) {
                const std::uint32_t byte = bytes[i];
                for (std::size_t k = 0; k < N; ++k) state[k] = (state[k] * kPiecePrime) ^ byte;
            }
        };
        const auto sixteen = [&](std::size_t from) {
            std::uint32_t keys[8];
            for (std::size_t j = 0; j < 8; ++j)
                keys[j] = (bytes[from + 2 * j + 1] & 63u) | (j < 7 ? (bytes[from + 2 * j + 2] & 63u) << 6 : 0u);
            const std::uint32_t first = (bytes[from] & 63u) << 6;
            for (std::size_t k = 0; k < N; ++k) state[k] = first | (state[k] & 63u);
            for (std::size_t j = 0; j < 8; ++j)
                for (std::size_t k = 0; k < N; ++k) state[k] = kPairStep[state[k]] ^ keys[j];
        };
        for (; at + 16 <= to; at += 16) {
            std::uint32_t bits = MightEnd(bytes, at, static_cast<std::uint16_t>(lowMask));
            if (bits == 0) {
                sixteen(at);
                continue;
            }
            std::size_t done = at;
            for (; bits; bits &= bits - 1) {
                const std::size_t position = at + static_cast<std::size_t>(std::countr_zero(bits));
                const std::uint32_t roll = RollOf(bytes + position - (kWindow - 1));
                if (!EndsPiece(roll, lowMask)) continue;
                step(done, position + 1);
                done = position + 1;
                for (std::size_t k = 0; k < N; ++k) *chains[k] = state[k];
                hash.seen_ = base + done;
                if (hash.EndPiece(roll)) return done;
                for (std::size_t k = 0; k < N; ++k) state[k] = *chains[k];
            }
            step(done, at + 16);
        }
        for (std::size_t k = 0; k < N; ++k) *chains[k] = state[k];
        return at;
    }

    static constexpr std::size_t kMostFused = 6;
    using FusedFunction = std::size_t (*)(FuzzyHash&, const std::uint8_t*, std::size_t, std::size_t, std::uint64_t);
    using ScannedFunction = void (*)(FuzzyHash&, const std::uint8_t*, std::size_t, std::size_t, std::uint64_t);
    struct Loops {
        ScannedFunction scanned;
        std::array<FusedFunction, kMostFused> fused;
    };

    template <std::size_t... N>
    static constexpr Loops Portable(std::index_sequence<N...>) {
        return {[](FuzzyHash& h, const std::uint8_t* b, std::size_t f, std::size_t t, std::uint64_t base) {
                    Scanned(h, b, f, t, base);
                },
                {[](FuzzyHash& h, const std::uint8_t* b, std::size_t f, std::size_t t, std::uint64_t base) {
                    return Fused<N + 1>(h, b, f, t, base);
                }...}};
    }
#if defined(__x86_64__) || defined(__i386__)
    template <std::size_t N>
    [[gnu::target("avx2")]] static std::size_t FusedAvx2(FuzzyHash& h, const std::uint8_t* b, std::size_t f,
                                                         std::size_t t, std::uint64_t base) {
        return Fused<N>(h, b, f, t, base);
    }
    [[gnu::target("avx2")]] static void ScannedAvx2(FuzzyHash& h, const std::uint8_t* b, std::size_t f, std::size_t t,
                                                    std::uint64_t base) {
        Scanned(h, b, f, t, base);
    }
    template <std::size_t N>
    [[gnu::target("sse2")]] static std::size_t FusedSse2(FuzzyHash& h, const std::uint8_t* b, std::size_t f,
                                                         std::size_t t, std::uint64_t base) {
        return Fused<N>(h, b, f, t, base);
    }
    [[gnu::target("sse2")]] static void ScannedSse2(FuzzyHash& h, const std::uint8_t* b, std::size_t f, std::size_t t,
                                                    std::uint64_t base) {
        Scanned(h, b, f, t, base);
    }
    template <std::size_t... N>
    static constexpr Loops Avx2(std::index_sequence<N...>) {
        return {ScannedAvx2, {FusedAvx2<N + 1>...}};
    }
    template <std::size_t... N>
    static constexpr Loops Sse2(std::index_sequence<N...>) {
        return {ScannedSse2, {FusedSse2<N + 1>...}};
    }
#endif

    static Loops Choose() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
#if !defined(_WIN32)
        // Not on Windows: MinGW's GCC keeps the stack 16-byte aligned only, and spills 32-byte
        // registers there with aligned moves (an access violation, depending on the caller's
        // stack); the 16-byte loops are safe there.
        if (__builtin_cpu_supports("avx2")) return Avx2(std::make_index_sequence<kMostFused>());
#endif
        if (__builtin_cpu_supports("sse2")) return Sse2(std::make_index_sequence<kMostFused>());
#endif
        return Portable(std::make_index_sequence<kMostFused>());
    }

    static const Loops kLoops;
};

const FuzzyHashEngine::Loops FuzzyHashEngine::kLoops = FuzzyHashEngine::Choose();

FuzzyHash::FuzzyHash(std::uint64_t sizeBound) : sizeBound_(sizeBound), cap_(FirstGuess(sizeBound) + 1) {
    shared_ = kPieceStart;
    Relayout();
}

std::uint32_t FuzzyHash::FullState(std::size_t level) const { return level >= triggered_ ? shared_ : full_[level]; }

std::uint32_t FuzzyHash::HalfState(std::size_t level) const {
    if (level >= triggered_) return shared_;
    return levels_[level].length >= kSigns / 2 ? half_[level] : full_[level];
}

void FuzzyHash::Relayout() {
    active_.clear();
    const std::size_t triggered = std::min(triggered_, cap_ + 1);
    for (std::size_t level = lowest_; level < triggered; ++level) active_.push_back(&full_[level]);
    // The second part's chain parts from the full one at the 32nd sign; it is kept only while
    // the block size below can still be chosen, the only case the second part is this one.
    for (std::size_t level = lowest_ + 1; level < triggered; ++level)
        if (levels_[level].length >= kSigns / 2) active_.push_back(&half_[level]);
    if (triggered_ <= cap_) active_.push_back(&shared_);
}

void FuzzyHash::Advance(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    std::uint32_t* const* chains = active_.data();
    switch (active_.size()) {
    case 1: StepChains<1>(chains, bytes, count); return;
    case 2: StepChains<2>(chains, bytes, count); return;
    case 3: StepChains<3>(chains, bytes, count); return;
    case 4: StepChains<4>(chains, bytes, count); return;
    case 5: StepChains<5>(chains, bytes, count); return;
    case 6: StepChains<6>(chains, bytes, count); return;
    default:
        for (std::size_t first = 0; first < active_.size(); first += 6) {
            const std::size_t left = std::min<std::size_t>(6, active_.size() - first);
            switch (left) {
            case 1: StepChains<1>(chains + first, bytes, count); break;
            case 2: StepChains<2>(chains + first, bytes, count); break;
            case 3: StepChains<3>(chains + first, bytes, count); break;
            case 4: StepChains<4>(chains + first, bytes, count); break;
            case 5: StepChains<5>(chains + first, bytes, count); break;
            default: StepChains<6>(chains + first, bytes, count); break;
            }
        }
    }
}

bool FuzzyHash::EndPiece(std::uint32_t roll) {
    // Where the rolling hash is -1 modulo 3 * 2^k it is so modulo every smaller block size.
    const std::size_t last = std::min(static_cast<std::size_t>(std::countr_zero(roll + 1)), cap_);
    bool relayout = false;
    for (std::size_t level = lowest_; level <= last; ++level) {
        auto& block = levels_[level];
        std::uint32_t full = FullState(level);
        std::uint32_t half = HalfState(level);
        if (level >= triggered_) {
            triggered_ = level + 1;
            relayout = true;
        }
        const char sign = kBase64[full & 63];
        const char halfSign = kBase64[half & 63];
        if (block.length < kSigns - 1) {
            block.signs[block.length++] = sign;
            full = kPieceStart;
            if (block.length < kSigns / 2) {
                half = kPieceStart;
                block.halfSign = 0;
            } else {
                block.halfSign = halfSign;
                if (block.length == kSigns / 2) relayout = true;
            }
        } else {
            // The 64th sign covers everything from the 63rd end on: the chain runs on.
            block.lastSign = sign;
            block.halfSign = halfSign;
        }
        full_[level] = full;
        half_[level] = half;
    }
    if (DropSmallBlockSizes()) relayout = true;
    if (relayout) Relayout();
    return relayout;
}

// A block size whose next larger one has 32 signs is no longer chosen once the length seen makes
// the starting guess larger than it: the choice stops at that larger one or above.
bool FuzzyHash::DropSmallBlockSizes() {
    const std::size_t before = lowest_;
    while (lowest_ < cap_ && levels_[lowest_ + 1].length >= kSigns / 2 && BlockSizeBytes(lowest_) * kSigns < seen_)
        ++lowest_;
    return lowest_ != before;
}

void FuzzyHash::Update(std::span<const std::uint8_t> bytes) {
    // The first six positions' windows reach back into the bytes of earlier calls.
    std::array<std::uint8_t, 2 * (kWindow - 1)> head{};
    std::copy(history_.begin(), history_.end(), head.begin());
    const std::size_t headCount = std::min(bytes.size(), kWindow - 1);
    std::copy_n(bytes.begin(), headCount, head.begin() + (kWindow - 1));

    const std::uint64_t base = seen_;
    std::size_t done = 0;
    for (std::size_t at = 0; at < headCount; ++at) {
        const std::uint32_t roll = RollOf(head.data() + at);
        if (!EndsPiece(roll, (std::uint32_t{1} << lowest_) - 1)) continue;
        Advance(bytes.data() + done, at + 1 - done);
        done = at + 1;
        seen_ = base + done;
        EndPiece(roll);
    }
    Advance(bytes.data() + done, headCount - done);
    const auto& loops = FuzzyHashEngine::kLoops;
    for (std::size_t at = headCount; at < bytes.size();) {
        if (DropSmallBlockSizes()) Relayout();
        if (bytes.size() - at >= 16 && active_.size() <= FuzzyHashEngine::kMostFused) {
            at = loops.fused[active_.size() - 1](*this, bytes.data(), at, bytes.size(), base);
        } else {
            const std::size_t end = std::min(bytes.size(), at + kBlock);
            loops.scanned(*this, bytes.data(), at, end, base);
            at = end;
        }
    }
    seen_ = base + bytes.size();
    // The last six bytes, and the rolling hash after the last one.
    std::array<std::uint8_t, 2 * kWindow> tail{};
    std::copy(history_.begin(), history_.end(), tail.begin());
    const std::size_t tailCount = std::min(bytes.size(), kWindow);
    std::copy_n(bytes.end() - static_cast<std::ptrdiff_t>(tailCount), tailCount,
                tail.begin() + static_cast<std::ptrdiff_t>(kWindow - 1));
    const std::size_t kept = kWindow - 1 + tailCount;
    std::copy_n(tail.begin() + static_cast<std::ptrdiff_t>(kept - (kWindow - 1)), kWindow - 1, history_.begin());
    if (!bytes.empty()) roll_ = RollOf(tail.data() + kept - kWindow);
}

std::optional<std::string> FuzzyHash::Final() const {
    if (seen_ > BlockSizeBytes(kBlockSizes - 2) * kSigns || seen_ > sizeBound_) return std::nullopt;
    std::size_t chosen = FirstGuess(seen_);
    while (chosen > lowest_ && levels_[chosen].length < kSigns / 2) --chosen;
    std::string digest = std::to_string(BlockSizeBytes(chosen)) + ":";
    const auto& first = levels_[chosen];
    digest.append(first.signs.data(), first.length);
    // Where the last window is all zeros (a file ending in seven zero bytes), the run since the
    // last end gets no sign of its own.
    if (roll_ != 0)
        digest += kBase64[FullState(chosen) & 63];
    else if (first.length == kSigns - 1 && first.lastSign)
        digest += first.lastSign;
    digest += ':';
    const auto& second = levels_[chosen + 1];
    digest.append(second.signs.data(), std::min<std::size_t>(second.length, kSigns / 2 - 1));
    if (roll_ != 0)
        digest += kBase64[HalfState(chosen + 1) & 63];
    else if (second.halfSign)
        digest += second.halfSign;
    return digest;
}

}  // namespace core
