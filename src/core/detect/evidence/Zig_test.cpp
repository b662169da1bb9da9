/*
 * Tests the Zig marks at two levels. The first test hands raw bytes to FindZigMarks and checks
 * which panic texts come back and in what order. The second builds small PE images with
 * ZigProgram, runs the whole of DetectOrigin over them through Names, and checks the names found
 * and their order, so it also covers which sections are searched and for which linker.
 */
#include "core/detect/evidence/Zig.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/detect/Detections.h"
#include "core/detect/Maker.h"
#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::testing::Bytes;
using namespace std::string_literals;
using namespace std::string_view_literals;

// Three of the texts as bun.exe (Zig 0.13) holds them among its own, each ended by a zero.
constexpr auto kThreeTexts =
    "Received {}\0attempt to use null value\0syscall\0sentinel mismatch: expected {any}, found {any}\0"
    "cast causes pointer to be null\0"sv;

TEST(ZigMarks, ThreeDistinctSafetyCheckTexts) {
    struct Case {
        const char* what;
        // The cases use sv literals because they keep the zeros between the texts; a view made
        // from a plain literal would end at the first zero.
        std::string_view bytes;
        std::vector<std::string_view> texts;  // none: not found
    };
    // The result follows the table, not the bytes: in the second case "index out of bounds" stands
    // first in the data and last in the result, and the search stops at three, so the text on
    // exact division is not reported. Three texts without the table's first give nothing, and a
    // repeated text counts once because each table entry is searched for once.
    const Case cases[] = {
        {"three, as bun holds them",
         kThreeTexts,
         {"attempt to use null value", "cast causes pointer to be null", "sentinel mismatch: expected "}},
        {"more: the first three in the table's order",
         "index out of bounds: index {d}, len {d}\0attempt to unwrap error: {s}\0"
         "exact division produced remainder\0attempt to use null value\0"sv,
         {"attempt to use null value", "attempt to unwrap error", "index out of bounds: index "}},
        {"two", "attempt to use null value\0cast causes pointer to be null\0"sv, {}},
        {"three without the first",
         "attempt to unwrap error\0cast causes pointer to be null\0integer cast truncated bits\0"sv,
         {}},
        {"one text three times",
         "attempt to use null value\0attempt to use null value\0attempt to use null value"sv,
         {}},
        {"texts other runtimes share", "integer overflow\0division by zero\0reached unreachable code\0"sv, {}},
        {"the third cut by the end",
         "attempt to use null value\0cast causes pointer to be null\0access of union fiel"sv,
         {}},
        {"nothing", ""sv, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = Bytes(c.bytes);
        const auto marks = core::FindZigMarks(ByteView(bytes));
        // An empty list can stand for "not found" because a result always holds at least the
        // table's first text.
        ASSERT_EQ(marks.has_value(), !c.texts.empty());
        if (marks) {
            EXPECT_EQ(marks->texts, c.texts);
        }
    }
}

// An image lld-link linked (its DOS program, linker 14.0) or GNU ld, whose .rdata of `size`
// bytes holds `texts` near its start: larger than the end read alone, the section is read whole.
std::vector<std::uint8_t> ZigProgram(std::uint32_t size, std::string_view texts, bool lld = true,
                                     std::string_view inData = {}) {
    // The section's data starts at file offset 0x800, a number repeated in minimumSize and in the
    // patch for the texts; change them together. With a size of 0x1000 the file has at least
    // 0x1800 bytes and the texts start at 0x900.
    const core::testing::TinySection rdata{".rdata", 0x3000, size, 0x800, size, 0x40000040};
    // The two linkers differ here in the NT headers' offset, 0x78 or 0x80, and in the linker
    // version, 14.0 or 2.40.
    core::testing::TinyPe pe{.lfanew = lld ? 0x78u : 0x80u,
                             .linkerMajor = static_cast<std::uint8_t>(lld ? 14 : 2),
                             .linkerMinor = static_cast<std::uint8_t>(lld ? 0 : 40),
                             .sections = {core::testing::kText, core::testing::kData, rdata},
                             .minimumSize = 0x800 + size};
    // Only the lld image gets these header bytes; the GNU ld one keeps what the builder writes.
    if (lld) pe.patches.push_back({0, core::testing::kLldHeaders});
    pe.patches.push_back({0x800 + 0x100, Bytes(texts)});
    if (!inData.empty()) pe.patches.push_back({core::testing::kData.pointerToRawData, Bytes(inData)});
    return pe.Build();
}

std::vector<std::string> Names(const std::vector<std::uint8_t>& file, std::string* maker = nullptr) {
    const core::MemorySource source{ByteView(file)};
    const auto image = core::ReadPeImage(source);
    // A name no case expects, so an image that cannot be read fails the comparison instead of
    // passing for the empty list that the GNU ld cases want.
    if (!image) return {"not read"};
    const auto found = core::DetectOrigin(source, *image, std::nullopt);
    if (maker) *maker = core::MakerText(found);
    std::vector<std::string> names;
    for (const auto& d : found) names.push_back(d.name);
    return names;
}

TEST(ZigMarks, ZigFirstLinkedByLld) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::vector<std::string> names;
    };
    // The sizes 0x1000 and 0x6000 lie on either side of what the read of a section's end covers.
    // The GNU ld cases carry the same texts as the lld ones, so the linker alone decides that Zig
    // is not reported.
    const Case cases[] = {
        {"a section the end read covers", ZigProgram(0x1000, kThreeTexts), {"Zig", "LLVM LLD"}},
        {"a larger section, read whole", ZigProgram(0x6000, kThreeTexts), {"Zig", "LLVM LLD"}},
        {"two texts",
         ZigProgram(0x6000, "attempt to use null value\0cast causes pointer to be null\0"sv),
         {"LLVM LLD"}},
        {"beside a Rust library's texts: Zig first",
         ZigProgram(0x6000, std::string(kThreeTexts) +
                                "called `Option::unwrap()` on a `None` value\0library\\core\\src\\option.rs\0"s),
         {"Zig", "Rust", "LLVM LLD"}},
        {"in the data section's start (Zig 0.12)", ZigProgram(0x6000, "", true, kThreeTexts), {"Zig", "LLVM LLD"}},
        {"linked by GNU ld: not looked for", ZigProgram(0x6000, kThreeTexts, false), {}},
        {"nor in its data", ZigProgram(0x6000, "", false, kThreeTexts), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Names(c.file), c.names);
    }
    std::string maker;
    // The returned names are not needed here. The same image gives both Zig and LLVM LLD in the
    // first case above, while the maker's text names Zig alone.
    Names(ZigProgram(0x1000, kThreeTexts), &maker);
    EXPECT_EQ(maker, "Zig");
}

}  // namespace
