#include "core/detect/evidence/Delphi.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detect/Detections.h"
#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::testing::Bytes;
using core::testing::Put32;
using core::testing::RcdataResources;
using core::testing::TinyPe;
using core::testing::TinySection;

TEST(Delphi, ThePackageInfosProducer) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* producer;
    };
    const Case cases[] = {
        {{0x01, 0x00, 0x00, 0x0C}, "Delphi"},
        {{0x11, 0x00, 0x00, 0x8C}, "Delphi"},  // other flags beside
        {{0x00, 0x00, 0x00, 0x08}, "C++Builder"},
        {{0x00, 0x00, 0x00, 0x04}, ""},  // "undefined"
        {{0x00, 0x00, 0x00, 0x00}, ""},  // Delphi 3 and older
        {{0x00, 0x00, 0x0C}, ""},        // cut
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(core::PackageInfoProducer(ByteView(c.bytes)), c.producer);
}

// An image Borland's linker would write: .itext, and RCDATA "DVCLAL" and "PACKAGEINFO".
std::vector<std::uint8_t> Borland(std::uint8_t linkerMinor, std::vector<std::uint8_t> packageInfo,
                                  bool withResources = true, std::string_view readOnly = {}) {
    const TinySection itext{".itext", 0x2000, 0x100, 0x600, 0x200, 0x60000020};
    const TinySection rsrc{".rsrc", 0x3000, 0x800, 0x800, 0x800, 0x40000040};
    const TinySection rdata{".rdata", 0x4000, static_cast<std::uint32_t>(readOnly.size()), 0x1000, 0x200, 0x40000040};
    TinyPe pe{.linkerMajor = 2,
              .linkerMinor = linkerMinor,
              .sections = {core::testing::kText, itext, rsrc},
              .minimumSize = 0x1200};
    if (!readOnly.empty()) {
        pe.sections.push_back(rdata);
        pe.patches.push_back({0x1000, Bytes(readOnly)});
    }
    if (withResources)
        pe.patches.push_back({0x800, RcdataResources(0x3000, {{"DVCLAL", std::vector<std::uint8_t>(16, 0xA5)},
                                                              {"PACKAGEINFO", std::move(packageInfo)}})});
    auto bytes = pe.Build();
    Put32(bytes, 0x80 + 24 + 28, 0x400000);  // ImageBase
    Put32(bytes, 0x80 + 24 + 56, 0x5000);    // SizeOfImage
    Put32(bytes, 0x80 + 24 + 60, 0x400);     // SizeOfHeaders
    Put32(bytes, 0x80 + 24 + 92, 16);        // NumberOfRvaAndSizes
    Put32(bytes, 0x80 + 24 + 96 + 2 * 8, 0x3000);
    Put32(bytes, 0x80 + 24 + 96 + 2 * 8 + 4, 0x800);
    return bytes;
}

std::vector<std::string> Compilers(const std::vector<std::uint8_t>& file, bool withVersions = false) {
    const core::MemorySource source{ByteView(file)};
    const auto image = core::ReadPeImage(source);
    if (!image) return {"not read"};
    std::vector<std::string> names;
    for (const auto& d : core::DetectOrigin(source, *image, std::nullopt))
        if (d.kind == core::DetectionKind::Compiler)
            names.push_back(withVersions && !d.version.empty() ? d.name + " " + d.version : d.name);
    return names;
}

// PACKAGEINFO: flags, the packages required (a hash byte and the name each), then the units.
std::vector<std::uint8_t> PackageInfo(std::uint32_t count, std::string_view names) {
    std::vector<std::uint8_t> bytes{0, 0, 0, 0x0C, 0, 0, 0, 0};
    Put32(bytes, 4, count);
    const auto text = Bytes(names);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

TEST(Delphi, TheCompilersVersionText) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {"\0\0Embarcadero Delphi for Win32 compiler version 35.0 (28.0.48361.3236)\0"sv, "35.0"},
        {"Embarcadero Delphi for Win64 compiler version 36.0 (29.0.1)", "36.0"},
        {"Embarcadero Delphi for Win32 compiler version 35.0", std::nullopt},  // cut at the end
        {"Embarcadero Delphi for Win32 compiler version 35 (28.0)", std::nullopt},
        {"Embarcadero Delphi for Win32 compiler version x5.0 (28.0)", std::nullopt},
        {"Delphi for Win32 compiler version ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const auto bytes = Bytes(c.text);
        EXPECT_EQ(core::DelphiCompilerVersion(ByteView(bytes)), c.version);
    }
}

TEST(Delphi, TheRuntimePackageRequired) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> version;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"rtl among the packages", PackageInfo(2, "\x11vcl280\0\x22rtl280\0"sv), "280"},
        {"rtl first", PackageInfo(1, "\x22rtl140\0"sv), "140"},
        {"linked whole", PackageInfo(0, "\x22rtl280\0"sv), std::nullopt},  // units follow, not packages
        {"a name cut", PackageInfo(1, "\x22rtl28"sv), std::nullopt},
        {"more counted than there are", PackageInfo(3, "\x11vcl280\0\x22rtl"sv), std::nullopt},
        {"a count past any module's", PackageInfo(0xFFFFFFFF, "\x22rtl280\0"sv), std::nullopt},
        {"rtl without digits", PackageInfo(1, "\x22rtlx\0"sv), std::nullopt},
        {"only the flags", {0, 0, 0, 0x0C}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(core::PackageInfoRtlVersion(ByteView(c.bytes)), c.version);
    }
}

TEST(Delphi, TheReleaseFromTheCompilersTextOrTheRuntimePackage) {
    const std::vector<std::uint8_t> whole{0, 0, 0, 0x0C, 0, 0, 0, 0};
    const std::string_view mark = "Embarcadero Delphi for Win32 compiler version 33.0 (26.0.32429.4364)\0";
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::vector<std::string> compilers;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"the compiler's text", Borland(25, whole, true, mark), {"Delphi 10.3"}},
        {"the runtime package", Borland(25, PackageInfo(1, "\x22rtl280\0"sv)), {"Delphi 11"}},
        {"the text before the package", Borland(25, PackageInfo(1, "\x22rtl280\0"sv), true, mark), {"Delphi 10.3"}},
        {"a compiler version no release has",
         Borland(25, whole, true, "Embarcadero Delphi for Win32 compiler version 99.0 (1.0)\0"),
         {"Delphi"}},
        {"C++Builder's module: no Delphi release",
         Borland(25, {0, 0, 0, 0x08, 0, 0, 0, 0}, true, mark),
         {"C++Builder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Compilers(c.file, true), c.compilers);
    }
}

TEST(Delphi, NamedByTheCompilersResourcesBesideBorlandsLinker) {
    const std::vector<std::uint8_t> delphi{0, 0, 0, 0x0C};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::vector<std::string> compilers;
    };
    const Case cases[] = {
        {"Delphi", Borland(25, delphi), {"Delphi"}},
        {"C++Builder", Borland(25, {0, 0, 0, 0x08}), {"C++Builder"}},
        {"PACKAGEINFO cut before its flags", Borland(25, {0, 0}), {"Delphi/C++Builder"}},
        {"GNU ld 2.24's version", Borland(24, delphi), {}},
        {"the section's name alone", Borland(25, delphi, false), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Compilers(c.file), c.compilers);
    }
    const auto full = Borland(25, delphi);
    for (std::size_t n = 0; n < full.size(); n += 9) {
        const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        (void)Compilers(cut);  // ASan and UBSan watch the reads
    }
}

}  // namespace
