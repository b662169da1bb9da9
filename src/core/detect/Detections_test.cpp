#include "core/detect/Detections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/testing/TinyPe.h"

namespace {

using core::ByteView;
using core::DetectionKind;
using core::testing::kData;
using core::testing::kText;
using core::testing::TinyPe;
using core::testing::TinySection;

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> FromHex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// The DOS header, stub and Rich header of a launcher Microsoft's tools linked (Visual Studio
// 2008: compiler 15.00.21022, linker 9.00.21022); e_lfanew is 0xE0.
const std::vector<std::uint8_t> kMsvcHeaders = FromHex(
    "4d5a90000300000004000000ffff0000b800000000000000400000000000000000000000000000000000000000000000"
    "000000000000000000000000e00000000e1fba0e00b409cd21b8014ccd21546869732070726f6772616d2063616e6e6f"
    "742062652072756e20696e20444f53206d6f64652e0d0d0a24000000000000005953fe6a1d3290391d3290391d329039"
    "3af4eb391e3290391d32913946329039a07d0639193290390360143939329039036005390f329039036013396d329039"
    "036001391c329039526963681d32903900000000000000000000000000000000");

TEST(MsvcDetections, ARealRichHeaderAndABrokenOne) {
    ASSERT_EQ(kMsvcHeaders.size(), 0xE0u);
    const auto rich = core::ReadRichHeader(ByteView(kMsvcHeaders));
    ASSERT_TRUE(rich);
    EXPECT_TRUE(rich->checksumValid);
    ASSERT_EQ(rich->entries.size(), 7u);
    EXPECT_EQ(rich->entries[0].productId, 123);
    EXPECT_EQ(rich->entries[0].build, 50727);
    EXPECT_EQ(rich->entries[6].productId, 0x91);  // the linker of 2008
    EXPECT_EQ(rich->entries[6].build, 21022);

    auto changed = kMsvcHeaders;
    changed[0x50] ^= 1;  // one byte of the DOS stub's text
    const auto broken = core::ReadRichHeader(ByteView(changed));
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->checksumValid);
    EXPECT_EQ(broken->entries.size(), 7u);
    // The tools are still named, and the evidence says the header was changed.
    const auto named = core::MsvcDetections(*broken);
    ASSERT_FALSE(named.empty());
    EXPECT_NE(named.front().evidence.front().find("checksum does not match"), std::string::npos);
}

