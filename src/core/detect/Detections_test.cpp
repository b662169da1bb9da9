/*
 * Checks which makers DetectOrigin reports for small PE images built in memory, and in what order.
 * A TinyPe describes headers and sections, its patches lay marks over the file at file offsets,
 * and the bytes pass through MemorySource and ReadPeImage to DetectOrigin. Detect runs that path
 * and keeps kind and name alone; tests that look at versions or evidence make the calls
 * themselves. Many cases differ from a neighbour in one value, so that a changed answer can be
 * traced to it. Two loops feed cut-off files for the sanitizers and ignore the answer.
 */
#include "core/detect/Detections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::DetectionKind;
using core::testing::Bytes;
using core::testing::GoBlock;
using core::testing::InnoTable;
using core::testing::kData;
using core::testing::kMsvcHeaders;
using core::testing::kText;
using core::testing::Put32;
using core::testing::RichBytes;
using core::testing::TinyPe;
using core::testing::TinySection;
using core::testing::UpxHeader;

// Keeps the order given, so that comparing the lists checks the ranking as well as the names;
// version and evidence are dropped.
std::vector<std::string> Names(const std::vector<core::Detection>& found) {
    std::vector<std::string> names;
    for (const auto& d : found) names.push_back(std::string(core::DetectionKindName(d.kind)) + ":" + d.name);
    return names;
}

std::vector<std::string> Detect(const std::vector<std::uint8_t>& file, std::optional<std::string> identification = {}) {
    const core::MemorySource source{ByteView(file)};
    const auto image = core::ReadPeImage(source);
    // Names puts a colon in every text, so this one can't be mistaken for a detection: a fixture
    // that ReadPeImage refuses fails a case expecting an empty list instead of passing it. An
    // image that is read but is no PE does give an empty list.
    if (!image) return {"not MZ"};
    return Names(core::DetectOrigin(source, *image, identification));
}

TEST(DetectOrigin, NamesFromStructureAndNothingOnAPlainImage) {
    // UPX0 takes 0x2000 bytes in memory and none in the file, so it can share the file offset
    // 0x400 with UPX1, whose 0x200 raw bytes end at 0x600, the case's minimumSize.
    const TinySection upx0{"UPX0", 0x1000, 0x2000, 0x400, 0, 0xE0000080};
    const TinySection upx1{"UPX1", 0x3000, 0x1000, 0x400, 0x200, 0xE0000040};
    const TinySection mods{"mods", 0x3000, 0x100, 0x800, 0x200, 0xC0000040};
    struct Case {
        const char* what;
        TinyPe pe;
        std::optional<std::string> identification;
        std::vector<std::string> names;
    };
    // Neighbouring cases show that two signs are needed together: linker 14.0 alone gives nothing,
    // with a .buildid section it gives LLD, and .buildid beside linker 2.40 gives nothing again.
    const Case cases[] = {
        {"plain image, no marks", TinyPe{.sections = {kText, kData}, .minimumSize = 0x800}, "Unknown", {}},
        {"UPX's sections",
         TinyPe{.entryPoint = 0x3000, .sections = {upx0, upx1}, .minimumSize = 0x600},
         {},
         {"packer:UPX"}},
        {"a mark that is a prefix, and names that only begin like whole marks",
         TinyPe{.sections = {kText,
                             kData,
                             {"MEW7x", 0x3000, 0x100, 0x800, 0x200, 0xC0000040},
                             {"UPX0x", 0x4000, 0x100, 0xA00, 0x200, 0xC0000040},
                             {".aspac", 0x5000, 0x100, 0xC00, 0x200, 0xC0000040}},
                .minimumSize = 0xE00},
         {},
         {"packer:MEW"}},
        {"signature names a packer",
         TinyPe{.sections = {kText, kData}, .minimumSize = 0x800},
         "ASPack 2.12 -> Alexey Solodovnikov",
         {"packer:ASPack"}},
        {"signature names a compiler only",
         TinyPe{.sections = {kText, kData}, .minimumSize = 0x800},
         "Microsoft Visual C++ 8",
         {}},
        // The answer for the last signature's text is kept: the same texts again, in turn and in a row.
        {"the compiler's signature again",
         TinyPe{.sections = {kText, kData}, .minimumSize = 0x800},
         "Microsoft Visual C++ 8",
         {}},
        {"the packer's signature after another",
         TinyPe{.sections = {kText, kData}, .minimumSize = 0x800},
         "ASPack 2.12 -> Alexey Solodovnikov",
         {"packer:ASPack"}},
        {"and again in a row",
         TinyPe{.sections = {kText, kData}, .minimumSize = 0x800},
         "ASPack 2.12 -> Alexey Solodovnikov",
         {"packer:ASPack"}},
        {"another packer's right after",
         TinyPe{.sections = {kText, kData}, .minimumSize = 0x800},
         "Themida 2.x -> Oreans Technologies",
         {"protector:Themida"}},
        {"no signature after one", TinyPe{.sections = {kText, kData}, .minimumSize = 0x800}, {}, {}},
        {"GRUB's EFI image",
         TinyPe{.subsystem = 10, .linkerMajor = 0, .sections = {kText, kData, mods}, .minimumSize = 0xA00},
         {},
         {"tool:GRUB (grub-mkimage)"}},
        {"iPXE's EFI image",
         TinyPe{.subsystem = 10, .linkerMajor = 42, .linkerMinor = 42, .sections = {kText}, .minimumSize = 0x600},
         {},
         {"tool:iPXE (elf2efi)"}},
        {"linker 14.0 alone says nothing",
         TinyPe{.linkerMajor = 14, .sections = {kText, kData}, .minimumSize = 0x800},
         {},
         {}},
        {"linker 14.0 and a .buildid section: LLD for MinGW",
         TinyPe{.linkerMajor = 14,
                .sections = {kText, kData, {".buildid", 0x3000, 0x35, 0x800, 0x200, 0x40000040}},
                .minimumSize = 0xA00},
         {},
         {"linker:LLVM LLD"}},
        {"a .buildid section beside another linker's version",
         TinyPe{.linkerMajor = 2,
                .linkerMinor = 40,
                .sections = {kText, kData, {".buildid", 0x3000, 0x35, 0x800, 0x200, 0x40000040}},
                .minimumSize = 0xA00},
         {},
         {}},
    };
    // The table must run in its listed order within one thread of calls: the repeated signatures
    // test what the case before them left behind, and sorting or splitting the cases would lose
    // that.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Detect(c.pe.Build(), c.identification), c.names);
    }
}

