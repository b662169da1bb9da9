// Offsets and counts near the top of size_t and of 32-bit values. The program runs with a
// 32-bit size_t, where SIZE_MAX == UINT32_MAX and any sum of an offset read from a file and
// a count can wrap to a small number; these tables also run in a 32-bit build of the core.

#include "core/bytes/ByteView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/headers/PeImage.h"
#include "core/testing/TinyPe.h"

namespace {

using core::ByteView;
using core::testing::TinyPe;
using core::testing::TinySection;

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kSize = 16;

// 16 bytes 0x10, 0x11, ..., 0x1F, allocated at exactly that size so that a read past the end
// is caught by AddressSanitizer as well as by the expectations.
std::vector<std::uint8_t> Sixteen() {
    std::vector<std::uint8_t> bytes(kSize);
    for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<std::uint8_t>(0x10 + i);
    return bytes;
}

std::string Describe(std::size_t offset, std::size_t count) {
    return "offset " + std::to_string(offset) + ", count " + std::to_string(count);
}

TEST(ByteView, FitsSubtractsInsteadOfAdding) {
    // Each wrapping case has offset + count equal, modulo 2^N, to something <= 16: a check
    // that adds passes them.
    struct Case {
        std::size_t offset;
        std::size_t count;
        bool fits;
    } cases[] = {
        {0, 0, true},
        {0, kSize, true},
        {kSize, 0, true},
        {15, 1, true},
        {0, 17, false},
        {kSize, 1, false},
        {17, 0, false},
        {1, kMax, false},  // 1 + SIZE_MAX == 0
        {kMax, 1, false},  // SIZE_MAX + 1 == 0
        {kMax, 0, false},
        {8, kMax - 7, false},              // == 0 after wrapping
        {kMax - 3, 20, false},             // == 16 after wrapping
        {kSize, kMax - kSize + 1, false},  // == 0 after wrapping
        {kMax32, 1, false},                // wraps where size_t has 32 bits
        {1, kMax32, false},
        {kMax32 - 0xF, 0x20, false},        // == 16 after wrapping at 32 bits
        {0x80000000u, 0x80000000u, false},  // == 0 after wrapping at 32 bits
        {kMax, kMax, false},
    };
    const auto bytes = Sixteen();
    const ByteView view(bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.offset, c.count));
        EXPECT_EQ(view.Fits(c.offset, c.count), c.fits);
        const auto sub = view.Sub(c.offset, c.count);
        ASSERT_EQ(sub.has_value(), c.fits);
        if (sub) {
            EXPECT_EQ(sub->size(), c.count);
            if (c.count > 0) {
                EXPECT_EQ(std::size_t{sub->bytes()[0]}, 0x10 + c.offset);
            }
        }
    }
}

TEST(ByteView, ReadsNearTheTopOfSizeTFindNothing) {
    struct Case {
        std::size_t offset;
        std::optional<std::uint16_t> u16;
        std::optional<std::uint32_t> u32;
    } cases[] = {
        {0, 0x1110, 0x13121110},
        {12, 0x1D1C, 0x1F1E1D1C},
        {13, 0x1E1D, std::nullopt},
        {14, 0x1F1E, std::nullopt},
        {15, std::nullopt, std::nullopt},
        {kSize, std::nullopt, std::nullopt},
        {kMax, std::nullopt, std::nullopt},      // + 2 and + 4 wrap to 1 and 3
        {kMax - 1, std::nullopt, std::nullopt},  // + 2 wraps to 0
        {kMax - 3, std::nullopt, std::nullopt},  // + 4 wraps to 0
        {kMax32, std::nullopt, std::nullopt},
        {kMax32 - 1, std::nullopt, std::nullopt},
        {kMax32 - 2, std::nullopt, std::nullopt},
    };
    const auto bytes = Sixteen();
    const ByteView view(bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.offset, 0));
        EXPECT_EQ(view.U16(c.offset), c.u16);
        EXPECT_EQ(view.U32(c.offset), c.u32);
        EXPECT_EQ(view.U8(c.offset).has_value(), c.offset < kSize);
    }
}

TEST(ByteView, FromAndClampedNearTheTopOfSizeT) {
    struct Case {
        std::size_t offset;
        std::size_t count;
        std::optional<std::size_t> fromSize;  // From(offset)
        std::size_t clampedSize;              // Clamped(offset, count)
    } cases[] = {
        {0, kMax, kSize, kSize},
        {12, kMax, 4, 4},  // 12 + SIZE_MAX wraps to 11
        {15, kMax32, 1, 1},
        {4, kMax - 2, 12, 12},  // 4 + (SIZE_MAX - 2) wraps to 1
        {8, 4, 8, 4},
        {kSize, kMax, 0, 0},
        {17, 1, std::nullopt, 0},
        {kMax, 4, std::nullopt, 0},
        {kMax, kMax, std::nullopt, 0},
        {kMax32, 2, std::nullopt, 0},
        {kMax32 - 0xF, 0x20, std::nullopt, 0},
    };
    const auto bytes = Sixteen();
    const ByteView view(bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.offset, c.count));
        const auto from = view.From(c.offset);
        ASSERT_EQ(from.has_value(), c.fromSize.has_value());
        if (from) {
            EXPECT_EQ(from->size(), *c.fromSize);
            if (from->size() > 0) {
                EXPECT_EQ(std::size_t{from->bytes()[0]}, 0x10 + c.offset);
            }
        }
        const auto clamped = view.Clamped(c.offset, c.count);
        EXPECT_EQ(clamped.size(), c.clampedSize);
        if (clamped.size() > 0) {
            EXPECT_EQ(std::size_t{clamped.bytes()[0]}, 0x10 + c.offset);
        }
    }
}

