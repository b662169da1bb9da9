/*
 * Checks the directory readers end to end on small 32-bit images built in memory. An image builder
 * places values by RVA, the With... functions fill it with one kind of content each, and Read runs
 * the real header and detail readers over the bytes. The first tests compare well-formed content
 * with exact values. Later ones damage the same images by overwriting single fields or cutting the
 * file, and check the notes, the caps and the values that remain. Since the layouts are written by
 * hand, a moved address has to be changed wherever another field points to it.
 */
#include "core/directories/ImageDetails.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/digest/Digest.h"
#include "core/testing/TinyPe.h"

namespace {

using core::testing::Put16;
using core::testing::Put32;
using core::testing::TinyPe;
using core::testing::TinySection;

// One section, .rdata at RVA 0x1000, whose raw data (file offset 0x400, 0x1000 bytes) the
// tests fill by RVA; the data directories are set by slot.
constexpr std::uint32_t kSectionRva = 0x1000;
constexpr std::uint32_t kSectionRaw = 0x400;
constexpr std::uint32_t kSectionSize = 0x1000;
// The NT headers start at 0x80, the signature and file header take 24 bytes, and a 32-bit optional
// header has 96 bytes before its directories. That puts slot 0 at file offset 0xF8.
constexpr std::size_t kDirectories = 0x80 + 24 + 96;  // the 32-bit layout's directories

// A minimal image whose setters take RVAs and return the image itself, so that calls can be
// chained. Later calls overwrite earlier ones, which is how the damaged variants are made from the
// good ones.
struct Image {
    std::vector<std::uint8_t> bytes;

    Image() {
        TinyPe pe{
            .sections = {TinySection{".rdata", kSectionRva, kSectionSize, kSectionRaw, kSectionSize, 0x40000040}}};
        // Makes the file long enough for the whole section, 0x1400 bytes, so that the setters can
        // write up to RVA 0x1FFF.
        pe.minimumSize = kSectionRaw + kSectionSize;
        bytes = pe.Build();
        // These offsets count from the start of the optional header. The base matters to the TLS
        // data below, which holds virtual addresses: 0x401240 means RVA 0x1240.
        Put32(bytes, 0x80 + 24 + 28, 0x400000);  // ImageBase
        Put32(bytes, 0x80 + 24 + 60, 0x200);     // SizeOfHeaders
        Put32(bytes, 0x80 + 24 + 92, 16);        // NumberOfRvaAndSizes
    }
    // Maps an RVA to its file offset: 0x1100 becomes 0x400 + 0x100 = 0x500. There is no range
    // check, so callers must stay within 0x1000 to 0x1FFF.
    std::size_t At(std::uint32_t rva) const { return kSectionRaw + (rva - kSectionRva); }
    // A directory is eight bytes, RVA then size, so slot 1 starts at 0xF8 + 8 = 0x100.
    Image& Directory(core::DirectorySlot slot, std::uint32_t rva, std::uint32_t size) {
        Put32(bytes, kDirectories + static_cast<std::size_t>(slot) * 8, rva);
        Put32(bytes, kDirectories + static_cast<std::size_t>(slot) * 8 + 4, size);
        return *this;
    }
    Image& U16(std::uint32_t rva, std::uint32_t value) {
        Put16(bytes, At(rva), value);
        return *this;
    }
    Image& U32(std::uint32_t rva, std::uint32_t value) {
        Put32(bytes, At(rva), value);
        return *this;
    }
    // Writes a terminating zero as well, so the byte after the text must be free or be written
    // afterwards.
    Image& Text(std::uint32_t rva, const std::string& text) {
        std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(At(rva)));
        bytes[At(rva) + text.size()] = 0;
        return *this;
    }
    // Takes two bytes for each unit plus two for the terminator, so n units occupy 2n + 2 bytes.
    Image& Wide(std::uint32_t rva, const std::u16string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) Put16(bytes, At(rva) + 2 * i, text[i]);
        Put16(bytes, At(rva) + 2 * text.size(), 0);
        return *this;
    }
};

// The source is a view of the caller's bytes, so these must live until the call returns; a
// temporary image in the argument does. All groups are read unless a test narrows them.
core::ImageDetails Read(const std::vector<std::uint8_t>& bytes, core::DetailGroups groups = core::DetailGroups::All()) {
    const core::MemorySource source{core::ByteView(bytes)};
    const auto image = core::ReadPeImage(source);
    EXPECT_TRUE(image && image->IsPe());
    return core::ReadImageDetails(source, *image, groups);
}