TEST(MsvcDetections, NamesTheToolsAndTheRelease) {
    const auto rich = core::ReadRichHeader(ByteView(kMsvcHeaders));
    ASSERT_TRUE(rich);
    const auto found = core::MsvcDetections(*rich);
    struct Case {
        DetectionKind kind;
        const char* name;
        const char* version;
    };
    const Case cases[] = {
        {DetectionKind::Compiler, "Microsoft Visual C/C++", "15.00.21022"},
        {DetectionKind::Linker, "Microsoft Linker", "9.00.21022"},
        {DetectionKind::Tool, "Visual Studio", "2008"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto it =
            std::find_if(found.begin(), found.end(), [&](const core::Detection& d) { return d.name == c.name; });
        ASSERT_NE(it, found.end());
        EXPECT_EQ(it->kind, c.kind);
        EXPECT_EQ(it->version, c.version);
        EXPECT_FALSE(it->evidence.empty());
    }
    // 2015 and later share product ids: the build tells the release and the toolset's minor.
    core::RichHeader vs2019;
    vs2019.entries = {{0x0105, 27905, 12}, {0x0102, 27905, 1}};
    vs2019.checksumValid = true;
    const auto modern = core::MsvcDetections(vs2019);
    ASSERT_EQ(modern.size(), 3u);
    EXPECT_EQ(modern[0].version, "19.22.27905");
    EXPECT_EQ(modern[1].version, "14.22.27905");
    EXPECT_EQ(modern[2].version, "2019 v16.2");
}

TEST(MsvcDetections, TheCompilerIsTheLinkersToolsetNotTheHighestBuild) {
    // Objects of older toolsets come in with static libraries; their builds may count higher.
    struct Case {
        const char* what;
        std::vector<core::RichEntry> entries;
        const char* compiler;
    };
    const Case cases[] = {
        {"2008 linker, 2005 objects (50727) beside 2008's (21022)",
         {{0x007B, 50727, 15}, {0x006D, 50727, 3}, {0x0083, 21022, 141}, {0x0091, 21022, 1}},
         "15.00.21022"},
        {"2015 linker, 2012 objects (65501) beside 2015's (24215)",
         {{0x00CE, 65501, 2}, {0x00CB, 65501, 15}, {0x0104, 24123, 29}, {0x0108, 24215, 8}, {0x0102, 24215, 1}},
         "19.00.24215"},
        {"no linker entry: the newest toolset", {{0x006D, 50727, 3}, {0x0083, 21022, 5}}, "15.00.21022"},
        {"2010 linker, only 2008 objects compiled", {{0x0083, 30729, 2}, {0x009D, 30319, 1}}, "15.00.30729"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core::RichHeader rich;
        rich.entries = c.entries;
        rich.checksumValid = true;
        const auto found = core::MsvcDetections(rich);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.front().kind, DetectionKind::Compiler);
        EXPECT_EQ(found.front().version, c.compiler);
    }
}

std::vector<std::uint8_t> GoBlock(std::string_view version) {
    auto bytes = std::vector<std::uint8_t>(16, 0xAA);  // something before, 16-byte aligned
    const auto magic = Bytes("\xff Go buildinf:");
    bytes.insert(bytes.end(), magic.begin(), magic.end());
    bytes.push_back(8);  // pointer size
    bytes.push_back(2);  // strings inline
    bytes.resize(bytes.size() + 16, 0);
    bytes.push_back(static_cast<std::uint8_t>(version.size()));
    bytes.insert(bytes.end(), version.begin(), version.end());
    bytes.push_back(0);
    return bytes;
}

TEST(GoBuildInfo, ReadsTheVersionAndRefusesWhatDoesNotFit) {
    const auto block = GoBlock("go1.19.8");
    const auto info = core::ReadGoBuildInfo(ByteView(block));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->offset, 16u);
    EXPECT_EQ(info->version, "go1.19.8");

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool found;
        std::string version;
    };
    auto lying = block;
    lying[16 + 32] = 0x7F;  // a length past the end
    auto unaligned = block;
    unaligned.insert(unaligned.begin(), 0);
    auto huge = block;
    huge[16 + 32] = 0xFF;  // a varint that never ends inside the view
    std::fill(huge.begin() + 16 + 33, huge.end(), 0xFF);
    auto notGo = GoBlock("1.19");
    const Case cases[] = {
        {"cut before the version", {block.begin(), block.begin() + 16 + 32}, true, ""},
        {"cut inside the version", {block.begin(), block.begin() + 16 + 36}, true, ""},
        {"length past the end", lying, true, ""},
        {"varint without end", huge, true, ""},
        {"magic off the 16-byte grid", unaligned, false, ""},
        {"a version that is no Go version", notGo, true, ""},
        {"magic cut", {block.begin(), block.begin() + 20}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = core::ReadGoBuildInfo(ByteView(c.bytes));
        EXPECT_EQ(got.has_value(), c.found);
        if (got) {
            EXPECT_EQ(got->version, c.version);
        }
    }
}

TEST(GccVersions, FindsEachMarkOnceAndOnlyWholeOnes) {
    using namespace std::string_literals;
    const auto bytes = Bytes("xxGCC: (GNU) 12-posix\0\0\0\0GCC: (GNU) 12 20220819\0GCC: (GNU) 12-posix\0"s +
                             "GCC: (GNU) \0GCC: (GNU) 8.3-win32 20190406"s);
    const auto versions = core::FindGccVersions(ByteView(bytes));
    EXPECT_EQ(versions, (std::vector<std::string>{"12-posix", "12 20220819"}));  // the cut one and the empty one not
}