TEST(EntryPointArithmetic, BoundsNearTwoToTheThirtyTwo) {
    struct Case {
        const char* what;
        std::uint32_t entryPoint;
        std::uint32_t virtualAddress;
        std::uint32_t virtualSize;
        std::uint32_t pointerToRawData;
        bool holds;
        std::uint32_t fileOffset;  // EP - VirtualAddress + PointerToRawData, modulo 2^32
    } cases[] = {
        {"at the start", 0x1000, 0x1000, 0x200, 0x400, true, 0x400},
        {"at the end, inclusive", 0x1200, 0x1000, 0x200, 0x400, true, 0x600},
        {"one past the end", 0x1201, 0x1000, 0x200, 0x400, false, 0x601},
        {"one before the start", 0xFFF, 0x1000, 0x200, 0x400, false, 0x3FF},
        {"highest positive entry point", 0x7FFFFFFF, 0x7FFFF000, 0xFFF, 0, true, 0xFFF},
        {"section end at 2^31", 0x7FFFFFFF, 0x7FFFF000, 0x1000, 0x200, true, 0x11FF},
        {"entry point 2^31 is negative", 0x80000000, 0x7FFFF000, 0x2000, 0, false, 0x1000},
        {"entry point -1", 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, false, 0xFFFFFFFF},
        {"section over the whole space", 0x7FFFFFFF, 0, 0xFFFFFFFF, 0, true, 0x7FFFFFFF},
        {"section end wraps past 2^32", 0x1000, 0x1000, 0xFFFFFFFF, 0x400, false, 0x400},
        {"section end wraps to the entry point", 0x800, 0xFFFFF000, 0x1800, 0, false, 0x1800},
        {"section above 2^31", 0x10, 0x80000000, 0x100, 0, false, 0x80000010},
        {"file offset wraps", 0x1010, 0x1000, 0x100, 0xFFFFFFF8, true, 0x8},
        {"file offset at the top", 0x1000, 0x1000, 0x10, 0xFFFFFFFF, true, 0xFFFFFFFF},
        {"file offset wraps to zero", 0x7FFFFFFF, 0, 0x7FFFFFFF, 0x80000001, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(core::SectionHoldsEntryPoint(c.entryPoint, c.virtualAddress, c.virtualSize), c.holds);
        const core::SectionHeader section{
            .virtualSize = c.virtualSize, .virtualAddress = c.virtualAddress, .pointerToRawData = c.pointerToRawData};
        EXPECT_EQ(core::EntryPointFileOffset(c.entryPoint, section), c.fileOffset);
    }
}

TEST(SectionTable, OnlyHeadersWhollyInsideTheFileAreRead) {
    const TinySection a{"a", 0x1000, 0x10, 0x400, 0x200};
    const TinySection b{"b", 0x2000, 0x10, 0x600, 0x200};
    const TinySection c{"c", 0x3000, 0x10, 0x800, 0x200};
    const TinyPe pe{.numberOfSections = 0xFFFF, .sections = {a, b, c}};
    const auto full = pe.Build();
    const std::size_t table = pe.SectionTableOffset();
    ASSERT_EQ(full.size(), table + 3 * 40);
    struct Case {
        std::size_t size;
        std::size_t sections;
    } cases[] = {{table + 120, 3}, {table + 119, 2}, {table + 80, 2}, {table + 40, 1}, {table + 39, 0}, {table, 0}};
    for (const auto& cut : cases) {
        SCOPED_TRACE(cut.size);
        const std::vector<std::uint8_t> file(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut.size));
        const auto headers = core::ReadImageHeaders(core::ReadNtHeaders(ByteView(file), pe.lfanew));
        const auto sections = core::ReadSectionHeaders(ByteView(file), pe.lfanew, headers);
        ASSERT_EQ(sections.size(), cut.sections);
        if (cut.sections == 3) {
            EXPECT_EQ(sections[2].name, "c");
        }
    }
}

TEST(SectionTable, HeadersOffsetNearTheTopIsNotAWayBackIntoTheFile) {
    // The table lies 248 bytes behind the NT headers. For an offset within 248 of 2^32, that
    // sum taken in 32 bits (size_t on the target) lands in the DOS header or stub: here at
    // 0x40, where a well-formed section header waits to be misread.
    std::vector<std::uint8_t> ghost(40);
    std::copy_n("ghost", 5, ghost.begin());
    core::testing::Put32(ghost, 8, 0x100);    // VirtualSize
    core::testing::Put32(ghost, 12, 0x1000);  // VirtualAddress
    const TinyPe pe{.sections = {{"real", 0x1000, 0x10, 0x400, 0x200}}, .patches = {{0x40, ghost}}};
    const auto file = pe.Build();
    const auto headers = core::ReadImageHeaders(core::ReadNtHeaders(ByteView(file), pe.lfanew));
    ASSERT_EQ(headers.numberOfSections, 1u);
    ASSERT_EQ(core::ReadSectionHeaders(ByteView(file), pe.lfanew, headers).at(0).name, "real");
    const std::uint32_t offsets[] = {
        0xFFFFFF48,  // + 248 == 0x40 modulo 2^32: the ghost
        0xFFFFFF08,  // + 248 == 0
        0xFFFFFFFF, 0x80000000, static_cast<std::uint32_t>(file.size()),
    };
    for (const auto offset : offsets) {
        SCOPED_TRACE(offset);
        EXPECT_TRUE(core::ReadSectionHeaders(ByteView(file), offset, headers).empty());
        EXPECT_FALSE(core::ReadNtHeaders(ByteView(file), offset).IsPe());
    }
}

}  // namespace