// Imports: KERNEL32.dll by name (ExitProcess, hint 0x11) and by ordinal 5, WS2_32.dll ordinal
// 13 (listen); a delay-load USER32.dll, MessageBoxA.
Image WithImports() {
    Image image;
    // Sixty bytes are three descriptors of 20: the two libraries and a zero one that ends the
    // list.
    image.Directory(core::DirectorySlot::Import, 0x1000, 60);
    // Descriptors: lookup table, stamp, forwarder chain, name, address table.
    image.U32(0x1000, 0x1100).U32(0x100C, 0x1200).U32(0x1010, 0x1180);
    image.U32(0x1014, 0x1140).U32(0x1020, 0x1210).U32(0x1024, 0x1190);
    // A clear top bit makes an entry the RVA of a hint and name, a set one makes it an ordinal:
    // 0x80000005 is ordinal 5. The untouched zero at 0x1108 ends the list.
    image.U32(0x1100, 0x1300).U32(0x1104, 0x80000005);
    image.U32(0x1140, 0x8000000D);
    // The address tables repeat the lookup tables, as in a file the loader has not bound yet.
    image.U32(0x1180, 0x1300).U32(0x1184, 0x80000005).U32(0x1190, 0x8000000D);
    image.Text(0x1200, "KERNEL32.dll").Text(0x1210, "WS2_32.dll");
    image.U16(0x1300, 0x11).Text(0x1302, "ExitProcess");
    image.Directory(core::DirectorySlot::DelayImport, 0x1400, 64);
    // The attribute 1 says that the descriptor's addresses are RVAs. The name is at offset 4, the
    // address table at 12 and the name table at 16; a zero descriptor follows in the directory's
    // second 32 bytes.
    image.U32(0x1400, 1).U32(0x1404, 0x1440).U32(0x140C, 0x1460).U32(0x1410, 0x1450);
    image.Text(0x1440, "USER32.dll").U32(0x1450, 0x1470).U16(0x1470, 0x22).Text(0x1472, "MessageBoxA");
    return image;
}

TEST(Imports, NamesOrdinalsDelayLoadAndTheHash) {
    const auto details = Read(WithImports().bytes);
    const auto& imports = *details.imports;
    ASSERT_EQ(imports.libraries.size(), 2u);
    const auto& kernel = imports.libraries[0];
    EXPECT_EQ(kernel.name, "KERNEL32.dll");
    ASSERT_EQ(kernel.functions.size(), 2u);
    EXPECT_EQ(kernel.functions[0].name, "ExitProcess");
    EXPECT_EQ(kernel.functions[0].hint, 0x11);
    // The expected thunk is the slot in the address table, 0x1180, not the one in the lookup table
    // at 0x1100, although both hold the same value.
    EXPECT_EQ(kernel.functions[0].thunkRva, 0x1180u);
    EXPECT_EQ(kernel.functions[1].ordinal, 5);
    EXPECT_FALSE(kernel.functions[1].name);
    EXPECT_EQ(imports.libraries[1].functions.at(0).ordinal, 13);
    ASSERT_EQ(imports.delayed.size(), 1u);
    EXPECT_EQ(imports.delayed[0].name, "USER32.dll");
    EXPECT_EQ(imports.delayed[0].functions.at(0).name, "MessageBoxA");
    EXPECT_TRUE(imports.notes.empty());
    // Lowercase, ".dll" dropped, ws2_32's ordinal 13 named from its table, others "ordN";
    // delay-load imports do not count.
    const std::string expected = "kernel32.exitprocess,kernel32.ord5,ws2_32.listen";
    EXPECT_EQ(details.imports->hash, core::DigestHex(core::Digest::Of(
                                         core::DigestAlgorithm::Md5,
                                         {reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size()})));
}

// Exports of "tiny.dll", base 10: Alpha (ordinal 10), a forwarder Beta -> NTDLL.RtlBeta
// (ordinal 11), and ordinal 12 without a name.
Image WithExports() {
    Image image;
    image.Directory(core::DirectorySlot::Export, 0x1000, 0x100);
    // The header fields in order: library name, ordinal base, then the counts of functions and
    // names. Three functions against two names leave one that can be found by ordinal alone.
    image.U32(0x100C, 0x1080).U32(0x1010, 10).U32(0x1014, 3).U32(0x1018, 2);
    image.U32(0x101C, 0x1040).U32(0x1020, 0x1050).U32(0x1024, 0x1060);
    // 0x10A0 lies inside the directory's range of 0x1000 to 0x10FF and so points to a forwarder
    // text; 0x1500 and 0x1600 lie outside and stand for code or data.
    image.U32(0x1040, 0x1500).U32(0x1044, 0x10A0).U32(0x1048, 0x1600);
    // The ordinal array holds indexes without the base: Alpha goes with slot 0 and Beta with slot
    // 1, which the base of 10 turns into ordinals 10 and 11.
    image.U32(0x1050, 0x1090).U32(0x1054, 0x1098).U16(0x1060, 0).U16(0x1062, 1);
    image.Text(0x1080, "tiny.dll").Text(0x1090, "Alpha").Text(0x1098, "Beta").Text(0x10A0, "NTDLL.RtlBeta");
    return image;
}

