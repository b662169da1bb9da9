/*
 * Checks the flag decoding by itself, then the whole detection over small PE images built in
 * memory. Borland builds an image, Compilers parses it and keeps the names of the compiler
 * findings, and the last test compares those names before running the same path over truncated
 * copies.
 */
#include "core/detect/evidence/Delphi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/detect/Detections.h"
#include "core/testing/DetectFixtures.h"

namespace {

using core::ByteView;
using core::testing::Put32;
using core::testing::RcdataResources;
using core::testing::TinyPe;
using core::testing::TinySection;

TEST(Delphi, ThePackageInfosProducer) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* producer;
    };
    // The flags are little-endian, so the producer's bits sit in the fourth byte: 01 00 00 0C
    // reads as 0x0C000001.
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
                                  bool withResources = true) {
    const TinySection itext{".itext", 0x2000, 0x100, 0x600, 0x200, 0x60000020};
    // Mapped at 0x3000 and stored at file offset 0x800: the resource patch and the directory entry
    // below must agree with these numbers.
    const TinySection rsrc{".rsrc", 0x3000, 0x800, 0x800, 0x800, 0x40000040};
    TinyPe pe{.linkerMajor = 2,
              .linkerMinor = linkerMinor,
              .sections = {core::testing::kText, itext, rsrc},
              .minimumSize = 0x1000};
    if (withResources)
        pe.patches.push_back({0x800, RcdataResources(0x3000, {{"DVCLAL", std::vector<std::uint8_t>(16, 0xA5)},
                                                              {"PACKAGEINFO", std::move(packageInfo)}})});
    auto bytes = pe.Build();
    // The NT headers start at 0x80; 24 skips the signature (4) and the file header (20), so the
    // last number in each offset counts from the optional header's start.
    Put32(bytes, 0x80 + 24 + 28, 0x400000);  // ImageBase
    Put32(bytes, 0x80 + 24 + 56, 0x4000);    // SizeOfImage
    Put32(bytes, 0x80 + 24 + 60, 0x400);     // SizeOfHeaders
    Put32(bytes, 0x80 + 24 + 92, 16);        // NumberOfRvaAndSizes
    // Data directories begin at 96 in a PE32 optional header, 8 bytes each; index 2 is the
    // resource table, its address first and its size after it.
    Put32(bytes, 0x80 + 24 + 96 + 2 * 8, 0x3000);
    Put32(bytes, 0x80 + 24 + 96 + 2 * 8 + 4, 0x800);
    return bytes;
}

std::vector<std::string> Compilers(const std::vector<std::uint8_t>& file) {
    const core::MemorySource source{ByteView(file)};
    const auto image = core::ReadPeImage(source);
    // A name no detector gives, so an image that fails to parse can't pass for one without a
    // compiler, which yields an empty list.
    if (!image) return {"not read"};
    std::vector<std::string> names;
    for (const auto& d : core::DetectOrigin(source, *image, std::nullopt))
        if (d.kind == core::DetectionKind::Compiler) names.push_back(d.name);
    return names;
}

TEST(Delphi, NamedByTheCompilersResourcesBesideBorlandsLinker) {
    const std::vector<std::uint8_t> delphi{0, 0, 0, 0x0C};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::vector<std::string> compilers;
    };
    // The cut flags still give a finding, since the resource's name is evidence enough; linker
    // version 2.24 with the same resources gives none.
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
    // Cuts at 0, 9, 18 and so on end inside headers, section table and resources alike. What is
    // found varies with the cut, so it is not compared.
    for (std::size_t n = 0; n < full.size(); n += 9) {
        const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        (void)Compilers(cut);  // ASan and UBSan watch the reads
    }
}

}  // namespace