TEST(RustMarks, APanicTextAndALibraryPathWithTheVersionOrCommit) {
    using namespace std::string_literals;
    const std::string panic = "called `Option::unwrap()` on a `None` value";
    const std::string commit = "4b91a6ea7258a947e59c6522cd5898e7c0a6a88f";
    struct Case {
        const char* what;
        std::string bytes;
        bool found;
        std::string path, version, commit;
    };
    const Case cases[] = {
        {"a distribution's build", "\0"s + panic + "destruction/usr/src/rustc-1.63.0/library/std/src/thread/local.rs\0",
         true, "library/std/src/thread/local.rs", "1.63.0", ""},
        {"an official build", "/rustc/" + commit + "/library/core/src/str/mod.rs" + panic, true,
         "library/core/src/str/mod.rs", "", commit},
        {"before 1.47", panic + "src/libcore/option.rs", true, "src/libcore/option.rs", "", ""},
        {"a path alone", "library/core/src/str/mod.rs", false, "", "", ""},
        {"a panic text alone", panic, false, "", "", ""},
        {"a commit that is not one", panic + "/rustc/4b91a6ea/library/core/src/lib.rs", true, "library/core/src/lib.rs",
         "", ""},
        {"a version cut by the end", panic + "library/core/src/lib.rs /usr/src/rustc-1.63", true,
         "library/core/src/lib.rs", "", ""},
        {"a panic text cut by the start", panic.substr(3) + "library/core/src/lib.rs", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = Bytes(c.bytes);
        const auto marks = core::FindRustMarks(ByteView(bytes));
        ASSERT_EQ(marks.has_value(), c.found);
        if (!marks) continue;
        EXPECT_EQ(marks->sourcePath, c.path);
        EXPECT_EQ(marks->version, c.version);
        EXPECT_EQ(marks->commit, c.commit);
    }
}

std::vector<std::uint8_t> UpxHeader(std::string_view version, std::uint8_t method) {
    auto bytes = Bytes("\0\0\0\0");
    bytes.insert(bytes.end(), version.begin(), version.end());
    bytes.push_back(0);
    const auto magic = Bytes("UPX!");
    bytes.insert(bytes.end(), magic.begin(), magic.end());
    for (const std::uint8_t b : {std::uint8_t{13}, std::uint8_t{9}, method, std::uint8_t{8}}) bytes.push_back(b);
    return bytes;
}

TEST(UpxInfo, VersionAndMethodAndCuts) {
    const auto full = UpxHeader("3.96", 14);
    const auto info = core::ReadUpxInfo(ByteView(full));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "3.96");
    EXPECT_STREQ(core::UpxMethodName(info->method), "LZMA");
    // Cut inside the header: no method to read, so nothing.
    for (std::size_t n = 0; n < full.size(); ++n) {
        const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(core::ReadUpxInfo(ByteView(cut))) << n;
    }
    const auto noVersion = UpxHeader("", 8);
    const auto bare = core::ReadUpxInfo(ByteView(noVersion));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->version, "");
    EXPECT_STREQ(core::UpxMethodName(bare->method), "NRV2E");
}

TEST(InstallerHeaders, NsisAndInno) {
    auto nsis = FromHex("00000000efbeadde");
    const auto magic = Bytes("NullsoftInst");
    nsis.insert(nsis.end(), magic.begin(), magic.end());
    for (const auto b : FromHex("f40c0000d3010000")) nsis.push_back(b);
    const auto header = core::ReadNsisHeader(ByteView(nsis));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->headerLength, 0x0CF4u);
    EXPECT_EQ(header->dataLength, 0x01D3u);
    for (std::size_t n = 0; n < nsis.size(); ++n) {
        const std::vector<std::uint8_t> cut(nsis.begin(), nsis.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(core::ReadNsisHeader(ByteView(cut))) << n;
    }
    auto wrongSignature = nsis;
    wrongSignature[4] = 0;
    EXPECT_FALSE(core::ReadNsisHeader(ByteView(wrongSignature)));

    struct Case {
        std::string text;
        const char* prefix;
        const char* stops;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {std::string("Inno Setup Setup Data (5.5.7) (u)"), "Inno Setup Setup Data (", ")", "5.5.7"},
        {"Inno Setup Setup Data (5.5.7", "Inno Setup Setup Data (", ")", std::nullopt},  // cut
        {"Inno Setup Setup Data (x)", "Inno Setup Setup Data (", ")", std::nullopt},     // no number
        {"<description>Nullsoft Install System v3.08-3+deb12u1</description>", "Nullsoft Install System v", "<-",
         "3.08"},
        {"Nullsoft Install System v" + std::string(40, '9') + "<", "Nullsoft Install System v", "<", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::FindVersionAfter(ByteView(Bytes(c.text)), c.prefix, c.stops), c.version);
    }
}