TEST(Exports, NamedForwardedAndOrdinalOnly) {
    const auto exports = *Read(WithExports().bytes).exports;
    EXPECT_EQ(exports.libraryName, "tiny.dll");
    EXPECT_EQ(exports.ordinalBase, 10u);
    // The order is part of the contract: named functions as the name table lists them, then the
    // unnamed slot 2 as ordinal 10 + 2 = 12.
    ASSERT_EQ(exports.functions.size(), 3u);
    EXPECT_EQ(exports.functions[0].name, "Alpha");
    EXPECT_EQ(exports.functions[0].ordinal, 10u);
    EXPECT_EQ(exports.functions[0].rva, 0x1500u);
    EXPECT_FALSE(exports.functions[0].forwarder);
    EXPECT_EQ(exports.functions[1].forwarder, "NTDLL.RtlBeta");
    EXPECT_FALSE(exports.functions[2].name);
    EXPECT_EQ(exports.functions[2].ordinal, 12u);
    EXPECT_TRUE(exports.notes.empty());
}

// A version block for the resources: VS_VERSION_INFO with the fixed info (1.2.3.4) and one
// StringTable 040904B0 holding CompanyName = "Acme" and ProductName = "Tool".
std::vector<std::uint8_t> VersionBlock() {
    // Nested blocks are appended with a length of zero, and the length is patched in once the
    // content is known. The vector starts at the block's first byte, so its size doubles as the
    // offset for the alignment.
    std::vector<std::uint8_t> b;
    const auto u16 = [&](std::uint32_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    const auto wide = [&](const std::u16string& text) {
        for (const auto c : text) u16(c);
        u16(0);
    };
    const auto align = [&] {
        while (b.size() % 4) b.push_back(0);
    };
    const auto patchLength = [&](std::size_t at) { Put16(b, at, static_cast<std::uint32_t>(b.size() - at)); };
    // The value length of 52 is the size in bytes of the fixed information that follows: the six
    // numbers on the next line and seven zeros, four bytes each.
    u16(0), u16(52), u16(0), wide(u"VS_VERSION_INFO"), align();
    // After the signature and structure version come the file and product versions as pairs of
    // halves: 0x10002 is 1.2 and 0x30004 is 3.4.
    u32(0xFEEF04BD), u32(0x10000), u32(0x10002), u32(0x30004), u32(0x10002), u32(0x30004);
    for (int i = 0; i < 7; ++i) u32(0);
    const std::size_t stringFileInfo = b.size();
    u16(0), u16(0), u16(1), wide(u"StringFileInfo"), align();
    const std::size_t table = b.size();
    u16(0), u16(0), u16(1), wide(u"040904B0"), align();
    for (const auto& [key, value] : {std::pair{u"CompanyName", u"Acme"}, std::pair{u"ProductName", u"Tool"}}) {
        const std::size_t pair = b.size();
        // For text the value length counts characters with the terminator, not bytes: Acme gives
        // 5.
        u16(0), u16(static_cast<std::uint32_t>(std::u16string(value).size() + 1)), u16(1), wide(key), align();
        wide(value), align();
        patchLength(pair);
    }
    // Nothing is appended between these three calls, so each enclosing block's length runs from
    // its own header to the same end.
    patchLength(table);
    patchLength(stringFileInfo);
    patchLength(0);
    return b;
}

// A resource tree: type 16 (version) -> id 1 -> language 0x409, and type 24 (manifest) ->
// id 1 -> language 0x409; the data follow at 0x1400 and 0x1600.
Image WithResources() {
    Image image;
    image.Directory(core::DirectorySlot::Resource, 0x1000, 0x300);
    // Writes the count of numbered entries at offset 14 and the entries from offset 16, eight
    // bytes each: the id, then the target.
    const auto directory = [&](std::uint32_t rva, std::vector<std::pair<std::uint32_t, std::uint32_t>> entries) {
        image.U16(rva + 14, static_cast<std::uint32_t>(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i)
            image.U32(rva + 16 + static_cast<std::uint32_t>(i) * 8, entries[i].first)
                .U32(rva + 20 + static_cast<std::uint32_t>(i) * 8, entries[i].second);
    };
    // A set top bit in the target means a subdirectory, and the rest is an offset from the root,
    // not an RVA: 0x80000020 leads to 0x1020.
    directory(0x1000, {{16, 0x80000020}, {24, 0x80000040}});
    directory(0x1020, {{1, 0x80000060}});
    directory(0x1040, {{1, 0x80000080}});
    // With the top bit clear the target is a data entry, here at 0x1000 + 0x100. The tree ends at
    // this third level, the language.
    directory(0x1060, {{0x409, 0x100}});
    directory(0x1080, {{0x409, 0x110}});
    const auto version = VersionBlock();
    // Unlike the offsets in the tree, the data entry's first field is an RVA; size and code page
    // follow.
    image.U32(0x1100, 0x1400).U32(0x1104, static_cast<std::uint32_t>(version.size())).U32(0x1108, 1252);
    std::copy(version.begin(), version.end(), image.bytes.begin() + static_cast<std::ptrdiff_t>(image.At(0x1400)));
    const std::string manifest = "<assembly/>";
    // The stated size leaves out the zero that Text adds, so the manifest is expected without it.
    image.U32(0x1110, 0x1600).U32(0x1114, static_cast<std::uint32_t>(manifest.size())).Text(0x1600, manifest);
    return image;
}

TEST(Resources, TreeVersionBlockAndManifest) {
    const auto details = Read(WithResources().bytes);
    const auto& resources = *details.resources;
    ASSERT_EQ(resources.entries.size(), 2u);
    EXPECT_EQ(resources.entries[0].type.id, core::kResourceVersion);
    EXPECT_EQ(resources.entries[0].language->id, 0x409u);
    EXPECT_EQ(resources.entries[0].codePage, 1252u);
    EXPECT_EQ(resources.manifest, "<assembly/>");
    ASSERT_TRUE(details.version);
    ASSERT_TRUE(details.version->fixed);
    EXPECT_EQ(core::VersionText(details.version->fixed->fileVersionMs, details.version->fixed->fileVersionLs),
              "1.2.3.4");
    ASSERT_EQ(details.version->tables.size(), 1u);
    EXPECT_EQ(details.version->tables[0].languageCodePage, "040904B0");
    ASSERT_TRUE(details.version->Find("CompanyName"));
    EXPECT_EQ(*details.version->Find("CompanyName"), "Acme");
    EXPECT_EQ(*details.version->Find("ProductName"), "Tool");
    EXPECT_TRUE(resources.notes.empty());

    // The version block alone reads the same.
    core::DetailGroups versionOnly;
    // With resources not asked for, ReadImageDetails takes its other branch, which looks for the
    // version block by itself; both must agree on the content.
    versionOnly.versionInfo = true;
    const auto alone = Read(WithResources().bytes, versionOnly);
    EXPECT_FALSE(alone.resources);
    ASSERT_TRUE(alone.version);
    EXPECT_EQ(*alone.version->Find("ProductName"), "Tool");
}

// Debug (RSDS), TLS with two callbacks, a CLR header with its metadata root, the load
// configuration's cookie and guard flags.
Image WithDirectories() {
    Image image;
    image.Directory(core::DirectorySlot::Debug, 0x1000, 28);
    // Type 2 is CodeView, with 0x40 bytes of data at RVA 0x1100. The entry's file offset at 0x1018
    // stays zero, so the reader has to go by the RVA.
    image.U32(0x100C, 2).U32(0x1010, 0x40).U32(0x1014, 0x1100);
    // The record holds the signature, the GUID from offset 4, the age at 20 and the path at 24.
    // Just the GUID's first number is set, which makes the expected text easy to check by eye.
    image.U32(0x1100, 0x53445352).U32(0x1104, 0x11223344).U32(0x1114, 7).Text(0x1118, "C:\\b\\tool.pdb");
    image.Directory(core::DirectorySlot::Tls, 0x1200, 24);
    // The field at offset 12 is the virtual address of the callback list. The list holds two
    // addresses, and the untouched zero at 0x1248 ends it.
    image.U32(0x120C, 0x401240).U32(0x1240, 0x401010).U32(0x1244, 0x401020);
    image.Directory(core::DirectorySlot::ClrRuntime, 0x1300, 72);
    // The header gives its own size, runtime version 2.5, the metadata's RVA, the IL-only flag and
    // a method token as entry point. The metadata size at 0x130C stays zero.
    image.U32(0x1300, 72).U16(0x1304, 2).U16(0x1306, 5).U32(0x1308, 0x1400).U32(0x1310, 1).U32(0x1314, 0x06000001);
    // The length of 12 covers the ten characters and two zeros of padding.
    image.U32(0x1400, 0x424A5342).U32(0x140C, 12).Text(0x1410, "v4.0.30319");
    image.Directory(core::DirectorySlot::LoadConfig, 0x1500, 0x5C);
    // The size 0x5C ends just behind the guard flags at offset 0x58, the last field this structure
    // needs to hold.
    image.U32(0x1500, 0x5C).U32(0x153C, 0x403000).U32(0x1558, 0x10500);
    return image;
}

TEST(ImageDetails, DebugTlsClrAndLoadConfig) {
    const auto details = Read(WithDirectories().bytes);
    ASSERT_EQ(details.debug->entries.size(), 1u);
    const auto& codeView = *details.debug->entries[0].codeView;
    EXPECT_EQ(codeView.pdbPath, "C:\\b\\tool.pdb");
    EXPECT_EQ(codeView.age, 7u);
    EXPECT_EQ(core::GuidText(codeView.guid), "{11223344-0000-0000-0000-000000000000}");
    EXPECT_EQ(details.tls->callbacks, (std::vector<std::uint64_t>{0x401010, 0x401020}));
    EXPECT_EQ(details.clr->metadataVersion, "v4.0.30319");
    EXPECT_EQ(details.clr->entryPointToken, 0x06000001u);
    EXPECT_EQ(details.loadConfig->securityCookie, 0x403000u);
    EXPECT_EQ(details.loadConfig->guardFlags, 0x10500u);
}

// A Rich header behind the DOS header at 0x80: two entries, the checksum computed as the
// linker does; NT headers moved to 0x100 to make room.
std::vector<std::uint8_t> WithRich(bool validChecksum) {
    TinyPe pe{.lfanew = 0x100, .sections = {}};
    auto bytes = pe.Build();
    const std::vector<core::RichEntry> entries = {{0x0104, 30729, 12}, {0x00FF, 40219, 1}};
    // The key is the checksum itself. Flipping its lowest bit gives a header that still decodes,
    // since the same key masks it all, but whose checksum no longer matches.
    const std::uint32_t key = core::RichChecksum(core::ByteView(bytes), 0x80, entries) ^ (validChecksum ? 0 : 1);
    Put32(bytes, 0x80, 0x536E6144 ^ key);
    // These are three zero words, and zero masked with the key is the key.
    for (std::size_t i = 1; i < 4; ++i) Put32(bytes, 0x80 + 4 * i, key);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // An entry is two words, the product id above the build and then the count. Entries start
        // at 0x90, so two of them end at 0xA0, where the closing mark goes.
        Put32(bytes, 0x90 + 8 * i, (std::uint32_t{entries[i].productId} << 16 | entries[i].build) ^ key);
        Put32(bytes, 0x94 + 8 * i, entries[i].count ^ key);
    }
    // The closing mark and the key behind it are stored unmasked, which lets a reader find the key
    // before it can decode the rest.
    Put32(bytes, 0xA0, 0x68636952);
    Put32(bytes, 0xA4, key);
    return bytes;
}

TEST(RichHeader, EntriesChecksumAndHash) {
    for (const bool valid : {true, false}) {
        SCOPED_TRACE(valid);
        const auto bytes = WithRich(valid);
        const auto rich = Read(bytes).rich;
        ASSERT_TRUE(rich);
        ASSERT_EQ(rich->entries.size(), 2u);
        EXPECT_EQ(rich->entries[0].productId, 0x0104);
        EXPECT_EQ(rich->entries[0].build, 30729);
        EXPECT_EQ(rich->entries[1].count, 1u);
        // A wrong checksum must clear this flag alone; the entries checked above decode the same
        // in both rounds.
        EXPECT_EQ(rich->checksumValid, valid);
        // The hash covers "DanS" to "Rich" with the key taken off: the mark, three zero words
        // and the entries in the clear.
        std::vector<std::uint8_t> clear(0x20);
        Put32(clear, 0, 0x536E6144);
        for (std::size_t i = 0; i < 2; ++i) {
            Put32(clear, 0x10 + 8 * i, std::uint32_t{rich->entries[i].productId} << 16 | rich->entries[i].build);
            Put32(clear, 0x14 + 8 * i, rich->entries[i].count);
        }
        EXPECT_EQ(rich->hash, core::DigestHex(core::Digest::Of(core::DigestAlgorithm::Md5, clear)));
        // Without the hash, the same entries and checksum.
        const auto unhashed = core::ReadRichHeader(core::ByteView(bytes), core::RichHash::None);
        ASSERT_TRUE(unhashed);
        EXPECT_EQ(unhashed->hash, "");
        EXPECT_EQ(unhashed->entries.size(), 2u);
        EXPECT_EQ(unhashed->checksumValid, valid);
    }
}

// Hostile variants: each must give a partial result with a note, never a crash or a hang.
TEST(ImageDetails, HostileVariantsGivePartialResultsWithNotes) {
    struct Case {
        const char* name;
        Image image;
        std::function<std::size_t(const core::ImageDetails&)> notes;
    };
    auto importNamePastEnd = WithImports();
    importNamePastEnd.U32(0x1100, 0x9000);  // the hint/name RVA lies past the section and the file
    auto descriptorsRunOff = WithImports();
    // Filling the whole section with a nonzero value leaves no zero descriptor to end the list, so
    // the reader has to stop at the section's end or at a cap.
    for (std::uint32_t rva = 0x1000; rva < 0x2000; rva += 4) descriptorsRunOff.U32(rva, 0x1010);
    auto lyingExportCount = WithExports();
    // Both counts claim 4294967295 entries while the arrays they describe have a few real ones;
    // the caps must apply before the arrays are read.
    lyingExportCount.U32(0x1014, 0xFFFFFFFF).U32(0x1018, 0xFFFFFFFF);
    auto resourceLoop = WithResources();
    resourceLoop.U32(0x1034, 0x80000000);  // the name level points back at the root
    auto lyingVersionSize = WithResources();
    lyingVersionSize.U32(0x1104, 0xFFFFFFFF).U16(0x1400, 0xFFFF);  // the resource and the block's own length
    auto tlsWithoutEnd = WithDirectories();
    // Leaves no zero after the start of the callback list, so its end is not marked before the
    // section runs out.
    for (std::uint32_t rva = 0x1240; rva < 0x2000; rva += 4) tlsWithoutEnd.U32(rva, 0x401010);
    auto directoryOutside = WithDirectories();
    // The address lies in no section, and 1000 entries are also more than the 64 that are read.
    // Both the cap and the first unreadable entry call for a note.
    directoryOutside.Directory(core::DirectorySlot::Debug, 0x7FFF0000, 28 * 1000);
    const auto count = [](const auto& member) { return [member](const core::ImageDetails& d) { return member(d); }; };
    Case cases[] = {
        {"import name past the end", importNamePastEnd,
         count([](const core::ImageDetails& d) { return d.imports->notes.size(); })},
        {"descriptors run off the section", descriptorsRunOff,
         count([](const core::ImageDetails& d) { return d.imports->notes.size(); })},
        {"lying export counts", lyingExportCount,
         count([](const core::ImageDetails& d) { return d.exports->notes.size(); })},
        {"resource loop", resourceLoop, count([](const core::ImageDetails& d) { return d.resources->notes.size(); })},
        {"lying version size", lyingVersionSize,
         count([](const core::ImageDetails& d) { return d.version->notes.size(); })},
        {"TLS callbacks without end", tlsWithoutEnd,
         count([](const core::ImageDetails& d) { return d.tls->notes.size(); })},
        {"debug directory outside every section", directoryOutside,
         count([](const core::ImageDetails& d) { return d.debug->notes.size(); })},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto details = Read(c.image.bytes);
        EXPECT_GT(c.notes(details), 0u);
    }
    // What a loop or a lie leaves is bounded by the caps.
    const auto loop = Read(resourceLoop.bytes);
    // The undamaged tree has two leaves, so following the loop must not produce more than that.
    EXPECT_LE(loop.resources->entries.size(), 2u);
    EXPECT_LE(Read(lyingExportCount.bytes).exports->functions.size(), core::kMaxExports);
    EXPECT_LE(Read(tlsWithoutEnd.bytes).tls->callbacks.size(), core::kMaxTlsCallbacks);
}

// What the file does not hold, or holds wrongly, gets the note that says so and no made-up value.
TEST(ImageDetails, ReadersNameWhatTheFileDoesNotHold) {
    // A case pairs an image with the exact note it must produce and a check on the value left
    // behind, so that a note beside an invented value still fails.
    struct Case {
        const char* what;
        Image image;
        std::size_t fileSize;  // the image cut to this size; 0: whole
        std::function<std::vector<std::string>(const core::ImageDetails&)> notes;
        const char* note;
        std::function<bool(const core::ImageDetails&)> valueRight;
    };
    const auto clrNotes = [](const core::ImageDetails& d) { return d.clr->notes; };
    const auto debugNotes = [](const core::ImageDetails& d) { return d.debug->notes; };
    const auto exportNotes = [](const core::ImageDetails& d) { return d.exports->notes; };
    const auto noCodeView = [](const core::ImageDetails& d) { return !d.debug->entries[0].codeView; };
    const auto version = [](std::optional<std::string> wanted) {
        return [wanted](const core::ImageDetails& d) { return d.clr->metadataVersion == wanted; };
    };
    const std::uint32_t versionText = 0x1410;
    auto hugeVersionLength = WithDirectories();
    hugeVersionLength.U32(0x140C, 0xFFFFFFFF);
    auto debugAtNoRva = WithDirectories();
    debugAtNoRva.U32(0x1014, 0x9000);
    auto debugPastTheFile = WithDirectories();
    // With an RVA of zero the reader falls back on the file offset, here 0x100000 in a file of
    // 0x1400 bytes.
    debugPastTheFile.U32(0x1014, 0).U32(0x1018, 0x100000);
    auto debugCut = WithDirectories();
    // The section ends at 0x2000, so 16 of the stated 0x40 bytes are there. The signature is
    // recognised, but the 24 bytes in front of the path do not fit.
    debugCut.U32(0x1014, 0x1FF0).U32(0x1FF0, 0x53445352);
    auto endlessForwarder = WithExports();
    // The directory is widened to take in 0x1FFC, which makes slot 1 a forwarder there. Four
    // nonzero bytes fill the section to its last byte, leaving no room for a terminator.
    endlessForwarder.Directory(core::DirectorySlot::Export, 0x1000, 0x1000).U32(0x1044, 0x1FFC).U32(0x1FFC, 0x44434241);
    auto wrappingOrdinals = WithExports();
    // Slots 0, 1 and 2 become ordinals 4294967295, 0 and 1; the last case checks the 1.
    wrappingOrdinals.U32(0x1010, 0xFFFFFFFF);
    // The version text is at file offset 0x810. Cutting at 0x814 leaves four of the 12 bytes asked
    // for and cutting at 0x810 leaves none; in both cases no version may be given. With the length
    // 0xFFFFFFFF the text is still found, because its zero comes within the 255 bytes read.
    const Case cases[] = {
        {"a metadata version text cut by the file's end", WithDirectories(), Image().At(versionText) + 4, clrNotes,
         "the metadata version text is cut by the end of the file", version(std::nullopt)},
        {"a metadata version text behind the file's end", WithDirectories(), Image().At(versionText), clrNotes,
         "the metadata version text is cut by the end of the file", version(std::nullopt)},
        {"a metadata version length of 0xFFFFFFFF", hugeVersionLength, 0, clrNotes,
         "the metadata root states a version text of 4294967295 bytes; only 255 read", version("v4.0.30319")},
        {"CodeView data at an RVA no section holds", debugAtNoRva, 0, debugNotes,
         "the CodeView data of debug entry 0 at RVA 0x00009000 lies outside the file", noCodeView},
        {"CodeView data past the file's end", debugPastTheFile, 0, debugNotes,
         "the CodeView data of debug entry 0 at file offset 0x00100000 lies outside the file", noCodeView},
        {"CodeView data cut by the section's end", debugCut, 0, debugNotes,
         "the CodeView data of debug entry 0 at RVA 0x00001FF0 is cut by the end of the file", noCodeView},
        {"a forwarder without a terminator before its section's end", endlessForwarder, 0, exportNotes,
         "the forwarder at 0x00001FFC has no terminator within its section",
         [](const core::ImageDetails& d) { return d.exports->functions[1].forwarder == ""; }},
        {"ordinals that wrap past 2^32", wrappingOrdinals, 0, exportNotes,
         "the ordinal base 4294967295 and 3 functions make ordinals past 4294967295",
         [](const core::ImageDetails& d) { return d.exports->functions[2].ordinal == 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = c.image.bytes;
        if (c.fileSize) bytes.resize(c.fileSize);
        const auto details = Read(bytes);
        const auto notes = c.notes(details);
        // Looks for the whole text of the note among possibly several, so rewording a note in a
        // reader means changing it here too.
        EXPECT_NE(std::find(notes.begin(), notes.end(), c.note), notes.end()) << ::testing::PrintToString(notes);
        EXPECT_TRUE(c.valueRight(details));
    }
}

// Directories that share their children: one long name above 41 x 41 x 41 paths would be
// held by every entry (128 MB); what the entries hold is bounded like what is read.
TEST(Resources, SharedDirectoriesDoNotMultiplyTheNames) {
    Image image;
    image.Directory(core::DirectorySlot::Resource, 0x1000, 0x1000);
    // A directory takes 16 + 41 * 8 = 344 bytes (0x158), which fits the 0x200 between one level
    // and the next. Three levels of 41 make 68921 paths to the same data entry.
    constexpr std::uint32_t kFanOut = 41, kNameOffset = 0x700;
    const auto directory = [&](std::uint32_t rva, std::uint32_t nameField, std::uint32_t target) {
        // Named entries are counted at offset 12 and numbered ones at 14. The top bit of the name
        // field tells which kind this directory holds.
        image.U16(rva + 12, nameField & 0x80000000u ? kFanOut : 0).U16(rva + 14, nameField & 0x80000000u ? 0 : kFanOut);
        for (std::uint32_t i = 0; i < kFanOut; ++i)
            image.U32(rva + 16 + i * 8, nameField).U32(rva + 20 + i * 8, target);
    };
    directory(0x1000, 0x80000000u | kNameOffset, 0x80000200);  // named types, all to one name level
    directory(0x1200, 0x80000000u | kNameOffset, 0x80000400);  // named names, all to one language level
    // The target 0x600 has its top bit clear, so all the languages end at the data entry at
    // 0x1600.
    directory(0x1400, 0x409, 0x600);                           // languages, all to one data entry
    image.U32(0x1600, 0x1000).U32(0x1604, 16);
    // A resource name starts with its length in units, so the text goes two bytes further on. Its
    // 1024 units and terminator end at 0x1F04, still inside the section.
    image.Wide(0x1000 + kNameOffset + 2, std::u16string(1024, u'A')).U16(0x1000 + kNameOffset, 1024);

    const auto details = Read(image.bytes);
    const auto& resources = *details.resources;
    EXPECT_GT(resources.entries.size(), 60000u);  // the cap counts the directories' own entries too
    std::size_t held = 0;
    // Entries identified by number hold no text and count as zero.
    const auto textSize = [](const core::ResourceName& name) { return name.text ? name.text->size() : 0; };
    for (const auto& entry : resources.entries)
        held += textSize(entry.type) + textSize(*entry.name) + textSize(*entry.language);
    EXPECT_LE(held, core::kMaxNameBytes);
    EXPECT_TRUE(resources.entries.back().type.text.has_value()) << "a named entry stays named";
    EXPECT_NE(
        std::find_if(resources.notes.begin(), resources.notes.end(),
                     [](const std::string& note) { return note.find("resource names exceed") != std::string::npos; }),
        resources.notes.end());
}

TEST(ImageDetails, EveryTruncationStaysInsideTheFile) {
    for (const auto& full :
         {WithImports().bytes, WithExports().bytes, WithResources().bytes, WithDirectories().bytes}) {
        const auto whole = Read(full);
        // Cuts start at 0x200, behind the headers, so that the image is still recognised as PE.
        // The odd step makes the cuts fall at varying places inside the two- and four-byte fields
        // instead of always on their boundaries.
        for (std::size_t n = 0x200; n < full.size(); n += 7) {
            const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
            const auto details = Read(cut);
            // A cut file may lose entries but must not gain them. For the other groups the test
            // asks that the readers return.
            if (whole.imports && details.imports) {
                EXPECT_LE(details.imports->libraries.size(), whole.imports->libraries.size()) << n;
            }
            if (whole.resources && details.resources) {
                EXPECT_LE(details.resources->entries.size(), whole.resources->entries.size()) << n;
            }
        }
    }
}

}  // namespace

namespace {

// The security group from the headers, the load configuration and the debug directory, as
// winchecksec judges them.
TEST(ImageDetails, SecurityFeaturesFromHeadersLoadConfigAndDebug) {
    // The first flags shape the image and the later ones are the expected judgements. Two of these
    // join a pair of results: aslr needs the dynamic base and usable relocations, cfg the header's
    // bit and the instrumentation in the load configuration.
    struct Case {
        const char* what;
        std::uint16_t dllCharacteristics;
        bool relocationTable, relocsStripped, extraDebug, writableCode;
        bool aslr, cfg, nx, cet, reproducible, noSeh;
    };
    // The first value combines 0x4000 (control flow guard), 0x0100 (NX) and 0x0040 (dynamic base);
    // 0x0400 in the fourth case says that no SEH is used. The third case has a relocation table as
    // well as the stripped flag, and the flag must win.
    const Case cases[] = {
        {"dynamic base with relocations, NX, CFG", 0x4140, true, false, false, false, true, true, true, false, false,
         false},
        {"dynamic base, no relocation table", 0x0140, false, false, false, false, false, false, true, false, false,
         false},
        {"relocations stripped", 0x0040, true, true, false, false, false, false, false, false, false, false},
        {"a REPRO entry and CET in the extended DLL characteristics, no SEH", 0x0400, true, false, true, false, false,
         false, false, true, true, true},
        {"writable code", 0x0000, false, false, false, true, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = WithDirectories();
        // DllCharacteristics is at offset 70 of the optional header. The guard flags come from the
        // same load configuration in all cases, so this field alone decides the cfg result.
        Put16(image.bytes, 0x80 + 24 + 70, c.dllCharacteristics);
        if (c.relocationTable) image.Directory(core::DirectorySlot::BaseRelocation, 0x1800, 12);
        // Offset 22 is the file header's Characteristics field, four bytes of signature and 18 of
        // header in; bit 0 of 0x0103 says that relocations are stripped.
        if (c.relocsStripped) Put16(image.bytes, 0x80 + 22, 0x0103);
        if (c.extraDebug) {
            // Two more entries after the CodeView one: REPRO, and the extended DLL characteristics.
            image.Directory(core::DirectorySlot::Debug, 0x1000, 3 * 28);
            // An entry's type is at offset 12, so the second entry's is at 0x1028. Its size and
            // address stay zero, as the type by itself is what counts.
            image.U32(0x1000 + 28 + 12, core::kDebugTypeRepro);
            // The third entry starts at 0x1038 and points to four bytes at 0x1880, which hold the
            // extended characteristics.
            image.U32(0x1000 + 56 + 12, core::kDebugTypeExDllCharacteristics).U32(0x1000 + 56 + 16, 4);
            image.U32(0x1000 + 56 + 20, 0x1880).U32(0x1880, core::kExDllCetCompatible);
        }
        // The optional header is 224 bytes long, so the first section header follows it, with its
        // characteristics at offset 36. The value marks code that can be executed, read and
        // written.
        if (c.writableCode) Put32(image.bytes, 0x80 + 24 + 224 + 36, 0xE0000020);
        core::DetailGroups security;
        security.security = true;
        const auto details = Read(image.bytes, security);
        ASSERT_TRUE(details.security);
        const auto& s = *details.security;
        EXPECT_EQ(s.dynamicBase && s.relocations, c.aslr);
        // Without the header's bit the expected value is false, even though the guard flags are
        // present.
        EXPECT_EQ(s.guardCf && s.cfgInstrumented, c.cfg);
        EXPECT_EQ(s.nx, c.nx);
        EXPECT_EQ(s.cetCompatible, c.cet);
        EXPECT_EQ(s.reproducible, c.reproducible);
        EXPECT_EQ(s.noSeh, c.noSeh);
        EXPECT_TRUE(s.securityCookie);  // the load configuration's cookie
        EXPECT_EQ(s.guardFlags, 0x10500u);
        // A 32-bit x86 image whose load configuration has no handler table: no SafeSEH.
        EXPECT_EQ(s.safeSeh, false);
        EXPECT_EQ(s.writableExecutableSections,
                  c.writableCode ? std::vector<std::size_t>{0} : std::vector<std::size_t>{});
        // Read for this group alone: the groups it reads from are not in the details.
        EXPECT_FALSE(details.loadConfig);
        EXPECT_FALSE(details.debug);
    }
}

}  // namespace
