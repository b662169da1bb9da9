/*
 * Tests the Nim marks at two levels. The first test gives FindNimMarks bare byte strings; the
 * second builds small PE files and runs the whole of DetectOrigin over them, to check when the
 * marks are looked for and that Nim is listed before GCC. NimProgram makes the files and Compilers
 * reduces the detections to compiler names in their order.
 */
#include "core/detect/evidence/Nim.h"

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
using core::testing::TinyPe;
using core::testing::TinySection;
using namespace std::string_view_literals;

TEST(NimMarks, TheSystemLibrarysFatalFileBesideItsProcedure) {
    struct Case {
        const char* what;
        std::string_view bytes;
        bool found;
        std::string text;
        std::string version;
    };
    // The sv suffix keeps the zeros inside the literals, and a literal's own final zero is not
    // counted. So "the name cut by the end" really has no terminator after "fatal.nim" and is
    // refused.
    const Case cases[] = {
        {"a release build", "OverflowDefect\0fatal.nim\0sysFatal\0"sv, true, "fatal.nim", ""},
        {"a debug build's path", "sysFatal\0\0\0/usr/lib/nim/lib/system/fatal.nim\0"sv, true,
         "/usr/lib/nim/lib/system/fatal.nim", ""},
        {"choosenim's toolchain path",
         "sysFatal\0C:\\Users\\u\\.choosenim\\toolchains\\nim-1.6.10\\lib\\system\\fatal.nim\0"sv, true,
         "C:\\Users\\u\\.choosenim\\toolchains\\nim-1.6.10\\lib\\system\\fatal.nim", "1.6.10"},
        {"a version of two numbers", "sysFatal\0/opt/nim-2.0/lib/system/fatal.nim\0"sv, true,
         "/opt/nim-2.0/lib/system/fatal.nim", ""},
        {"no lib after the version", "sysFatal\0/opt/nim-2.0.8/src/fatal.nim\0"sv, true, "/opt/nim-2.0.8/src/fatal.nim",
         ""},
        {"only inside a longer name first", "sysFatal\0myfatal.nim\0fatal.nim\0"sv, true, "fatal.nim", ""},
        {"only inside a longer name", "sysFatal\0myfatal.nim\0"sv, false, "", ""},
        {"the file without the procedure", "OverflowDefect\0fatal.nim\0"sv, false, "", ""},
        {"the procedure without the file", "sysFatal\0"sv, false, "", ""},
        {"the name cut by the end", "sysFatal\0fatal.nim"sv, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = Bytes(c.bytes);
        const auto marks = core::FindNimMarks(ByteView(bytes));
        ASSERT_EQ(marks.has_value(), c.found);
        // Here an absent result was the expected one, and there is nothing more to compare.
        if (!marks) continue;
        EXPECT_EQ(marks->text, c.text);
        EXPECT_EQ(marks->version, c.version);
    }
}

// GCC's output linked by GNU ld: Nim's texts at the start of .rdata, MinGW-w64's runtime text and
// GCC's mark at its end; a section of `size` bytes (larger than the end read alone, the start is
// read apart).
std::vector<std::uint8_t> NimProgram(std::uint32_t size, std::string_view head, bool rich = false,
                                     bool runtime = true) {
    // The section's bytes start at file offset 0x800 and fill `size` bytes both in the file and in
    // memory; the patches below are file offsets counted from there.
    const TinySection rdata{".rdata", 0x3000, size, 0x800, size, 0x40000040};
    TinyPe pe{.lfanew = 0xE0,
              .linkerMajor = 2,
              .linkerMinor = 40,
              .sections = {core::testing::kText, core::testing::kData, rdata},
              .minimumSize = 0x800 + size};
    // The value holds the product id in its high half and the build in its low half: 0x0104 and
    // 0x8568 (34152), with 12 objects. It lies at 0x80, between the DOS header and the PE header
    // at 0xE0.
    if (rich) pe.patches.push_back({0x80, core::testing::RichBytes({{0x01048568, 12}})});
    pe.patches.push_back({0x800 + 0x100, Bytes(head)});
    // The runtime text takes 28 bytes, so it ends before GCC's mark, which starts 0x40 bytes
    // further on.
    if (runtime) pe.patches.push_back({0x800 + size - 0x80, Bytes("Mingw-w64 runtime failure:\n\0"sv)});
    pe.patches.push_back({0x800 + size - 0x40, Bytes("GCC: (GNU) 12-posix\0"sv)});
    return pe.Build();
}

// The order of detection is kept, since the cases compare whole lists. `maker`, when given,
// receives the summary text of the same detections.
std::vector<std::string> Compilers(const std::vector<std::uint8_t>& file, std::string* maker = nullptr) {
    const core::MemorySource source{ByteView(file)};
    const auto image = core::ReadPeImage(source);
    // A file that cannot be read gives a list that matches no case, so the comparison fails with a
    // telling name.
    if (!image) return {"not read"};
    const auto found = core::DetectOrigin(source, *image, std::nullopt);
    if (maker) *maker = core::MakerText(found);
    std::vector<std::string> names;
    for (const auto& d : found)
        if (d.kind == core::DetectionKind::Compiler) names.push_back(d.name);
    return names;
}

TEST(NimMarks, NimFirstBeforeTheGccThatCompiledItsC) {
    const auto marks = "OverflowDefect\0fatal.nim\0sysFatal\0"sv;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::vector<std::string> compilers;
    };
    // With 0x6000 bytes the Nim texts at 0x100 lie far from the marks at the end, with 0x1000
    // close to them. The runtime text and the Rich header are each changed alone, with the Nim
    // texts still present, so a list without Nim shows that this condition stopped the search.
    const Case cases[] = {
        {"a section the end read covers", NimProgram(0x1000, marks), {"Nim", "GCC"}},
        {"a larger section: its start read apart", NimProgram(0x6000, marks), {"Nim", "GCC"}},
        {"no Nim texts", NimProgram(0x6000, "OverflowDefect\0"sv), {"GCC"}},
        {"without MinGW-w64's runtime: not looked for", NimProgram(0x6000, marks, false, false), {"GCC"}},
        {"nor in a section the end read covers", NimProgram(0x1000, marks, false, false), {"GCC"}},
        {"Microsoft's linker: not looked for", NimProgram(0x1000, marks, true), {"Microsoft Visual C/C++", "GCC"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Compilers(c.file), c.compilers);
    }
    std::string maker;
    Compilers(NimProgram(0x1000, marks), &maker);
    // The 12 comes from GCC's mark, and 2.40 from the linker version in the optional header that
    // NimProgram sets.
    EXPECT_EQ(maker, "Nim (GCC 12, GNU ld 2.40)");
}

}  // namespace