std::vector<std::string> Names(const std::vector<core::Detection>& found) {
    std::vector<std::string> names;
    for (const auto& d : found) names.push_back(std::string(core::DetectionKindName(d.kind)) + ":" + d.name);
    return names;
}

std::vector<std::string> Detect(const std::vector<std::uint8_t>& file, std::optional<std::string> identification = {}) {
    const core::MemorySource source{ByteView(file)};
    const auto image = core::ReadPeImage(source);
    if (!image) return {"not MZ"};
    return Names(core::DetectOrigin(source, *image, identification));
}

TEST(DetectOrigin, NamesFromStructureAndNothingOnAPlainImage) {
    const TinySection upx0{"UPX0", 0x1000, 0x2000, 0x400, 0, 0xE0000080};
    const TinySection upx1{"UPX1", 0x3000, 0x1000, 0x400, 0x200, 0xE0000040};
    const TinySection mods{"mods", 0x3000, 0x100, 0x800, 0x200, 0xC0000040};
    struct Case {
        const char* what;
        TinyPe pe;
        std::optional<std::string> identification;
        std::vector<std::string> names;
    };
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Detect(c.pe.Build(), c.identification), c.names);
    }
}

TEST(DetectOrigin, MinGwMarksWithGnuLdAndWithLld) {
    const TinySection rdata{".rdata", 0x3000, 0x200, 0x800, 0x200, 0x40000040};
    const std::string_view mark("GCC: (GNU) 12-posix\0", 20);
    TinyPe gnu{.linkerMajor = 2, .linkerMinor = 40, .sections = {kText, kData, rdata}, .minimumSize = 0xA00};
    gnu.patches.push_back({0x900, Bytes(mark)});
    EXPECT_EQ(Detect(gnu.Build()), (std::vector<std::string>{"compiler:GCC", "runtime:MinGW-w64", "linker:GNU ld"}));
    TinyPe lld = gnu;
    lld.linkerMajor = 14;
    lld.linkerMinor = 0;
    EXPECT_EQ(Detect(lld.Build()),
              (std::vector<std::string>{"runtime:MinGW-w64 runtime (GCC-built)", "linker:LLVM LLD"}));
}