TEST(DetectOrigin, MinGwMarksWithGnuLdAndWithLld) {
    const TinySection rdata{".rdata", 0x3000, 0x200, 0x800, 0x200, 0x40000040};
    // The length of 20 counts 19 characters and the zero after them, which a string_view made from
    // the bare literal would leave out.
    const std::string_view mark("GCC: (GNU) 12-posix\0", 20);
    TinyPe gnu{.linkerMajor = 2, .linkerMinor = 40, .sections = {kText, kData, rdata}, .minimumSize = 0xA00};
    // File offset 0x900 is 0x100 into .rdata, whose raw data run from 0x800 to 0xA00.
    gnu.patches.push_back({0x900, Bytes(mark)});
    EXPECT_EQ(Detect(gnu.Build()), (std::vector<std::string>{"compiler:GCC", "runtime:MinGW-w64", "linker:GNU ld"}));
    TinyPe lld = gnu;
    // Only the linker version changes; the mark stays. Under 2.40 it names GCC as the compiler,
    // while under 14.0 it tells only how the runtime was built. Version 14.0 names no linker by
    // itself, so LLD here rests on the mark beside it.
    lld.linkerMajor = 14;
    lld.linkerMinor = 0;
    EXPECT_EQ(Detect(lld.Build()),
              (std::vector<std::string>{"runtime:MinGW-w64 runtime (GCC-built)", "linker:LLVM LLD"}));
}

TEST(DetectOrigin, RustLinkedByGnuLdWithTheVersionFromTheWholeSection) {
    // The end of .rdata shows Rust; the version stands only in a path at its start.
    const TinySection rdata{".rdata", 0x3000, 0x3000, 0x800, 0x3000, 0x40000040};
    TinyPe pe{.linkerMajor = 2, .linkerMinor = 40, .sections = {kText, kData, rdata}, .minimumSize = 0x3800};
    // The raw data of .rdata run from 0x800 to 0x3800. This path is at their very start, the panic
    // text 0x800 bytes before their end and the GCC mark 0x400 before it, so a look at the end
    // alone finds Rust but no version.
    pe.patches.push_back({0x800, Bytes("/usr/src/rustc-1.63.0/library/alloc/src/vec/mod.rs")});
    // The message runs straight into the path because Rust's string literals carry no terminating
    // zero.
    pe.patches.push_back({0x3000, Bytes("called `Result::unwrap()` on an `Err` valuelibrary/core/src/str/mod.rs")});
    pe.patches.push_back({0x3400, Bytes(std::string_view("GCC: (GNU) 12-win32\0", 20))});
    const auto file = pe.Build();
    const core::MemorySource source{ByteView(file)};
    const auto image = core::ReadPeImage(source);
    ASSERT_TRUE(image);
    const auto detections = core::DetectOrigin(source, *image, std::nullopt);
    EXPECT_EQ(Names(detections),
              (std::vector<std::string>{"compiler:Rust", "runtime:MinGW-w64 runtime (GCC-built)", "linker:GNU ld"}));
    EXPECT_EQ(detections.front().version, "1.63.0");
    // Linked by Microsoft's linker: the Rich header names the C runtime's compiler, after Rust.
    TinyPe msvc{.lfanew = 0xE0, .linkerMajor = 9, .sections = {kText, kData, rdata}, .minimumSize = 0x3800};
    msvc.patches = pe.patches;
    // The lfanew of 0xE0 moves the NT headers down, which leaves room before them for a Rich
    // header; the marks copied from the first image stay where they were.
    msvc.patches.push_back({0, kMsvcHeaders});
    const auto linked = msvc.Build();
    const core::MemorySource msvcSource{ByteView(linked)};
    const auto msvcImage = core::ReadPeImage(msvcSource);
    ASSERT_TRUE(msvcImage);
    const auto names = Names(core::DetectOrigin(msvcSource, *msvcImage, std::nullopt));
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "compiler:Rust");
    EXPECT_EQ(names[1], "compiler:Microsoft Visual C/C++");
}

TEST(DetectOrigin, RustLinkedByMicrosoftsLinkerAnywhereInItsReadOnlyData) {
    // The panic text and the path stand at the section's start, far from its end; the Rich
    // header counts the objects no Microsoft compiler made.
    const TinySection rdata{".rdata", 0x3000, 0x4000, 0x800, 0x4000, 0x40000040};
    const std::string commit = "eeb90cda1969383f56a2637cbd3037bdf598841c";
    // `unmarked` is the count in the Rich entry whose id is zero, the one thing in which the two
    // images built here differ.
    const auto build = [&](std::uint32_t unmarked) {
        TinyPe pe{.lfanew = 0xE0,
                  .linkerMajor = 14,
                  .linkerMinor = 41,
                  .sections = {kText, kData, rdata},
                  .minimumSize = 0x4800};
        pe.patches.push_back({0x80, RichBytes({{0x01048568, 12}, {0x01028568, 1}, {0, unmarked}})});
        // The text starts 0x100 into .rdata and 0x3F00 bytes before its end. The path holds a
        // commit and no version number, so the version expected below can't be read from it
        // directly.
        pe.patches.push_back({0x900, Bytes("called `Option::unwrap()` on a `None` value/rustc/" + commit +
                                           "\\library\\core\\src\\str\\mod.rs")});
        return pe.Build();
    };
    const auto file = build(17);
    const core::MemorySource source{ByteView(file)};
    const auto image = core::ReadPeImage(source);
    ASSERT_TRUE(image);
    const auto found = core::DetectOrigin(source, *image, std::nullopt);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().name, "Rust");
    EXPECT_EQ(found.front().version, "1.81.0");  // from the table of release commits
    EXPECT_EQ(Names(found)[1], "compiler:Microsoft Visual C/C++");
    // A C++ program's import libraries alone: the section is not read for Rust.
    const auto names = Detect(build(2));
    // Both images carry the same panic text and path, so Rust's absence comes from the count
    // alone: 17 unmarked objects have the section read, 2 do not.
    EXPECT_EQ(std::count(names.begin(), names.end(), "compiler:Rust"), 0);
    EXPECT_EQ(names.front(), "compiler:Microsoft Visual C/C++");
}