TEST(DetectOrigin, RustLinkedByGnuLdWithTheVersionFromTheWholeSection) {
    // The end of .rdata shows Rust; the version stands only in a path at its start.
    const TinySection rdata{".rdata", 0x3000, 0x3000, 0x800, 0x3000, 0x40000040};
    TinyPe pe{.linkerMajor = 2, .linkerMinor = 40, .sections = {kText, kData, rdata}, .minimumSize = 0x3800};
    pe.patches.push_back({0x800, Bytes("/usr/src/rustc-1.63.0/library/alloc/src/vec/mod.rs")});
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

TEST(DetectOrigin, GoLinkedByGnuLdWhereItsDataCanHoldGo) {
    // A cgo program: GNU ld, MinGW's marks, Go's block at the start of a .data of Go's size.
    const TinySection data{".data", 0x2000, 0x2000, 0x600, 0x2000, 0xC0000040};
    const TinySection rdata{".rdata", 0x4000, 0x200, 0x2600, 0x200, 0x40000040};
    TinyPe cgo{.linkerMajor = 2, .linkerMinor = 40, .sections = {kText, data, rdata}, .minimumSize = 0x2800};
    cgo.patches.push_back({0x600, GoBlock("go1.19.8")});
    cgo.patches.push_back({0x2700, Bytes(std::string_view("GCC: (GNU) 12-posix\0", 20))});
    EXPECT_EQ(Detect(cgo.Build()),
              (std::vector<std::string>{"compiler:Go", "compiler:GCC", "runtime:MinGW-w64", "linker:GNU ld"}));
    // A .data too small for Go's runtime is not read for it.
    TinyPe small{.linkerMajor = 2, .linkerMinor = 40, .sections = {kText, kData}, .minimumSize = 0x800};
    small.patches.push_back({0x600, GoBlock("go1.19.8")});
    EXPECT_EQ(Detect(small.Build()), std::vector<std::string>{});
}

TEST(DetectOrigin, EveryTruncationStaysInside) {
    const TinySection rdata{".rdata", 0x3000, 0x200, 0x800, 0x200, 0x40000040};
    TinyPe pe{.linkerMajor = 2, .linkerMinor = 40, .sections = {kText, kData, rdata}, .minimumSize = 0xA00};
    pe.patches.push_back({0x900, Bytes(std::string_view("GCC: (GNU) 12-posix\0", 20))});
    pe.patches.push_back({0x600, GoBlock("go1.21.0")});
    pe.patches.push_back({0x80 - 0x40, UpxHeader("3.96", 14)});
    const auto full = pe.Build();
    for (std::size_t n = 0; n < full.size(); n += 7) {
        const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        (void)Detect(cut);  // ASan and UBSan watch the reads
    }
    EXPECT_NE(Detect(full), std::vector<std::string>{});
}

// The CRC-32 of zip and zlib, for fixtures that must carry a right one.
std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A loader table of 5.1.5 and later (magic, revision, three fields, the setup data's offset,
// the data's offset, CRC-32 of the 36 bytes before it) or of 4.1.6 (no revision; CRC of 32).
std::vector<std::uint8_t> InnoTable(bool modern, std::uint32_t setupData) {
    auto bytes = modern ? Bytes(std::string_view("rDlPtS\xCD\xE6\xD7\x7B\x0B\x2A", 12))
                        : Bytes(std::string_view("rDlPtS07\x87\x65Vx", 12));
    const std::size_t crcAt = modern ? 36 : 32;
    bytes.resize(crcAt + 4, 0);
    if (modern) Put32(bytes, 12, 1);
    Put32(bytes, modern ? 28 : 24, setupData);
    Put32(bytes, crcAt, Crc32(bytes, crcAt));
    return bytes;
}

TEST(InnoSetup, LoaderTableAndItsHostileVariants) {
    ASSERT_EQ(Crc32(Bytes("123456789"), 9), 0xCBF43926u);  // the fixtures' CRC is the standard one
    const auto modern = InnoTable(true, 0x12345);
    const auto table = core::ReadInnoLoaderTable(ByteView(modern));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->layout, "5.1.5");
    EXPECT_EQ(table->setupDataOffset, 0x12345u);
    EXPECT_EQ(table->checksumValid, true);
    const auto old = core::ReadInnoLoaderTable(ByteView(InnoTable(false, 0x4321)));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->layout, "4.1.6");
    EXPECT_EQ(old->setupDataOffset, 0x4321u);
    EXPECT_EQ(old->checksumValid, true);

    auto changed = modern;
    changed[20] ^= 1;
    auto revision = modern;
    revision[12] = 2;
    auto magic = modern;
    magic[0] = 'R';
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool found;
        std::optional<bool> checksumValid;
    };
    const Case cases[] = {
        {"a field changed", changed, true, false},
        {"another revision", revision, false, std::nullopt},
        {"another magic", magic, false, std::nullopt},
        {"cut before the offset", {modern.begin(), modern.begin() + 31}, false, std::nullopt},
        {"cut inside the CRC", {modern.begin(), modern.begin() + 39}, true, std::nullopt},
        {"empty", {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = core::ReadInnoLoaderTable(ByteView(c.bytes));
        ASSERT_EQ(got.has_value(), c.found);
        if (got) {
            EXPECT_EQ(got->checksumValid, c.checksumValid);
        }
    }

    std::vector<std::uint8_t> headers(0x40, 0);
    Put32(headers, 0x30, 0x6F6E6E49);  // "Inno"
    Put32(headers, 0x34, 0x900);
    Put32(headers, 0x38, ~0x900u);
    EXPECT_EQ(core::ReadInnoTablePointer(ByteView(headers)), 0x900u);
    auto noComplement = headers;
    Put32(noComplement, 0x38, 0x900);
    EXPECT_FALSE(core::ReadInnoTablePointer(ByteView(noComplement)));
    EXPECT_FALSE(
        core::ReadInnoTablePointer(ByteView(std::vector<std::uint8_t>(headers.begin(), headers.begin() + 0x3B))));

    struct Text {
        std::string text;
        std::optional<std::string> version;
    };
    const Text texts[] = {
        {"Inno Setup Setup Data (6.2.2) (u)", "6.2.2"},
        {"My Inno Setup Extensions Setup Data (3.0.6.2)", "3.0.6.2"},
        {"Inno Setup Setup Data (6.2.2", std::nullopt},                          // cut
        {" Inno Setup Setup Data (6.2.2)", std::nullopt},                        // not where the table points
        {"Inno Setup Setup Data (" + std::string(60, '6') + ")", std::nullopt},  // past the field
    };
    for (const auto& c : texts) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::ReadInnoSetupDataVersion(ByteView(Bytes(c.text))), c.version);
    }
}