TEST(DetectOrigin, GoLinkedByGnuLdWhereItsDataCanHoldGo) {
    // A cgo program: GNU ld, MinGW's marks, Go's block at the start of a .data of Go's size.
    const TinySection data{".data", 0x2000, 0x2000, 0x600, 0x2000, 0xC0000040};
    const TinySection rdata{".rdata", 0x4000, 0x200, 0x2600, 0x200, 0x40000040};
    TinyPe cgo{.linkerMajor = 2, .linkerMinor = 40, .sections = {kText, data, rdata}, .minimumSize = 0x2800};
    // Offset 0x600 is the first raw byte of .data, which runs to 0x2600 where .rdata begins.
    cgo.patches.push_back({0x600, GoBlock("go1.19.8")});
    cgo.patches.push_back({0x2700, Bytes(std::string_view("GCC: (GNU) 12-posix\0", 20))});
    EXPECT_EQ(Detect(cgo.Build()),
              (std::vector<std::string>{"compiler:Go", "compiler:GCC", "runtime:MinGW-w64", "linker:GNU ld"}));
    // A .data too small for Go's runtime is not read for it.
    TinyPe small{.linkerMajor = 2, .linkerMinor = 40, .sections = {kText, kData}, .minimumSize = 0x800};
    small.patches.push_back({0x600, GoBlock("go1.19.8")});
    // The empty list also shows that linker version 2.40 without MinGW's marks is not reported as
    // GNU ld.
    EXPECT_EQ(Detect(small.Build()), std::vector<std::string>{});
}

TEST(DetectOrigin, EveryTruncationStaysInside) {
    const TinySection rdata{".rdata", 0x3000, 0x200, 0x800, 0x200, 0x40000040};
    TinyPe pe{.linkerMajor = 2, .linkerMinor = 40, .sections = {kText, kData, rdata}, .minimumSize = 0xA00};
    pe.patches.push_back({0x900, Bytes(std::string_view("GCC: (GNU) 12-posix\0", 20))});
    pe.patches.push_back({0x600, GoBlock("go1.21.0")});
    // Offset 0x40 is just past the 64-byte DOS header and before the NT headers at 0x80, so the
    // headers stay readable.
    pe.patches.push_back({0x80 - 0x40, UpxHeader("3.96", 14)});
    const auto full = pe.Build();
    // Seven shares no factor with 2, 4 or 8, so the cuts fall inside fields as well as between
    // them; the first is the empty file.
    for (std::size_t n = 0; n < full.size(); n += 7) {
        // Each cut is copied to a vector of its own, so that a read past its end leaves the
        // allocation and is caught. A view of the first n bytes of `full` would hide it.
        const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        (void)Detect(cut);  // ASan and UBSan watch the reads
    }
    // Shows that the uncut image does set off detections; otherwise the loop could pass without
    // reaching the readers it is there to try.
    EXPECT_NE(Detect(full), std::vector<std::string>{});
}

TEST(DetectOrigin, InnoSetupOnlyWhereTheLoaderTableHolds) {
    // The old loaders' pointer at 0x30 leads to the table in the overlay, which leads to the
    // setup data.
    const auto installer = [](std::vector<std::uint8_t> table, std::string setupData, std::uint32_t pointer) {
        // The sections end at 0x800, so the 0x200 bytes up to minimumSize form the overlay, which
        // holds the table at 0x900 and the setup data at 0x980.
        TinyPe pe{.sections = {kText, kData}, .minimumSize = 0xA00};
        std::vector<std::uint8_t> dos(12);
        Put32(dos, 0, 0x6F6E6E49);
        Put32(dos, 4, pointer);
        // The pointer is followed by its bitwise complement: 0x900 by 0xFFFFF6FF.
        Put32(dos, 8, ~pointer);
        // The 12 bytes fill 0x30 to 0x3B and stop just short of the DOS header's e_lfanew at 0x3C;
        // a longer patch would break the way to the NT headers.
        pe.patches.push_back({0x30, dos});
        pe.patches.push_back({0x900, std::move(table)});
        pe.patches.push_back({0x980, Bytes(setupData)});
        return pe.Build();
    };
    const std::string text = "Inno Setup Setup Data (5.5.7) (u)";
    auto badCrc = InnoTable(false, 0x980);
    // One flipped bit is enough to make the CRC fail.
    badCrc[16] ^= 1;
    auto noCrcLayout = Bytes(std::string_view("rDlPtS05\x87\x65Vx", 12));
    noCrcLayout.resize(32, 0);
    // The setup data's offset takes the last four of the 32 bytes, 28 to 31.
    Put32(noCrcLayout, 28, 0x980);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::vector<std::string> names;
    };
    // Either proof is enough: a CRC that holds, or setup data where the table points. Hence a
    // table with a good CRC counts even when its offset is 0xFFFFFFFF, and a broken one counts
    // only beside the text. The pointer 0xFFFFFFF0 tries the bounds check: adding 32 to it in 32
    // bits would wrap round to 0x10.
    const Case cases[] = {
        {"table and setup data", installer(InnoTable(false, 0x980), text, 0x900), {"installer:Inno Setup"}},
        {"table with its CRC, setup data elsewhere",
         installer(InnoTable(false, 0x9C0), text, 0x900),
         {"installer:Inno Setup"}},
        {"broken CRC, no setup data", installer(badCrc, "", 0x900), {}},
        {"broken CRC, setup data", installer(badCrc, text, 0x900), {"installer:Inno Setup"}},
        {"layout without CRC, no setup data", installer(noCrcLayout, "", 0x900), {}},
        {"pointer past the end", installer(InnoTable(false, 0x980), text, 0xFFFFFFF0), {}},
        {"setup data offset past the end",
         installer(InnoTable(false, 0xFFFFFFFF), text, 0x900),
         {"installer:Inno Setup"}},  // the CRC holds
        {"pointer to the text, not a table", installer({}, text, 0x980), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Detect(c.file), c.names);
    }
    // The version comes from the setup data, with both pieces of evidence.
    const auto file = installer(InnoTable(false, 0x980), text, 0x900);
    const core::MemorySource source{ByteView(file)};
    const auto image = core::ReadPeImage(source);
    ASSERT_TRUE(image);
    const auto found = core::DetectOrigin(source, *image, std::nullopt);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].version, "5.5.7");
    EXPECT_EQ(found[0].evidence.size(), 2u);
    // An entry-point signature that names the loader leaves the table to be read: its version
    // too; one that names another installer does not.
    const auto named = core::DetectOrigin(source, *image, std::string("Inno Setup loader, x86 (Delphi)"));
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].version, "5.5.7");
    EXPECT_EQ(named[0].evidence.size(), 3u);
    // The signature step comes before Inno's in the plan, and an installer of another name found
    // there keeps the table from being read, though this file still holds a good one.
    const auto other = core::DetectOrigin(source, *image, std::string("NSIS 3 installer, x86 Unicode"));
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].name, "NSIS");
    // An overlay that is the image's symbol table is no installer's: not looked into.
    auto symbols = file;
    // With the NT headers at 0x80, these are the COFF header's PointerToSymbolTable (offset 12,
    // after the four-byte signature) and NumberOfSymbols (offset 16). 0x800 is where the overlay
    // starts, so the overlay counts as symbols and Inno's step is skipped.
    Put32(symbols, 0x80 + 12, 0x800);
    Put32(symbols, 0x80 + 16, 2);
    EXPECT_EQ(Detect(symbols), std::vector<std::string>{});
    // No overlay, no look: a plain image with the same bytes inside its sections.
    auto inside = TinyPe{.sections = {kText, kData}, .minimumSize = 0x800};
    std::vector<std::uint8_t> pointer(12);
    Put32(pointer, 0, 0x6F6E6E49);
    // Pointer, table and setup data form the same chain as in `installer`, moved to 0x600 and
    // 0x700, so only the lack of an overlay can explain the empty answer.
    Put32(pointer, 4, 0x600);
    Put32(pointer, 8, ~0x600u);
    inside.patches.push_back({0x30, pointer});
    inside.patches.push_back({0x600, InnoTable(false, 0x700)});
    inside.patches.push_back({0x700, Bytes(text)});
    EXPECT_EQ(Detect(inside.Build()), std::vector<std::string>{});
    // Cuts past 0x800 keep the pointer at 0x30 whole while the table at 0x900 or the text at 0x980
    // is partly or wholly gone.
    for (std::size_t n = 0; n < file.size(); n += 5) {
        const std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        (void)Detect(cut);  // ASan and UBSan watch the reads
    }
}

}  // namespace