TEST(DetectOrigin, InnoSetupOnlyWhereTheLoaderTableHolds) {
    // The old loaders' pointer at 0x30 leads to the table in the overlay, which leads to the
    // setup data.
    const auto installer = [](std::vector<std::uint8_t> table, std::string setupData, std::uint32_t pointer) {
        TinyPe pe{.sections = {kText, kData}, .minimumSize = 0xA00};
        std::vector<std::uint8_t> dos(12);
        Put32(dos, 0, 0x6F6E6E49);
        Put32(dos, 4, pointer);
        Put32(dos, 8, ~pointer);
        pe.patches.push_back({0x30, dos});
        pe.patches.push_back({0x900, std::move(table)});
        pe.patches.push_back({0x980, Bytes(setupData)});
        return pe.Build();
    };
    const std::string text = "Inno Setup Setup Data (5.5.7) (u)";
    auto badCrc = InnoTable(false, 0x980);
    badCrc[16] ^= 1;
    auto noCrcLayout = Bytes(std::string_view("rDlPtS05\x87\x65Vx", 12));
    noCrcLayout.resize(32, 0);
    Put32(noCrcLayout, 28, 0x980);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::vector<std::string> names;
    };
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
    // An overlay that is the image's symbol table is no installer's: not looked into.
    auto symbols = file;
    Put32(symbols, 0x80 + 12, 0x800);
    Put32(symbols, 0x80 + 16, 2);
    EXPECT_EQ(Detect(symbols), std::vector<std::string>{});
    // No overlay, no look: a plain image with the same bytes inside its sections.
    auto inside = TinyPe{.sections = {kText, kData}, .minimumSize = 0x800};
    std::vector<std::uint8_t> pointer(12);
    Put32(pointer, 0, 0x6F6E6E49);
    Put32(pointer, 4, 0x600);
    Put32(pointer, 8, ~0x600u);
    inside.patches.push_back({0x30, pointer});
    inside.patches.push_back({0x600, InnoTable(false, 0x700)});
    inside.patches.push_back({0x700, Bytes(text)});
    EXPECT_EQ(Detect(inside.Build()), std::vector<std::string>{});
    for (std::size_t n = 0; n < file.size(); n += 5) {
        const std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        (void)Detect(cut);  // ASan and UBSan watch the reads
    }
}

}  // namespace
